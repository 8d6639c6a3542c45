// The choice table: vendor, device id range, condition, what to do.  The
// first row whose ids match and whose condition holds decides; a function no
// row decides for falls to the generic rule.
#include "ctlr/controller_choice.h"

namespace {

// Decides which controller class drives a PCI function by walking a constant table from the top.
// The builders row and effect turn ids and a chained condition into table entries.
// choose_controller passes the record to find_row, which tests the ids itself and leaves the rest
// to holds. It then acts on the row it gets back, or applies the generic IDE rule. Nothing here
// changes the record or the environment: side effects are only flagged in the result, and
// detect_controllers carries them out before it constructs anything.
enum class emm_need : u8 { either, absent, loaded };
enum class function_need : u8 { any, zero, nonzero };
// construct, hide_promise and skip_generic settle the choice on the spot. set_softrst only adds a
// flag and lets the generic rule go on to pick the class.
enum class row_action : u8 {
    construct,     // make the row's class
    hide_promise,  // clear the class code; no controller, not even the generic one
    set_softrst,   // SOFTRST=NONE, then the generic rule
    skip_generic,  // no controller, and the generic rule is skipped
};

// A row's condition; -1 in a number field means "any".
struct condition {
    // The tests in a condition are joined by "and", and a field left at its default tests nothing.
    // A default condition therefore holds for any record, which is what ALWAYS relies on.
    emm_need emm = emm_need::either;
    // Zero is a real subclass and a real revision, so "not set" has to be negative; holds checks
    // these fields with >= 0.
    int subclass_a = -1;  // subclass is a or b
    int subclass_b = -1;
    int subclass_not = -1;
    int revision = -1;
    function_need function = function_need::any;
    // True demands that hiding is switched on. False does not demand that it is off, so an
    // ordinary Promise row would also match while hiding is on if it were reached.
    bool promise_hidden = false;

