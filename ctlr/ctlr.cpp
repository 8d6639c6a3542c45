#include "ctlr/ctlr.h"

#include <cstring>
#include <new>

#include "ata/dev.h"

namespace {

// The copy includes the terminator and is released with delete[]. Null means there was no memory;
// text itself must not be null.
char* copy_text(const char* text) {
    std::size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

ctlr::ctlr(int index, const char* name)
    : index(index),
      name(name ? copy_text(name) : nullptr),
      devices(nullptr),
      device_count(0),
      clock(),
      current(-1),
      hook(nullptr) {}

bool ctlr::renew_device_list() {
    delete[] devices;
    devices = nullptr;
    current = -1;
    if (device_count <= 0) return false;
    devices = new dev*[device_count]();
    current = 0;
    return true;
}

ctlr::~ctlr() {
    // A subclass that has already deleted its drives must set devices to null, as ctlr_ATA does,
    // or they would be deleted twice.
    if (devices) {
        for (int i = 0; i < device_count; ++i) delete devices[i];
        delete[] devices;
        devices = nullptr;
    }
    delete[] name;
}

const char* ctlr::set_name(const char* new_name) {
    if (!new_name) return name;
    // Copied before the old name goes, so new_name may point into the current name and a failed
    // allocation loses nothing.
    char* copy = copy_text(new_name);
    if (copy) {
        delete[] name;
        name = copy;
    }
    return name;
}

// A null answer means the object is not of that class; ctlr_ATA, for one, overrides its own cast
// to return this.
ctlr_ATA* ctlr::as_ctlr_ATA() { return nullptr; }
ctlr_ATA_CMD_646U* ctlr::as_ctlr_ATA_CMD_646U() { return nullptr; }
ctlr_ATA_HPT_366* ctlr::as_ctlr_ATA_HPT_366() { return nullptr; }
ctlr_ATA_HPT_370* ctlr::as_ctlr_ATA_HPT_370() { return nullptr; }
ctlr_ATA_HPT_302* ctlr::as_ctlr_ATA_HPT_302() { return nullptr; }
ctlr_ATA_HPT_371* ctlr::as_ctlr_ATA_HPT_371() { return nullptr; }
ctlr_ATA_ACARD_865* ctlr::as_ctlr_ATA_ACARD_865() { return nullptr; }
ctlr_ATA_Promise_20269* ctlr::as_ctlr_ATA_Promise_20269() { return nullptr; }
void* ctlr::reserved_cast_ata() { return nullptr; }
ctlr_ATA_Serverworks_CSB5* ctlr::as_ctlr_ATA_Serverworks_CSB5() { return nullptr; }
ctlr_SA* ctlr::as_ctlr_SA() { return nullptr; }
ctlr_SA_SI_3112* ctlr::as_ctlr_SA_SI_3112() { return nullptr; }
ctlr_SA_SI_3124* ctlr::as_ctlr_SA_SI_3124() { return nullptr; }
ctlr_SA_Promise_20318* ctlr::as_ctlr_SA_Promise_20318() { return nullptr; }
ctlr_SA_Promise_20375* ctlr::as_ctlr_SA_Promise_20375() { return nullptr; }
ctlr_SA_Promise_20579* ctlr::as_ctlr_SA_Promise_20579() { return nullptr; }
ctlr_SA_Intel_ICH5* ctlr::as_ctlr_SA_Intel_ICH5() { return nullptr; }
ctlr_SA_Intel_ICH6* ctlr::as_ctlr_SA_Intel_ICH6() { return nullptr; }
void* ctlr::reserved_cast_sa() { return nullptr; }
ctlr_SA_Serverworks_Frodo* ctlr::as_ctlr_SA_Serverworks_Frodo() { return nullptr; }
ctlr_SA_VIA8237* ctlr::as_ctlr_SA_VIA8237() { return nullptr; }
ctlr_SA_MV7042* ctlr::as_ctlr_SA_MV7042() { return nullptr; }

pci_record* ctlr::copy_pci_record(pci_record*) { return nullptr; }
dev** ctlr::get_devices() { return devices; }
int ctlr::get_device_count() { return device_count; }

dev* ctlr::select_device(int index) {
    // An index out of range falls back to the drive already selected, so a bad index does not by
    // itself give null.
    int selected = select_index(index);
    if (selected < 0) return nullptr;
    return get_devices()[selected];
}

int ctlr::select_index(int index) {
    if (index >= 0 && index < device_count) current = index;
    return current;
}

timer* ctlr::get_timer() { return &clock; }
irq_hook* ctlr::get_irq_hook() { return hook; }
int ctlr::service_interrupt(int) { return 0; }
dev** ctlr::probe_devices(bool, u8, const char*) { return nullptr; }
