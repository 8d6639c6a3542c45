#include "ctlr/ctlr_ATA_Serverworks_CSB5.h"

ctlr_ATA_Serverworks_CSB5::ctlr_ATA_Serverworks_CSB5(int index, const char* name, const pci_record* record)
    : ctlr_ATA(index, name, record) {}

ctlr_ATA_Serverworks_CSB5::~ctlr_ATA_Serverworks_CSB5() {
    delete_all_drives();
    drives = nullptr;
}

const char* ctlr_ATA_Serverworks_CSB5::class_name() const { return "Ctlr_ATA_Serverworks_CSB5"; }
int ctlr_ATA_Serverworks_CSB5::class_name_length() const { return 25; }
ctlr_ATA_Serverworks_CSB5* ctlr_ATA_Serverworks_CSB5::as_ctlr_ATA_Serverworks_CSB5() { return this; }
int ctlr_ATA_Serverworks_CSB5::bm_interrupt_pending(int) { return 1; }
