// The ULi M1573/M1575 serial-ATA function: the ICH6 port mapping and port
// enable bits, with each port's own SStatus read through the chip's 1 KB
// register window at BAR5 (decoded while the memory space bit is set, which
// the constructor sets when the BIOS left it clear).  Without a usable
// window every port reads DET 0.
#pragma once

#include "hw/register_window.h"
#include "sata/ctlr_SA_Intel_ICH.h"

class ctlr_SA_ULi : public ctlr_SA_Intel_ICH6 {
public:
    static constexpr u32 window_size = 1024;

    ctlr_SA_ULi(int index, const char* name, const pci_record* record);
    ~ctlr_SA_ULi() override;

    const char* class_name() const override;
    int class_name_length() const override;
    virtual ctlr_SA_ULi* as_ctlr_SA_ULi();
    u32 read_sstatus(int port) override;

    bool window_mapped() const { return register_selector != 0; }

private:
    platform::mem_info register_window;  // size 0 when nothing is mapped
    u32 register_selector;               // 0 when none
};
