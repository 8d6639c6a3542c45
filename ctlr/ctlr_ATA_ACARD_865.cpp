#include "ctlr/ctlr_ATA_ACARD_865.h"

#include "ctlr/chip_config.h"

ctlr_ATA_ACARD_865::ctlr_ATA_ACARD_865(int index, const char* name, const pci_record* record)
    : ctlr_ATA(index, name, record) {
    chip_config::and_byte(pci, config_4a, config_4a_keep);
}

ctlr_ATA_ACARD_865::~ctlr_ATA_ACARD_865() {
    delete_all_drives();
    drives = nullptr;
}

const char* ctlr_ATA_ACARD_865::class_name() const { return "Ctlr_ATA_ACARD_865"; }
int ctlr_ATA_ACARD_865::class_name_length() const { return 18; }
ctlr_ATA_ACARD_865* ctlr_ATA_ACARD_865::as_ctlr_ATA_ACARD_865() { return this; }
