// Task-file and bus-master register names of the IDE controller, as the ATA
// standard and SFF-8038i name them, and the register numbering through which
// every controller class is reached by the drive objects.
#pragma once

#include "hw/types.h"

// Register numbers accepted by every controller's read_register and
// write_register.
namespace ata_register {
constexpr unsigned data = 0;
constexpr unsigned features = 1;  // error on read
constexpr unsigned error = 1;
constexpr unsigned count = 2;
constexpr unsigned lba_low = 3;
constexpr unsigned lba_mid = 4;
constexpr unsigned lba_high = 5;
constexpr unsigned device = 6;
constexpr unsigned command = 7;  // status on read
constexpr unsigned status = 7;
constexpr unsigned control_block = 516;          // 516 + n: control block register n
constexpr unsigned device_control = 518;         // alternate status on read
constexpr unsigned alternate_status = 518;
}  // namespace ata_register

// Status register.
constexpr u8 ATA_SR_BSY = 0x80;
constexpr u8 ATA_SR_DRQ = 0x08;
constexpr u8 ATA_SR_ERR = 0x01;
constexpr u8 ATA_SR_NONE = 0xFF;  // nothing answers on the channel

// Device control register.
constexpr u8 ATA_DC_HOB = 0x80;   // read the previous bytes of the 48-bit registers
constexpr u8 ATA_DC_SRST = 0x04;
constexpr u8 ATA_DC_NIEN = 0x02;

// Device register values of selection and of the signature probe.
constexpr u8 ATA_SEL_MASTER = 0xA0;
constexpr u8 ATA_SEL_SLAVE = 0xB0;
constexpr u8 ATA_PROBE_MASTER = 0xAA;
constexpr u8 ATA_PROBE_SLAVE = 0xBA;

// Signatures left in LBA mid / LBA high by a reset.
constexpr u8 ATA_SIG_PACKET_MID = 0x14;
constexpr u8 ATA_SIG_PACKET_HIGH = 0xEB;
constexpr u8 ATA_SIG_ATA_MID = 0x00;
constexpr u8 ATA_SIG_ATA_HIGH = 0x00;

// SET FEATURES subcommand of the spin-up at discovery.
constexpr u8 SETFEATURES_SPIN_UP = 0x07;

// SFF-8038i bus-master registers, relative to the channel's bus-master base.
constexpr u16 BM_COMMAND = 0;
constexpr u16 BM_STATUS = 2;
constexpr u16 BM_PRD_ADDRESS = 4;
constexpr u8 BM_CMD_START = 0x01;
constexpr u8 BM_CMD_READ = 0x08;  // the engine writes to memory
constexpr u8 BM_STATUS_ACTIVE = 0x01;
constexpr u8 BM_STATUS_ERROR = 0x02;
constexpr u8 BM_STATUS_IRQ = 0x04;
constexpr u8 BM_STATUS_DMA_CAPABLE = 0x60;  // drive 0 and drive 1

// Physical region descriptor of the bus master's table.
struct prd_entry {
    u32 address;
    u16 count;  // 0 = 65536
    u16 flags;
};
static_assert(sizeof(prd_entry) == 8, "a PRD entry is 8 bytes");
constexpr u16 PRD_END_OF_TABLE = 0x8000;
constexpr u32 PRD_BOUNDARY = 0x10000;  // neither a region nor the table may cross it
