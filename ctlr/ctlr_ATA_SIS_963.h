// The SiS 963: a task-file IDE controller that takes every interrupt of its
// lines as its own, whatever the bus master's interrupt bit says.  Its cast
// is its own, after the inherited operations.
#pragma once

#include "ctlr/ctlr_ATA.h"

class ctlr_ATA_SIS_963 : public ctlr_ATA {
public:
    ctlr_ATA_SIS_963(int index, const char* name, const pci_record* record);
    ~ctlr_ATA_SIS_963() override;
    const char* class_name() const override;
    int class_name_length() const override;
    int bm_interrupt_pending(int ch) override;

    virtual ctlr_ATA_SIS_963* as_ctlr_ATA_SIS_963();
};
