#include "ctlr/ctlr_ATA_SIS_963.h"

ctlr_ATA_SIS_963::ctlr_ATA_SIS_963(int index, const char* name, const pci_record* record)
    : ctlr_ATA(index, name, record) {}

ctlr_ATA_SIS_963::~ctlr_ATA_SIS_963() {
    delete_all_drives();
    drives = nullptr;
}

const char* ctlr_ATA_SIS_963::class_name() const { return "Ctlr_ATA_SIS_963"; }
int ctlr_ATA_SIS_963::class_name_length() const { return 16; }
int ctlr_ATA_SIS_963::bm_interrupt_pending(int) { return 1; }
ctlr_ATA_SIS_963* ctlr_ATA_SIS_963::as_ctlr_ATA_SIS_963() { return this; }
