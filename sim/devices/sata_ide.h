// Serial-ATA chips that show their ports as the positions of a native PCI
// IDE function (models "sil311x" and "ati_sata"): port j is the position
// channel j mod 2, drive j div 2 (port 0 primary master, 1 secondary
// master, 2 primary slave, 3 secondary slave), each a drive behind a
// serial-ATA link whose status and control registers sit in the memory
// window at BAR5.
//
// "sil311x": the SiI 3112 (variant "3112", ports 0-1, a 512-byte window)
// or 3114 (variant "3114", ports 0-3, 1 KB); SControl, SStatus and SError
// of port p at 0x100, 0x104, 0x108 + 0x80 * p, ports 2-3 from 0x300.
// "ati_sata": the ATI SB600 (variant "sb600") or SB700 ("sb700"): the
// window holds the AHCI register file of the ahci model with six ports,
// ports 0-3 on the links of the IDE positions; the legacy channels float
// while GHC.AE is set; the SB700 also reaches the register file through
// the configuration index/data pair at 78h/7Ch.  "bios" is the adapter's
// BIOS preset, "hba" its options.
#pragma once

namespace sim {

// Registers "sil311x" and "ati_sata".
void register_sata_ide_models();

}  // namespace sim
