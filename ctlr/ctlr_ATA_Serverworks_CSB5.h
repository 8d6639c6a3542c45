// The ServerWorks CSB5: a task-file IDE controller that takes every
// interrupt of its lines as its own, whatever the bus master's interrupt
// bit says.
#pragma once

#include "ctlr/ctlr_ATA.h"

class ctlr_ATA_Serverworks_CSB5 : public ctlr_ATA {
public:
    ctlr_ATA_Serverworks_CSB5(int index, const char* name, const pci_record* record);
    ~ctlr_ATA_Serverworks_CSB5() override;
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_ATA_Serverworks_CSB5* as_ctlr_ATA_Serverworks_CSB5() override;
    int bm_interrupt_pending(int ch) override;
};