    // Like the other modifiers, this changes a copy and returns it. Calls can therefore be chained
    // in a constant expression, and the shared ALWAYS, ABSENT and LOADED stay as they are.
    constexpr condition absent() const { condition c = *this; c.emm = emm_need::absent; return c; }
    constexpr condition loaded() const { condition c = *this; c.emm = emm_need::loaded; return c; }
    // With one argument both fields get the same value: subclass(0x04) stores 4 and 4, while
    // subclass(0x01, 0x06) stores 1 and 6 and accepts either. A second call in a chain replaces
    // the first pair instead of adding to it.
    constexpr condition subclass(int a, int b = -1) const {
        condition c = *this;
        c.subclass_a = a;
        c.subclass_b = b < 0 ? a : b;
        return c;
    }
    constexpr condition subclass_other_than(int s) const { condition c = *this; c.subclass_not = s; return c; }
    constexpr condition rev(int r) const { condition c = *this; c.revision = r; return c; }
    constexpr condition function0() const { condition c = *this; c.function = function_need::zero; return c; }
    constexpr condition function_not0() const { condition c = *this; c.function = function_need::nonzero; return c; }
    constexpr condition skip_promise() const { condition c = *this; c.promise_hidden = true; return c; }
};

constexpr condition ALWAYS{};
// Starting points for rows that depend on EMM386. ABSENT.subclass(0x06), for example, needs both
// EMM386 absent and subclass 06h.
constexpr condition ABSENT = ALWAYS.absent();
constexpr condition LOADED = ALWAYS.loaded();

struct choice_row {
    u16 vendor;
    u16 first;  // device id range, inclusive
    u16 last;
    condition when;
    // cls, name and quirks are read only when the action is construct; rows made by effect carry
    // none, null and 0 there.
    row_action action;
    controller_class cls;
    const char* name;
    // Copied into the choice whatever the class, but only ctlr_AHCI rows give a value other than
    // 0.
    u32 quirks;
};

using C = controller_class;
constexpr row_action MAKE = row_action::construct;

// The return fills choice_row by position, so a field added or moved there must be matched here
// and in effect.
constexpr choice_row row(u16 vendor, u16 first, u16 last, condition when, C cls, const char* name, u32 quirks = 0) {
    return {vendor, first, last, when, MAKE, cls, name, quirks};
}
// One device id is stored as a range of one, so find_row needs only the range test. The third
// argument, a condition here and a number above, tells the two overloads apart.
constexpr choice_row row(u16 vendor, u16 id, condition when, C cls, const char* name, u32 quirks = 0) {
    return row(vendor, id, id, when, cls, name, quirks);
}
constexpr choice_row effect(u16 vendor, u16 first, u16 last, condition when, row_action action) {
    return {vendor, first, last, when, action, C::none, nullptr, 0};
}

// An Intel chip driven by the AHCI driver without EMM386 and by its
// task-file class, named as its shadow, with EMM386.
#define INTEL_AHCI_OR_SHADOW(first, last, text)                          \
    row(INTEL, first, last, ABSENT, C::ctlr_AHCI, text, 0),              \
        row(INTEL, first, last, LOADED, C::ctlr_SA_Intel_ICH8, text " (shadow)")

constexpr u16 ATI = 0x1002, SIS = 0x1039, PROMISE = pci_ids::vendor_promise, SII = 0x1095, ULI = 0x10B9,
              NVIDIA = 0x10DE, HIGHPOINT = 0x1103, VIA = 0x1106, SERVERWORKS = 0x1166, ACARD = 0x1191,
              MARVELL = 0x11AB, MARVELL_1B4B = 0x1B4B, INTEL = 0x8086;

// AHCI quirk flags as the table gives them.
constexpr u32 Q0 = 0, Q3 = 3, Q4 = 4;

// Order counts because the first match wins. The row that hides Promise functions covers the whole
// device range and must stay ahead of the other Promise rows. Where other rows share an id, their
// conditions exclude each other, as with ATI 4380h, split by EMM386 and subclass. An id listed
// here can still match no row: Intel 2652h is taken with subclass 01h, 04h or 06h, and nVidia
// 0AB8h only without EMM386. Otherwise the generic rule decides, and it accepts an IDE function
// only.
constexpr choice_row choice_table[] = {
    row(ATI, 0x4379, ALWAYS.subclass_other_than(0x01), C::ctlr_SA_SI_3112, "ATI 4379"),
    row(ATI, 0x4380, ABSENT.subclass(0x06), C::ctlr_AHCI, "ATI SB600-AHCI", Q0),
    row(ATI, 0x4380, ABSENT.subclass(0x04), C::ctlr_AHCI, "ATI SB600-RAID", Q0),
    row(ATI, 0x4380, LOADED.subclass(0x06), C::ctlr_SA_ATI_SB600, "ATI SB600-AHCI"),
    row(ATI, 0x4380, LOADED.subclass(0x04), C::ctlr_SA_ATI_SB600, "ATI SB600-RAID"),
    row(ATI, 0x4391, ABSENT, C::ctlr_AHCI, "ATI SB700-AHCI", Q0),
    row(ATI, 0x4391, LOADED, C::ctlr_SA_ATI_SB700, "ATI SB700-AHCI"),
    row(ATI, 0x4392, 0x4394, ABSENT, C::ctlr_AHCI, "ATI SB700-RAID", Q0),
    row(ATI, 0x4392, 0x4394, LOADED, C::ctlr_SA_ATI_SB700, "ATI SB700-RAID"),

    row(SIS, 0x0180, ALWAYS, C::ctlr_SA_SIS, "SiS SATA RAID 180"),
    row(SIS, 0x5513, ALWAYS, C::ctlr_ATA_SIS_963, "SiS 963"),

    // Every Promise row below holds only while Promise functions are shown.
    effect(PROMISE, 0x0000, 0xFFFF, ALWAYS.skip_promise(), row_action::hide_promise),
    row(PROMISE, 0x3318, ALWAYS, C::ctlr_SA_Promise_20318, "Promise PDC20318"),
    row(PROMISE, 0x3319, ALWAYS, C::ctlr_SA_Promise_20318, "Promise PDC20319"),
    row(PROMISE, 0x3371, ALWAYS, C::ctlr_SA_Promise_20375, "Promise PDC20371"),
    row(PROMISE, 0x3375, ALWAYS, C::ctlr_SA_Promise_20375, "Promise PDC20375"),
    row(PROMISE, 0x3376, ALWAYS, C::ctlr_SA_Promise_20375, "Promise PDC20376"),
    row(PROMISE, 0x3515, ALWAYS, C::ctlr_SA_Promise_40518, "Promise PDC40515"),
    row(PROMISE, 0x3519, ALWAYS, C::ctlr_SA_Promise_40518, "Promise PDC40519"),
    row(PROMISE, 0x3570, ALWAYS, C::ctlr_SA_Promise_20570, "Promise PDC20570"),
    row(PROMISE, 0x3571, ALWAYS, C::ctlr_SA_Promise_20579, "Promise PDC20571"),
    row(PROMISE, 0x3574, ALWAYS, C::ctlr_SA_Promise_20579, "Promise PDC20579"),
    row(PROMISE, 0x3577, ALWAYS, C::ctlr_SA_Promise_40518, "Promise 779"),
    row(PROMISE, 0x3D17, ALWAYS, C::ctlr_SA_Promise_40518, "Promise PDC40517"),
    row(PROMISE, 0x3D18, ALWAYS, C::ctlr_SA_Promise_40518, "Promise PDC40518"),
    row(PROMISE, 0x3D73, ALWAYS, C::ctlr_SA_Promise_20570, "Promise PDC20573"),
    row(PROMISE, 0x3D74, ALWAYS, C::ctlr_SA_Promise_20570, "Promise PDC20574"),
    row(PROMISE, 0x3D75, ALWAYS, C::ctlr_SA_Promise_20575, "Promise PDC20575"),
    row(PROMISE, 0x4D30, ALWAYS, C::ctlr_ATA, "Promise PDC20266/PDC20267"),
    row(PROMISE, 0x4D33, ALWAYS, C::ctlr_ATA, "Promise PDC20246"),
    row(PROMISE, 0x4D38, ALWAYS, C::ctlr_ATA, "Promise PDC20262"),
    row(PROMISE, 0x4D68, ALWAYS, C::ctlr_ATA, "Promise PDC20268"),
    row(PROMISE, 0x4D69, ALWAYS, C::ctlr_ATA_Promise_20269, "Promise PDC20269"),
    row(PROMISE, 0x6268, ALWAYS, C::ctlr_ATA, "Promise PDC20270"),
    row(PROMISE, 0x8000, 0x8002, ALWAYS, C::ctlr_SA_Promise_81518, "Promise PDC81518"),

    row(SII, 0x0646, ALWAYS.rev(0x03), C::ctlr_ATA_CMD_646U, "CMD PCI646U"),
    row(SII, 0x0648, ALWAYS, C::ctlr_ATA_CMD_646U, "CMD PCI648"),
    row(SII, 0x0649, ALWAYS, C::ctlr_ATA_CMD_646U, "CMD PCI649"),
    row(SII, 0x0680, ALWAYS, C::ctlr_ATA, "SiI 0680"),
    row(SII, 0x3112, ALWAYS, C::ctlr_SA_SI_3112, "SiI 3112"),
    row(SII, 0x3124, ALWAYS, C::ctlr_SA_SI_3124, "SiI 3124"),
    row(SII, 0x3132, ALWAYS, C::ctlr_SA_SI_3124, "SiI 3132"),
    row(SII, 0x3512, ALWAYS, C::ctlr_SA_SI_3112, "SiI 3512"),

    row(ULI, 0x5287, ALWAYS, C::ctlr_SA_ULi, "ULi M1573 SATA RAID"),
    row(ULI, 0x5288, ALWAYS, C::ctlr_SA_ULi, "ULi M1575 SATA RAID"),

    // Generic task-file controllers with names of their own, whatever their class code.
    row(NVIDIA, 0x0035, ALWAYS, C::ctlr_ATA, "nVidia MCP04"),
    row(NVIDIA, 0x0036, ALWAYS, C::ctlr_ATA, "nVidia MCP04 SATA"),
    row(NVIDIA, 0x003E, ALWAYS, C::ctlr_ATA, "nVidia MCP04 SATA"),
    row(NVIDIA, 0x0053, ALWAYS, C::ctlr_ATA, "nVidia nForce4"),
    row(NVIDIA, 0x0054, 0x0055, ALWAYS, C::ctlr_ATA, "nVidia nForce4 SATA"),
    row(NVIDIA, 0x0065, ALWAYS, C::ctlr_ATA, "nVidia MCP-T"),
    row(NVIDIA, 0x00E3, ALWAYS, C::ctlr_ATA, "nVidia nForce3 SATA"),
    row(NVIDIA, 0x00EE, ALWAYS, C::ctlr_ATA, "nVidia nForce3 SATA"),
    row(NVIDIA, 0x00E5, ALWAYS, C::ctlr_ATA, "nVidia nForce3"),
    row(NVIDIA, 0x01BC, ALWAYS, C::ctlr_ATA, "nVidia MCP/MCP-D"),
    row(NVIDIA, 0x0265, ALWAYS, C::ctlr_ATA, "nVidia MCP51 PATA"),
    row(NVIDIA, 0x0266, 0x0267, ALWAYS, C::ctlr_ATA, "nVidia MCP51 SATA"),
    row(NVIDIA, 0x036F, ALWAYS, C::ctlr_ATA, "nVidia MCP55 SATA"),
    row(NVIDIA, 0x037E, 0x037F, ALWAYS, C::ctlr_ATA, "nVidia MCP55 SATA"),
    // Their drives may show no signature after a reset; discovery then tells
    // them apart by DEVICE RESET.
    effect(NVIDIA, 0x056C, 0x056C, ALWAYS, row_action::set_softrst),
    effect(NVIDIA, 0x07F0, 0x07F0, ALWAYS, row_action::set_softrst),
    row(NVIDIA, 0x07F4, ABSENT, C::ctlr_AHCI, "nVidia MCP73 AHCI", Q3),
    row(NVIDIA, 0x07F4, LOADED, C::ctlr_ATA, "nVidia MCP73 AHCI (shadow)"),
    row(NVIDIA, 0x07F8, ABSENT, C::ctlr_AHCI, "nVidia MCP73 RAID", Q3),
    row(NVIDIA, 0x07F8, LOADED, C::ctlr_ATA, "nVidia MCP73 RAID (shadow)"),
    row(NVIDIA, 0x0AB8, ABSENT, C::ctlr_AHCI, "nVidia MCP7A AHCI", Q3),
    row(NVIDIA, 0x0AB9, ABSENT, C::ctlr_AHCI, "nVidia MCP7A-M AHCI", Q3),
    row(NVIDIA, 0x0ABC, ABSENT, C::ctlr_AHCI, "nVidia MCP7A RAID", Q3),
    row(NVIDIA, 0x0ABD, ABSENT, C::ctlr_AHCI, "nVidia MCP7A-M RAID", Q3),
    row(NVIDIA, 0x0AD4, ABSENT, C::ctlr_AHCI, "nVidia MCP78 AHCI", Q3),
    row(NVIDIA, 0x0AD8, ABSENT, C::ctlr_AHCI, "nVidia MCP78 RAID", Q3),

    row(HIGHPOINT, 0x0004, ALWAYS.rev(0x01).function0(), C::ctlr_ATA_HPT_366, "HighPoint HPT366 Primary"),
    row(HIGHPOINT, 0x0004, ALWAYS.rev(0x01).function_not0(), C::ctlr_ATA_HPT_366, "HighPoint HPT366 Secondary"),
    row(HIGHPOINT, 0x0004, ALWAYS.rev(0x03), C::ctlr_ATA_HPT_370, "HighPoint HPT370"),
    row(HIGHPOINT, 0x0005, ALWAYS, C::ctlr_ATA_HPT_302, "HighPoint HPT372A"),
    row(HIGHPOINT, 0x0006, ALWAYS, C::ctlr_ATA_HPT_302, "HighPoint HPT302"),
    row(HIGHPOINT, 0x0007, ALWAYS, C::ctlr_ATA_HPT_371, "HighPoint HPT371"),
    row(HIGHPOINT, 0x0008, ALWAYS, C::ctlr_ATA_HPT_371, "HighPoint HPT374"),

    row(VIA, 0x3149, ALWAYS, C::ctlr_SA_VIA8237, "VIA 8237"),

    row(SERVERWORKS, 0x0212, 0x0213, ALWAYS, C::ctlr_ATA_Serverworks_CSB5, "ServerWorks CSB5"),
    row(SERVERWORKS, 0x0241, 0x0244, ALWAYS.function0(), C::ctlr_SA_Serverworks_Frodo, "ServerWorks Frodo"),
    // The other functions of the chip are driven through function 0.
    effect(SERVERWORKS, 0x0241, 0x0244, ALWAYS.function_not0(), row_action::skip_generic),
    row(SERVERWORKS, 0x024A, 0x024B, ALWAYS, C::ctlr_SA_Serverworks_Frodo, "ServerWorks HT1000"),
    row(SERVERWORKS, 0x0410, 0x0411, ALWAYS, C::ctlr_SA_Serverworks_Frodo, "ServerWorks HT1000"),

    row(ACARD, 0x0008, 0x0009, ALWAYS, C::ctlr_ATA_ACARD_865, "ACard ATP865"),

    row(MARVELL, 0x7042, ALWAYS, C::ctlr_SA_MV7042, "Marvell 88SX7042 SATA"),
    row(MARVELL_1B4B, 0x9123, ABSENT.subclass(0x06), C::ctlr_AHCI, "Marvel 9123", Q0),
    row(MARVELL_1B4B, 0x9125, ABSENT.subclass(0x06), C::ctlr_AHCI, "Marvel 9125", Q0),
    row(MARVELL_1B4B, 0x9128, ABSENT.subclass(0x06), C::ctlr_AHCI, "Marvel 9128", Q4),
    row(MARVELL_1B4B, 0x914D, ABSENT.subclass(0x06), C::ctlr_AHCI, "Marvel 9128", Q4),

    row(INTEL, 0x1C02, 0x1C03, ABSENT, C::ctlr_AHCI, "Intel 6 Series SATA AHCI", Q0),
    row(INTEL, 0x1C02, 0x1C03, LOADED, C::ctlr_SA_Intel_ICH8, "Intel 6 Series SATA AHCI"),
    row(INTEL, 0x24D1, ALWAYS, C::ctlr_SA_Intel_ICH5, "Intel ICH5"),
    row(INTEL, 0x24DF, ALWAYS, C::ctlr_SA_Intel_ICH5, "Intel ICH5R"),
    row(INTEL, 0x2652, ALWAYS.subclass(0x01, 0x06), C::ctlr_SA_Intel_ICH6, "Intel ICH6"),
    row(INTEL, 0x2652, ALWAYS.subclass(0x04), C::ctlr_SA_Intel_ICH6, "Intel ICH6R"),
    row(INTEL, 0x2653, ALWAYS.subclass(0x01, 0x06), C::ctlr_SA_Intel_ICH6, "Intel ICH6M"),
    row(INTEL, 0x2653, ALWAYS.subclass(0x04), C::ctlr_SA_Intel_ICH6, "Intel ICH6MR"),
    row(INTEL, 0x2681, ALWAYS, C::ctlr_SA_Intel_ESB2, "Intel ESB2"),
    row(INTEL, 0x2682, 0x2683, ALWAYS, C::ctlr_SA_Intel_ESB2, "Intel ESB2R"),
    row(INTEL, 0x27C0, 0x27C1, ALWAYS.subclass(0x01, 0x06), C::ctlr_SA_Intel_ICH6, "Intel ICH7"),
    row(INTEL, 0x27C3, 0x27C6, ALWAYS.subclass(0x01, 0x06), C::ctlr_SA_Intel_ICH6, "Intel ICH7"),
    row(INTEL, 0x27C0, 0x27C1, ALWAYS.subclass(0x04), C::ctlr_SA_Intel_ICH6, "Intel ICH7R"),
    row(INTEL, 0x27C3, 0x27C6, ALWAYS.subclass(0x04), C::ctlr_SA_Intel_ICH6, "Intel ICH7R"),
    INTEL_AHCI_OR_SHADOW(0x2821, 0x2821, "Intel ICH8"),
    INTEL_AHCI_OR_SHADOW(0x2822, 0x2822, "Intel ICH8R/ICH9R/ICH10R"),
    INTEL_AHCI_OR_SHADOW(0x2824, 0x2824, "Intel ICH8-4"),
    INTEL_AHCI_OR_SHADOW(0x2829, 0x2829, "Intel ICH8M-AHCI"),
    INTEL_AHCI_OR_SHADOW(0x282A, 0x282A, "Intel ICH8M/9M-RAID"),
    INTEL_AHCI_OR_SHADOW(0x2922, 0x2922, "Intel ICH9"),
    INTEL_AHCI_OR_SHADOW(0x2923, 0x2923, "Intel ICH9-4"),
    INTEL_AHCI_OR_SHADOW(0x2929, 0x2929, "Intel ICH9M"),
    INTEL_AHCI_OR_SHADOW(0x3A02, 0x3A02, "Intel ICH10 AHCI"),
    INTEL_AHCI_OR_SHADOW(0x3A22, 0x3A22, "Intel ICH10 AHCI"),
    INTEL_AHCI_OR_SHADOW(0x3A04, 0x3A05, "Intel ICH10 RAID"),
    INTEL_AHCI_OR_SHADOW(0x3A25, 0x3A25, "Intel ICH10 RAID"),
    INTEL_AHCI_OR_SHADOW(0x3A55, 0x3A55, "Intel ICH10 Secure AHCI"),
    INTEL_AHCI_OR_SHADOW(0x3A56, 0x3A56, "Intel ICH10 Secure RAID"),
    INTEL_AHCI_OR_SHADOW(0x3B22, 0x3B23, "Intel 5 Series / 3400 Series AHCI"),
    INTEL_AHCI_OR_SHADOW(0x3B25, 0x3B25, "Intel 5 Series / 3400 Series RAID"),
    INTEL_AHCI_OR_SHADOW(0x3B29, 0x3B29, "Intel 5M Series / 3400M Series AHCI"),
    INTEL_AHCI_OR_SHADOW(0x3B2F, 0x3B2F, "Intel 5M Series / 3400M Series AHCI"),
    INTEL_AHCI_OR_SHADOW(0x3B2C, 0x3B2C, "Intel 5M Series / 3400M Series RAID"),
};

#undef INTEL_AHCI_OR_SHADOW

// Each line rejects on one unmet demand, so a record passes only if it survives them all. The
// vendor and device ids are not looked at here; find_row has matched them before it calls.
bool holds(const condition& c, const pci_record& r, bool absent, bool skip_promise) {
    if (c.emm == emm_need::absent && !absent) return false;
    if (c.emm == emm_need::loaded && absent) return false;
    // Rejects only if the subclass differs from both values. For subclass(0x01, 0x06), a record
    // with 06h differs from the first but equals the second and goes on, while 04h fails both and
    // is rejected.
    if (c.subclass_a >= 0 && r.subclass() != c.subclass_a && r.subclass() != c.subclass_b) return false;
    if (c.subclass_not >= 0 && r.subclass() == c.subclass_not) return false;
    if (c.revision >= 0 && r.revision() != c.revision) return false;
    // Used where functions of one chip are treated differently: ServerWorks 0241h to 0244h gets
    // its controller on function 0, and the other functions match the skip_generic row instead.
    if (c.function == function_need::zero && r.function != 0) return false;
    if (c.function == function_need::nonzero && r.function == 0) return false;
    if (c.promise_hidden && !skip_promise) return false;
    return true;
}

// The result points into the constant table, so it stays valid for the whole run and the caller
// must not free it. Null means that no row matched, either because the ids are not listed or
// because the conditions of the listed rows failed.
const choice_row* find_row(const pci_record& r, bool absent, bool skip_promise) {
    const u16 vendor = r.vendor_id(), device = r.device_id();
    // Both ends of the range count: device 4393h matches the ATI rows for 4392h to 4394h, and
    // EMM386 then decides between the two.
    for (const choice_row& row : choice_table)
        if (row.vendor == vendor && device >= row.first && device <= row.last && holds(row.when, r, absent, skip_promise))
            return &row;
    return nullptr;
}

// Indexed by the numeric value of controller_class, so the names must keep the order of that enum.
// A key inserted there without its name here would shift the later names by one and leave the last
// entry null.
constexpr const char* class_names[controller_class_count] = {
    "none",
    "ctlr_ATA",
    "ctlr_ATA_SIS_963",
    "ctlr_ATA_Promise_20269",
    "ctlr_ATA_CMD_646U",
    "ctlr_ATA_HPT_366",
    "ctlr_ATA_HPT_370",
    "ctlr_ATA_HPT_302",
    "ctlr_ATA_HPT_371",
    "ctlr_ATA_Serverworks_CSB5",
    "ctlr_ATA_ACARD_865",
    "ctlr_SA_SI_3112",
    "ctlr_SA_SI_3124",
    "ctlr_SA_ATI_SB600",
    "ctlr_SA_ATI_SB700",
    "ctlr_SA_SIS",
    "ctlr_SA_Promise_20318",
    "ctlr_SA_Promise_20375",
    "ctlr_SA_Promise_40518",
    "ctlr_SA_Promise_20570",
    "ctlr_SA_Promise_20575",
    "ctlr_SA_Promise_20579",
    "ctlr_SA_Promise_81518",
    "ctlr_SA_ULi",
    "ctlr_SA_VIA8237",
    "ctlr_SA_Serverworks_Frodo",
    "ctlr_SA_MV7042",
    "ctlr_SA_Intel_ICH5",
    "ctlr_SA_Intel_ICH6",
    "ctlr_SA_Intel_ESB2",
    "ctlr_SA_Intel_ICH8",
    "ctlr_AHCI",
};

}  // namespace

