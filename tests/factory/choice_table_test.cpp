// The choice of controller class: every row of the table, its conditions,
// the generic rule and the functions that get nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ctlr/controller_choice.h"

namespace {

// The facts of one PCI function, written as words: "loaded" (EMM386),
// "skip" (Promise functions hidden), "class=XX", "sub=XX", "rev=XX",
// "fn=N" (hexadecimal numbers).  Unwritten: EMM386 absent, Promise shown,
// class 01h, subclass 80h (so the generic rule stays out of the way unless
// a case asks for it), revision 0, function 0.
struct facts {
    // make_facts writes the function number and header words 0 and 2 here and nothing else. A new
    // condition that depends on another field needs a new word in make_facts first, or its rows
    // would not control what they test.
    pci_record record;
    // The word "loaded" turns this to false, so the sense is the reverse of the word. It decides
    // between two drivers for the same chip: 1002:4380 with sub=06 gets ctlr_AHCI while this is
    // true and ctlr_SA_ATI_SB600 when it is false.
    bool absent = true;
    // Matters for vendor 105A alone in these tables: 105A:3318 then gets no controller, and
    // 105A:1234 with sub=01 does not fall back to the generic one either. For 1234:5678 the
    // effects table expects no change of state from it.
    bool skip = false;
};

// Turns one table row into the inputs of choose_controller. The words may stand in any order, an
// empty string leaves the defaults as they are, and if a key is written twice the later one wins,
// because each word simply overwrites its variable.
facts make_facts(u16 vendor, u16 device, const std::string& words) {
    facts f;
    // Subclass 80h keeps a missing specific row visible. 10DE:07F0 without words gives "none",
    // while the same id with sub=01 gives "Generic PCI ATA"; with 01h as the default, a chip whose
    // own row was lost could still get a controller by the generic rule.
    unsigned base = 0x01, sub = 0x80, rev = 0, fn = 0;
    std::istringstream in(words);
    for (std::string w; in >> w;) {
        // Parses what follows the '=' as hexadecimal: "rev=03" has its '=' at index 3, so "03" is
        // read and gives 3, and "sub=80" gives 128. It is called only in branches that have
        // matched a prefix ending in '='. If nothing follows the sign, std::stoul throws and the
        // test fails.
        auto value = [&] { return static_cast<unsigned>(std::stoul(w.substr(w.find('=') + 1), nullptr, 16)); };
        // rfind with position 0 can match only at the start of the word, so it serves as a
        // starts-with test. An unknown word is reported as a failure, so a typing error in a row
        // cannot quietly test the defaults. ADD_FAILURE is used because FAIL returns from the
        // function without a value, which does not compile in one that returns facts; the loop
        // therefore goes on to the next word.
        if (w == "loaded") f.absent = false;
        else if (w == "skip") f.skip = true;
        else if (w.rfind("class=", 0) == 0) base = value();
        else if (w.rfind("sub=", 0) == 0) sub = value();
        else if (w.rfind("rev=", 0) == 0) rev = value();
        else if (w.rfind("fn=", 0) == 0) fn = value();
        else ADD_FAILURE() << "unknown fact " << w;
    }
    // The function number is part of a device's PCI address, not of its header, so it has its own
    // field. It can change the answer: 1103:0004 with rev=01 is named "HighPoint HPT366 Primary"
    // as function 0 and "HighPoint HPT366 Secondary" as function 1.
    f.record.function = static_cast<u8>(fn);
    // The first configuration dword holds the device id in the upper half and the vendor id in the
    // lower, so 1002:4379 becomes 0x43791002. The cast comes before the shift because a u16 is
    // promoted to signed int, and ids from 8000h up, such as 914D, would be shifted into the sign
    // bit.
    f.record.header[0] = static_cast<u32>(device) << 16 | vendor;
    // The dword at offset 8 holds class, subclass, programming interface and revision from the top
    // byte down. With the defaults and rev=03 it is 0x01800003; the interface byte stays 0. Values
    // are not masked, so each must fit in a byte: a subclass above FFh would run into the class.
    f.record.header[2] = base << 24 | sub << 16 | rev;
    return f;
}

// One set of inputs and the complete answer expected for it. The same vendor and device may appear
// in several rows with different facts, which is how both sides of a condition are covered, as
// with 1002:4380 and its five rows. A new condition needs a row for each outcome.
struct choice_case {
    u16 vendor;
    u16 device;
    // Words for make_facts; "" means the defaults, so such a row also shows that the chip is
    // recognised by its id without the subclass of an IDE controller.
    const char* facts;
    const char* cls;   // class key's name, "none" for no controller
    const char* name;  // display name, "" for none
    // Compared in each row, so a 0 is a claim too: no quirk may be set. The rows with 3 or 4 all
    // expect ctlr_AHCI, and the "loaded" rows of the same ids expect 0, so quirks must not remain
    // when another driver or none is chosen.
    u32 quirks;
};

// GoogleTest finds this operator through the type's namespace and uses it in PrintToString.
// Without it a row would be shown as raw bytes, which includes pointer values and says nothing
// useful.
std::ostream& operator<<(std::ostream& os, const choice_case& c) {
    // The facts are printed because the ids alone do not identify a row: "1002:4380 [loaded
    // sub=06]" and "1002:4380 [sub=06]" expect different classes. Hexadecimal stays in force for
    // both ids, without leading zeros, so 10DE:0035 appears as "10de:35".
    return os << std::hex << c.vendor << ":" << c.device << " [" << c.facts << "]";
}

// Written from the chip list, one line per device id and condition.
const choice_case cases[] = {
    // ATI
    {0x1002, 0x4379, "sub=04", "ctlr_SA_SI_3112", "ATI 4379", 0},
    {0x1002, 0x4379, "sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    {0x1002, 0x4380, "sub=06", "ctlr_AHCI", "ATI SB600-AHCI", 0},
    {0x1002, 0x4380, "sub=04", "ctlr_AHCI", "ATI SB600-RAID", 0},
    {0x1002, 0x4380, "loaded sub=06", "ctlr_SA_ATI_SB600", "ATI SB600-AHCI", 0},
    {0x1002, 0x4380, "loaded sub=04", "ctlr_SA_ATI_SB600", "ATI SB600-RAID", 0},
    {0x1002, 0x4380, "sub=05", "none", "", 0},
    {0x1002, 0x4380, "loaded sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    {0x1002, 0x4391, "", "ctlr_AHCI", "ATI SB700-AHCI", 0},
    {0x1002, 0x4391, "loaded", "ctlr_SA_ATI_SB700", "ATI SB700-AHCI", 0},
    {0x1002, 0x4392, "", "ctlr_AHCI", "ATI SB700-RAID", 0},
    {0x1002, 0x4393, "", "ctlr_AHCI", "ATI SB700-RAID", 0},
    {0x1002, 0x4394, "", "ctlr_AHCI", "ATI SB700-RAID", 0},
    {0x1002, 0x4392, "loaded", "ctlr_SA_ATI_SB700", "ATI SB700-RAID", 0},
    {0x1002, 0x4393, "loaded", "ctlr_SA_ATI_SB700", "ATI SB700-RAID", 0},
    {0x1002, 0x4394, "loaded", "ctlr_SA_ATI_SB700", "ATI SB700-RAID", 0},
    {0x1002, 0x4395, "sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    // SiS
    {0x1039, 0x0180, "sub=04", "ctlr_SA_SIS", "SiS SATA RAID 180", 0},
    {0x1039, 0x5513, "sub=01", "ctlr_ATA_SIS_963", "SiS 963", 0},
    // Promise, shown
    {0x105A, 0x3318, "", "ctlr_SA_Promise_20318", "Promise PDC20318", 0},
    {0x105A, 0x3319, "", "ctlr_SA_Promise_20318", "Promise PDC20319", 0},
    {0x105A, 0x3371, "", "ctlr_SA_Promise_20375", "Promise PDC20371", 0},
    {0x105A, 0x3375, "", "ctlr_SA_Promise_20375", "Promise PDC20375", 0},
    {0x105A, 0x3376, "", "ctlr_SA_Promise_20375", "Promise PDC20376", 0},
    {0x105A, 0x3515, "", "ctlr_SA_Promise_40518", "Promise PDC40515", 0},
    {0x105A, 0x3519, "", "ctlr_SA_Promise_40518", "Promise PDC40519", 0},
    {0x105A, 0x3570, "", "ctlr_SA_Promise_20570", "Promise PDC20570", 0},
    {0x105A, 0x3571, "", "ctlr_SA_Promise_20579", "Promise PDC20571", 0},
    {0x105A, 0x3574, "", "ctlr_SA_Promise_20579", "Promise PDC20579", 0},
    {0x105A, 0x3577, "", "ctlr_SA_Promise_40518", "Promise 779", 0},
    {0x105A, 0x3D17, "", "ctlr_SA_Promise_40518", "Promise PDC40517", 0},
    {0x105A, 0x3D18, "", "ctlr_SA_Promise_40518", "Promise PDC40518", 0},
    {0x105A, 0x3D73, "", "ctlr_SA_Promise_20570", "Promise PDC20573", 0},
    {0x105A, 0x3D74, "", "ctlr_SA_Promise_20570", "Promise PDC20574", 0},
    {0x105A, 0x3D75, "", "ctlr_SA_Promise_20575", "Promise PDC20575", 0},
    {0x105A, 0x4D30, "", "ctlr_ATA", "Promise PDC20266/PDC20267", 0},
    {0x105A, 0x4D33, "", "ctlr_ATA", "Promise PDC20246", 0},
    {0x105A, 0x4D38, "", "ctlr_ATA", "Promise PDC20262", 0},
    {0x105A, 0x4D68, "", "ctlr_ATA", "Promise PDC20268", 0},
    {0x105A, 0x4D69, "sub=01", "ctlr_ATA_Promise_20269", "Promise PDC20269", 0},
    {0x105A, 0x6268, "", "ctlr_ATA", "Promise PDC20270", 0},
    {0x105A, 0x8000, "", "ctlr_SA_Promise_81518", "Promise PDC81518", 0},
    {0x105A, 0x8001, "", "ctlr_SA_Promise_81518", "Promise PDC81518", 0},
    {0x105A, 0x8002, "", "ctlr_SA_Promise_81518", "Promise PDC81518", 0},
    {0x105A, 0x1234, "sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    // Promise, hidden: nothing, not even the generic controller
    {0x105A, 0x4D69, "skip sub=01", "none", "", 0},
    {0x105A, 0x3318, "skip", "none", "", 0},
    {0x105A, 0x1234, "skip sub=01", "none", "", 0},
    // Silicon Image, CMD
    {0x1095, 0x0646, "rev=03", "ctlr_ATA_CMD_646U", "CMD PCI646U", 0},
    {0x1095, 0x0646, "rev=01 sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    {0x1095, 0x0646, "rev=07", "none", "", 0},
    {0x1095, 0x0648, "", "ctlr_ATA_CMD_646U", "CMD PCI648", 0},
    {0x1095, 0x0649, "", "ctlr_ATA_CMD_646U", "CMD PCI649", 0},
    {0x1095, 0x0680, "", "ctlr_ATA", "SiI 0680", 0},
    {0x1095, 0x3112, "", "ctlr_SA_SI_3112", "SiI 3112", 0},
    {0x1095, 0x3124, "", "ctlr_SA_SI_3124", "SiI 3124", 0},
    {0x1095, 0x3132, "", "ctlr_SA_SI_3124", "SiI 3132", 0},
    {0x1095, 0x3512, "", "ctlr_SA_SI_3112", "SiI 3512", 0},
    // ULi
    {0x10B9, 0x5287, "", "ctlr_SA_ULi", "ULi M1573 SATA RAID", 0},
    {0x10B9, 0x5288, "", "ctlr_SA_ULi", "ULi M1575 SATA RAID", 0},
    // nVidia: task-file controllers named for the chip, whatever their class
    {0x10DE, 0x0035, "class=00 sub=00", "ctlr_ATA", "nVidia MCP04", 0},
    {0x10DE, 0x0036, "", "ctlr_ATA", "nVidia MCP04 SATA", 0},
    {0x10DE, 0x003E, "", "ctlr_ATA", "nVidia MCP04 SATA", 0},
    {0x10DE, 0x0053, "", "ctlr_ATA", "nVidia nForce4", 0},
    {0x10DE, 0x0054, "", "ctlr_ATA", "nVidia nForce4 SATA", 0},
    {0x10DE, 0x0055, "", "ctlr_ATA", "nVidia nForce4 SATA", 0},
    {0x10DE, 0x0065, "", "ctlr_ATA", "nVidia MCP-T", 0},
    {0x10DE, 0x00E3, "", "ctlr_ATA", "nVidia nForce3 SATA", 0},
    {0x10DE, 0x00EE, "", "ctlr_ATA", "nVidia nForce3 SATA", 0},
    {0x10DE, 0x00E5, "", "ctlr_ATA", "nVidia nForce3", 0},
    {0x10DE, 0x01BC, "", "ctlr_ATA", "nVidia MCP/MCP-D", 0},
    {0x10DE, 0x0265, "", "ctlr_ATA", "nVidia MCP51 PATA", 0},
    {0x10DE, 0x0266, "", "ctlr_ATA", "nVidia MCP51 SATA", 0},
    {0x10DE, 0x0267, "", "ctlr_ATA", "nVidia MCP51 SATA", 0},
    {0x10DE, 0x036F, "", "ctlr_ATA", "nVidia MCP55 SATA", 0},
    {0x10DE, 0x037E, "", "ctlr_ATA", "nVidia MCP55 SATA", 0},
    {0x10DE, 0x037F, "", "ctlr_ATA", "nVidia MCP55 SATA", 0},
    {0x10DE, 0x056C, "sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    {0x10DE, 0x07F0, "sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    {0x10DE, 0x07F0, "", "none", "", 0},
    {0x10DE, 0x07F4, "", "ctlr_AHCI", "nVidia MCP73 AHCI", 3},
    {0x10DE, 0x07F4, "loaded", "ctlr_ATA", "nVidia MCP73 AHCI (shadow)", 0},
    {0x10DE, 0x07F8, "", "ctlr_AHCI", "nVidia MCP73 RAID", 3},
    {0x10DE, 0x07F8, "loaded", "ctlr_ATA", "nVidia MCP73 RAID (shadow)", 0},
    {0x10DE, 0x0AB8, "", "ctlr_AHCI", "nVidia MCP7A AHCI", 3},
    {0x10DE, 0x0AB9, "", "ctlr_AHCI", "nVidia MCP7A-M AHCI", 3},
    {0x10DE, 0x0ABC, "", "ctlr_AHCI", "nVidia MCP7A RAID", 3},
    {0x10DE, 0x0ABD, "", "ctlr_AHCI", "nVidia MCP7A-M RAID", 3},
    {0x10DE, 0x0AD4, "", "ctlr_AHCI", "nVidia MCP78 AHCI", 3},
    {0x10DE, 0x0AD8, "", "ctlr_AHCI", "nVidia MCP78 RAID", 3},
    {0x10DE, 0x0AB8, "loaded sub=06", "none", "", 0},
    {0x10DE, 0x0AD4, "loaded sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    // HighPoint
    {0x1103, 0x0004, "rev=01 fn=0", "ctlr_ATA_HPT_366", "HighPoint HPT366 Primary", 0},
    {0x1103, 0x0004, "rev=01 fn=1", "ctlr_ATA_HPT_366", "HighPoint HPT366 Secondary", 0},
    {0x1103, 0x0004, "rev=03 fn=1", "ctlr_ATA_HPT_370", "HighPoint HPT370", 0},
    {0x1103, 0x0004, "rev=02 sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    {0x1103, 0x0005, "", "ctlr_ATA_HPT_302", "HighPoint HPT372A", 0},
    {0x1103, 0x0006, "", "ctlr_ATA_HPT_302", "HighPoint HPT302", 0},
    {0x1103, 0x0007, "", "ctlr_ATA_HPT_371", "HighPoint HPT371", 0},
    {0x1103, 0x0008, "", "ctlr_ATA_HPT_371", "HighPoint HPT374", 0},
    // VIA
    {0x1106, 0x3149, "", "ctlr_SA_VIA8237", "VIA 8237", 0},
    // ServerWorks
    {0x1166, 0x0212, "", "ctlr_ATA_Serverworks_CSB5", "ServerWorks CSB5", 0},
    {0x1166, 0x0213, "", "ctlr_ATA_Serverworks_CSB5", "ServerWorks CSB5", 0},
    {0x1166, 0x0241, "fn=0", "ctlr_SA_Serverworks_Frodo", "ServerWorks Frodo", 0},
    {0x1166, 0x0242, "fn=0", "ctlr_SA_Serverworks_Frodo", "ServerWorks Frodo", 0},
    {0x1166, 0x0243, "fn=0", "ctlr_SA_Serverworks_Frodo", "ServerWorks Frodo", 0},
    {0x1166, 0x0244, "fn=0", "ctlr_SA_Serverworks_Frodo", "ServerWorks Frodo", 0},
    {0x1166, 0x0241, "fn=1 sub=01", "none", "", 0},
    {0x1166, 0x0242, "fn=1 sub=01", "none", "", 0},
    {0x1166, 0x0244, "fn=2 sub=01", "none", "", 0},
    {0x1166, 0x0245, "fn=1 sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    {0x1166, 0x024A, "", "ctlr_SA_Serverworks_Frodo", "ServerWorks HT1000", 0},
    {0x1166, 0x024B, "", "ctlr_SA_Serverworks_Frodo", "ServerWorks HT1000", 0},
    {0x1166, 0x0410, "", "ctlr_SA_Serverworks_Frodo", "ServerWorks HT1000", 0},
    {0x1166, 0x0411, "", "ctlr_SA_Serverworks_Frodo", "ServerWorks HT1000", 0},
    // Acard
    {0x1191, 0x0008, "", "ctlr_ATA_ACARD_865", "ACard ATP865", 0},
    {0x1191, 0x0009, "", "ctlr_ATA_ACARD_865", "ACard ATP865", 0},
    // Marvell
    {0x11AB, 0x7042, "", "ctlr_SA_MV7042", "Marvell 88SX7042 SATA", 0},
    {0x1B4B, 0x9123, "sub=06", "ctlr_AHCI", "Marvel 9123", 0},
    {0x1B4B, 0x9125, "sub=06", "ctlr_AHCI", "Marvel 9125", 0},
    {0x1B4B, 0x9128, "sub=06", "ctlr_AHCI", "Marvel 9128", 4},
    {0x1B4B, 0x914D, "sub=06", "ctlr_AHCI", "Marvel 9128", 4},
    {0x1B4B, 0x9123, "sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    {0x1B4B, 0x9128, "loaded sub=06", "none", "", 0},
    {0x1B4B, 0x9128, "loaded sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    // Intel
    {0x8086, 0x1C02, "", "ctlr_AHCI", "Intel 6 Series SATA AHCI", 0},
    {0x8086, 0x1C03, "", "ctlr_AHCI", "Intel 6 Series SATA AHCI", 0},
    {0x8086, 0x1C02, "loaded", "ctlr_SA_Intel_ICH8", "Intel 6 Series SATA AHCI", 0},
    {0x8086, 0x1C03, "loaded", "ctlr_SA_Intel_ICH8", "Intel 6 Series SATA AHCI", 0},
    {0x8086, 0x24D1, "", "ctlr_SA_Intel_ICH5", "Intel ICH5", 0},
    {0x8086, 0x24DF, "", "ctlr_SA_Intel_ICH5", "Intel ICH5R", 0},
    {0x8086, 0x2652, "sub=01", "ctlr_SA_Intel_ICH6", "Intel ICH6", 0},
    {0x8086, 0x2652, "sub=06", "ctlr_SA_Intel_ICH6", "Intel ICH6", 0},
    {0x8086, 0x2652, "sub=04", "ctlr_SA_Intel_ICH6", "Intel ICH6R", 0},
    {0x8086, 0x2652, "sub=05", "none", "", 0},
    {0x8086, 0x2653, "sub=01", "ctlr_SA_Intel_ICH6", "Intel ICH6M", 0},
    {0x8086, 0x2653, "sub=06", "ctlr_SA_Intel_ICH6", "Intel ICH6M", 0},
    {0x8086, 0x2653, "sub=04", "ctlr_SA_Intel_ICH6", "Intel ICH6MR", 0},
    {0x8086, 0x2681, "", "ctlr_SA_Intel_ESB2", "Intel ESB2", 0},
    {0x8086, 0x2682, "", "ctlr_SA_Intel_ESB2", "Intel ESB2R", 0},
    {0x8086, 0x2683, "", "ctlr_SA_Intel_ESB2", "Intel ESB2R", 0},
    {0x8086, 0x27C0, "sub=01", "ctlr_SA_Intel_ICH6", "Intel ICH7", 0},
    {0x8086, 0x27C1, "sub=06", "ctlr_SA_Intel_ICH6", "Intel ICH7", 0},
    {0x8086, 0x27C3, "sub=01", "ctlr_SA_Intel_ICH6", "Intel ICH7", 0},
    {0x8086, 0x27C4, "sub=06", "ctlr_SA_Intel_ICH6", "Intel ICH7", 0},
    {0x8086, 0x27C5, "sub=01", "ctlr_SA_Intel_ICH6", "Intel ICH7", 0},
    {0x8086, 0x27C6, "sub=06", "ctlr_SA_Intel_ICH6", "Intel ICH7", 0},
    {0x8086, 0x27C0, "sub=04", "ctlr_SA_Intel_ICH6", "Intel ICH7R", 0},
    {0x8086, 0x27C1, "sub=04", "ctlr_SA_Intel_ICH6", "Intel ICH7R", 0},
    {0x8086, 0x27C3, "sub=04", "ctlr_SA_Intel_ICH6", "Intel ICH7R", 0},
    {0x8086, 0x27C6, "sub=04", "ctlr_SA_Intel_ICH6", "Intel ICH7R", 0},
    {0x8086, 0x27C2, "sub=04", "none", "", 0},
    {0x8086, 0x27C5, "sub=80", "none", "", 0},
    {0x8086, 0x2821, "", "ctlr_AHCI", "Intel ICH8", 0},
    {0x8086, 0x2821, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH8 (shadow)", 0},
    {0x8086, 0x2822, "", "ctlr_AHCI", "Intel ICH8R/ICH9R/ICH10R", 0},
    {0x8086, 0x2822, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH8R/ICH9R/ICH10R (shadow)", 0},
    {0x8086, 0x2824, "", "ctlr_AHCI", "Intel ICH8-4", 0},
    {0x8086, 0x2824, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH8-4 (shadow)", 0},
    {0x8086, 0x2829, "", "ctlr_AHCI", "Intel ICH8M-AHCI", 0},
    {0x8086, 0x2829, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH8M-AHCI (shadow)", 0},
    {0x8086, 0x282A, "", "ctlr_AHCI", "Intel ICH8M/9M-RAID", 0},
    {0x8086, 0x282A, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH8M/9M-RAID (shadow)", 0},
    {0x8086, 0x2922, "", "ctlr_AHCI", "Intel ICH9", 0},
    {0x8086, 0x2922, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH9 (shadow)", 0},
    {0x8086, 0x2923, "", "ctlr_AHCI", "Intel ICH9-4", 0},
    {0x8086, 0x2923, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH9-4 (shadow)", 0},
    {0x8086, 0x2929, "", "ctlr_AHCI", "Intel ICH9M", 0},
    {0x8086, 0x2929, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH9M (shadow)", 0},
    {0x8086, 0x3A02, "", "ctlr_AHCI", "Intel ICH10 AHCI", 0},
    {0x8086, 0x3A22, "", "ctlr_AHCI", "Intel ICH10 AHCI", 0},
    {0x8086, 0x3A02, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH10 AHCI (shadow)", 0},
    {0x8086, 0x3A22, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH10 AHCI (shadow)", 0},
    {0x8086, 0x3A04, "", "ctlr_AHCI", "Intel ICH10 RAID", 0},
    {0x8086, 0x3A05, "", "ctlr_AHCI", "Intel ICH10 RAID", 0},
    {0x8086, 0x3A25, "", "ctlr_AHCI", "Intel ICH10 RAID", 0},
    {0x8086, 0x3A04, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH10 RAID (shadow)", 0},
    {0x8086, 0x3A05, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH10 RAID (shadow)", 0},
    {0x8086, 0x3A25, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH10 RAID (shadow)", 0},
    {0x8086, 0x3A55, "", "ctlr_AHCI", "Intel ICH10 Secure AHCI", 0},
    {0x8086, 0x3A55, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH10 Secure AHCI (shadow)", 0},
    {0x8086, 0x3A56, "", "ctlr_AHCI", "Intel ICH10 Secure RAID", 0},
    {0x8086, 0x3A56, "loaded", "ctlr_SA_Intel_ICH8", "Intel ICH10 Secure RAID (shadow)", 0},
    {0x8086, 0x3B22, "", "ctlr_AHCI", "Intel 5 Series / 3400 Series AHCI", 0},
    {0x8086, 0x3B23, "", "ctlr_AHCI", "Intel 5 Series / 3400 Series AHCI", 0},
    {0x8086, 0x3B22, "loaded", "ctlr_SA_Intel_ICH8", "Intel 5 Series / 3400 Series AHCI (shadow)", 0},
    {0x8086, 0x3B23, "loaded", "ctlr_SA_Intel_ICH8", "Intel 5 Series / 3400 Series AHCI (shadow)", 0},
    {0x8086, 0x3B25, "", "ctlr_AHCI", "Intel 5 Series / 3400 Series RAID", 0},
    {0x8086, 0x3B25, "loaded", "ctlr_SA_Intel_ICH8", "Intel 5 Series / 3400 Series RAID (shadow)", 0},
    {0x8086, 0x3B29, "", "ctlr_AHCI", "Intel 5M Series / 3400M Series AHCI", 0},
    {0x8086, 0x3B2F, "", "ctlr_AHCI", "Intel 5M Series / 3400M Series AHCI", 0},
    {0x8086, 0x3B29, "loaded", "ctlr_SA_Intel_ICH8", "Intel 5M Series / 3400M Series AHCI (shadow)", 0},
    {0x8086, 0x3B2F, "loaded", "ctlr_SA_Intel_ICH8", "Intel 5M Series / 3400M Series AHCI (shadow)", 0},
    {0x8086, 0x3B2C, "", "ctlr_AHCI", "Intel 5M Series / 3400M Series RAID", 0},
    {0x8086, 0x3B2C, "loaded", "ctlr_SA_Intel_ICH8", "Intel 5M Series / 3400M Series RAID (shadow)", 0},
    {0x8086, 0x7111, "sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    // Any other vendor: the generic rule alone
    {0x1234, 0x5678, "sub=01", "ctlr_ATA", "Generic PCI ATA", 0},
    {0x1234, 0x5678, "loaded sub=01 fn=3", "ctlr_ATA", "Generic PCI ATA", 0},
    {0x1234, 0x5678, "sub=04", "none", "", 0},
    {0x1234, 0x5678, "class=06 sub=01", "none", "", 0},
    {0x1234, 0x5678, "class=00 sub=01", "none", "", 0},
};

// Runs the whole table in one test. Only EXPECT checks are used, so a wrong row does not stop the
// loop, and one run reports each row that disagrees.
TEST(ChoiceTable, EveryRowAnswersItsClassAndName) {
    for (const choice_case& c : cases) {
        // The checks below compare only strings and a number, so their own messages would not say
        // which chip they belong to. The trace adds the row to each failure in this pass and is
        // dropped when the pass ends.
        SCOPED_TRACE(::testing::PrintToString(c));
        // Built anew for each row, so a "loaded" or "skip" in one row cannot affect the next.
        facts f = make_facts(c.vendor, c.device, c.facts);
        // The last two arguments are both bool, so the compiler would not notice if they were
        // swapped: EMM386's absence comes first, the hiding of Promise functions second.
        controller_choice got = choose_controller(f.record, f.absent, f.skip);
        // Compares characters, not pointers, so the table can spell the class key as plain text. A
        // function that gets no controller must also have a name here, "none".
        EXPECT_STREQ(controller_class_name(got.cls), c.cls);
        // EXPECT_STREQ treats a null pointer and "" as different, and a null must not reach the
        // table's comparison as such. Mapping null to "" lets the "none" rows accept either form
        // of a missing name.
        EXPECT_STREQ(got.name ? got.name : "", c.name);
        EXPECT_EQ(got.ahci_quirks, c.quirks);
    }
}

// The rows that change state besides, or instead of, naming a class.
struct effect_case {
    u16 vendor;
    u16 device;
    // Same words as in choice_case. Here they separate rows that ask for a change from those that
    // do not: 105A:4D69 stands once with "skip sub=01" and once with "sub=01".
    const char* facts;
    // Expected for vendor 105A when "skip" is given, whatever the device: 9999 with subclass 04h
    // asks for it just as 4D69 does. The same word with vendor 1234 must not.
    bool clear_class_code;
    // Expected for 10DE:07F0 and 10DE:056C. The second row has class and subclass 00h, so the
    // request must not depend on the function looking like an IDE controller.
    bool set_softrst;
};

// Both flags are checked in each row, so the test guards against a request too many as well as one
// missing. Rows such as 10DE:07F4 "loaded" and 1166:0242 "fn=1 sub=01" get a special answer in the
// choice table and must still ask for nothing here.
TEST(ChoiceEffects, OnlyTheirRowsAskForThem) {
    const effect_case effects[] = {
        {0x105A, 0x4D69, "skip sub=01", true, false},
        {0x105A, 0x9999, "skip sub=04", true, false},
        {0x105A, 0x4D69, "sub=01", false, false},
        {0x10DE, 0x07F0, "sub=01", false, true},
        {0x10DE, 0x056C, "class=00 sub=00", false, true},
        {0x10DE, 0x0035, "sub=01", false, false},
        {0x10DE, 0x07F4, "loaded", false, false},
        {0x1166, 0x0242, "fn=1 sub=01", false, false},
        {0x1234, 0x5678, "skip sub=01", false, false},
    };
    for (const effect_case& e : effects) {
        facts f = make_facts(e.vendor, e.device, e.facts);
        controller_choice got = choose_controller(f.record, f.absent, f.skip);
        // There is no scoped trace in this loop, so the row is added to the message itself, in the
        // form "105a:4d69 skip sub=01". Each check has its own message stream, which is why
        // std::hex is repeated in the next one.
        EXPECT_EQ(got.clear_class_code, e.clear_class_code) << std::hex << e.vendor << ":" << e.device << " " << e.facts;
        EXPECT_EQ(got.set_softrst, e.set_softrst) << std::hex << e.vendor << ":" << e.device << " " << e.facts;
    }
}

}  // namespace
