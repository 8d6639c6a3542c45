// The Acard ATP865: a task-file IDE controller that clears bit 0 of its
// configuration byte 4Ah at start.
#pragma once

#include "ctlr/ctlr_ATA.h"

class ctlr_ATA_ACARD_865 : public ctlr_ATA {
public:
    static constexpr u32 config_4a = 0x4A;
    static constexpr u8 config_4a_keep = 0xFE;

    ctlr_ATA_ACARD_865(int index, const char* name, const pci_record* record);
    ~ctlr_ATA_ACARD_865() override;
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_ATA_ACARD_865* as_ctlr_ATA_ACARD_865() override;
};