// A value outside the enum's range, which a cast can produce, gives "none" instead of reading past
// the table, so the result is never null while each key has its name.
const char* controller_class_name(controller_class c) {
    int i = static_cast<int>(c);
    return i >= 0 && i < controller_class_count ? class_names[i] : "none";
}

// Both codes must match. A storage function in RAID or AHCI mode, subclass 04h or 06h, is not IDE
// and gets a controller only through a table row. The factory asks the same question when the
// chosen class has no maker.
bool is_pci_ide(const pci_record& record) {
    return record.base_class() == pci_ids::class_storage && record.subclass() == pci_ids::subclass_ide;
}

controller_choice choose_controller(const pci_record& record, bool emm386_absent, bool skip_promise) {
    // Starts as "no controller": class none, null name, no side effects. Paths that set nothing
    // more return exactly that.
    controller_choice choice;
    const choice_row* row = find_row(record, emm386_absent, skip_promise);
    if (row) {
        switch (row->action) {
        // Returns before the generic rule, which would otherwise replace the class and name of an
        // IDE function. The class is still only a request: if it has no maker, the factory builds
        // ctlr_ATA for an IDE function and nothing for others, such as one with subclass 06h.
        case row_action::construct:
            choice.cls = row->cls;
            choice.name = row->name;
            choice.ahci_quirks = row->quirks;
            return choice;
        // Must return here: the record still holds its old class code, since the factory clears it
        // later, so going on to is_pci_ide could give a hidden IDE function a controller after
        // all.
        case row_action::hide_promise:
            // With its class code cleared the generic rule cannot take it.
            choice.clear_class_code = true;
            return choice;
        case row_action::skip_generic:
            return choice;
        // The break leaves only the switch, so the function goes on to the generic rule. An IDE
        // function ends up with both ctlr_ATA and the flag; any other gets the flag without a
        // controller.
        case row_action::set_softrst:
            choice.set_softrst = true;
            break;
        }
    }
    // Reached when no row matched or when the row only set SOFTRST. ahci_quirks is still 0 on both
    // ways.
    if (is_pci_ide(record)) {
        choice.cls = controller_class::ctlr_ATA;
        choice.name = generic_ata_name;
    }
    return choice;
}
