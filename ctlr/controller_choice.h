// Which controller class drives a PCI function: a lookup by vendor and
// device id with a few conditions (revision, function number, subclass,
// EMM386), then the generic rule for every other PCI IDE function.  This is
// the whole knowledge of the system about which chip needs which driver.
//
// The choice is pure: it reads the record and the platform facts it is given
// and answers the class key, the display name and the side effects the
// factory must apply.  Construction is the factory's business.
#pragma once

#include "hw/pci.h"
#include "hw/types.h"

// One key per controller class the choice table can name.
enum class controller_class {
    none,
    ctlr_ATA,
    ctlr_ATA_SIS_963,
    ctlr_ATA_Promise_20269,
    ctlr_ATA_CMD_646U,
    ctlr_ATA_HPT_366,
    ctlr_ATA_HPT_370,
    ctlr_ATA_HPT_302,
    ctlr_ATA_HPT_371,
    ctlr_ATA_Serverworks_CSB5,
    ctlr_ATA_ACARD_865,
    ctlr_SA_SI_3112,
    ctlr_SA_SI_3124,
    ctlr_SA_ATI_SB600,
    ctlr_SA_ATI_SB700,
    ctlr_SA_SIS,
    ctlr_SA_Promise_20318,
    ctlr_SA_Promise_20375,
    ctlr_SA_Promise_40518,
    ctlr_SA_Promise_20570,
    ctlr_SA_Promise_20575,
    ctlr_SA_Promise_20579,
    ctlr_SA_Promise_81518,
    ctlr_SA_ULi,
    ctlr_SA_VIA8237,
    ctlr_SA_Serverworks_Frodo,
    ctlr_SA_MV7042,
    ctlr_SA_Intel_ICH5,
    ctlr_SA_Intel_ICH6,
    ctlr_SA_Intel_ESB2,
    ctlr_SA_Intel_ICH8,
    ctlr_AHCI,
};
constexpr int controller_class_count = static_cast<int>(controller_class::ctlr_AHCI) + 1;

// The class's own name, "ctlr_ATA" and the like ("none" for none).
const char* controller_class_name(controller_class c);

namespace pci_ids {
constexpr u16 vendor_promise = 0x105A;
constexpr u8 class_storage = 0x01;
constexpr u8 subclass_ide = 0x01;
}  // namespace pci_ids

constexpr const char* generic_ata_name = "Generic PCI ATA";

// What the factory does with one PCI function.
struct controller_choice {
    controller_class cls = controller_class::none;
    const char* name = nullptr;  // display name; null when no controller
    u32 ahci_quirks = 0;         // fourth constructor argument of ctlr_AHCI
    // Side effects: the record's class code is cleared (hidden Promise
    // function); SOFTRST=NONE is set for the rest of the run.
    bool clear_class_code = false;
    bool set_softrst = false;
};

// True for a PCI IDE function (class 01h, subclass 01h).
bool is_pci_ide(const pci_record& record);

// emm386_absent: EMM386 is not loaded.  skip_promise: hide every Promise
// function.  The generic rule is applied to the record as the side effects
// leave it.
controller_choice choose_controller(const pci_record& record, bool emm386_absent, bool skip_promise);
