// Register offsets, bits and command codes of the ATA task-file interface,
// as the ATA/ATAPI standards name them, for the device side of the bus.
#pragma once

#include "sim/types.h"

namespace sim::ata {

// Command block registers (offsets from the command base).
constexpr int REG_DATA = 0;
constexpr int REG_ERROR = 1;     // read
constexpr int REG_FEATURES = 1;  // write
constexpr int REG_COUNT = 2;
constexpr int REG_LBA_LOW = 3;
constexpr int REG_LBA_MID = 4;
constexpr int REG_LBA_HIGH = 5;
constexpr int REG_DEVICE = 6;
constexpr int REG_STATUS = 7;    // read
constexpr int REG_COMMAND = 7;   // write
// Control block: device control (write) / alternate status (read) at +2.
constexpr int CONTROL_OFFSET = 2;

// Status register.
constexpr u8 SR_BSY = 0x80;
constexpr u8 SR_DRDY = 0x40;
constexpr u8 SR_DF = 0x20;
constexpr u8 SR_DSC = 0x10;
constexpr u8 SR_DRQ = 0x08;
constexpr u8 SR_ERR = 0x01;
// What a drive shows when the link to it is lost.
constexpr u8 STATUS_LINK_LOST = 0x7F;

// Error register.
constexpr u8 ER_ICRC = 0x80;
constexpr u8 ER_UNC = 0x40;
constexpr u8 ER_IDNF = 0x10;
constexpr u8 ER_ABRT = 0x04;
// Diagnostic codes left in the error register by a reset or EXECUTE DEVICE DIAGNOSTIC.
constexpr u8 DIAG_PASSED = 0x01;
constexpr u8 DIAG_DEVICE0_FAILED = 0x00;
constexpr u8 DIAG_DEVICE1_FAILED = 0x80;  // or-ed into device 0's code

// Device register.
constexpr u8 DEV_LBA = 0x40;
constexpr u8 DEV_DEV = 0x10;

// Device control register.
constexpr u8 CTL_HOB = 0x80;
constexpr u8 CTL_SRST = 0x04;
constexpr u8 CTL_NIEN = 0x02;

// Commands.
constexpr u8 CMD_NOP = 0x00;
constexpr u8 CMD_DEVICE_RESET = 0x08;
constexpr u8 CMD_READ_SECTORS = 0x20;
constexpr u8 CMD_READ_SECTORS_NR = 0x21;
constexpr u8 CMD_READ_LONG = 0x22;
constexpr u8 CMD_READ_LONG_NR = 0x23;
constexpr u8 CMD_READ_SECTORS_EXT = 0x24;
constexpr u8 CMD_READ_DMA_EXT = 0x25;
constexpr u8 CMD_READ_NATIVE_MAX_EXT = 0x27;
constexpr u8 CMD_READ_MULTIPLE_EXT = 0x29;
constexpr u8 CMD_WRITE_SECTORS = 0x30;
constexpr u8 CMD_WRITE_SECTORS_NR = 0x31;
constexpr u8 CMD_WRITE_LONG = 0x32;
constexpr u8 CMD_WRITE_LONG_NR = 0x33;
constexpr u8 CMD_WRITE_SECTORS_EXT = 0x34;
constexpr u8 CMD_WRITE_DMA_EXT = 0x35;
constexpr u8 CMD_WRITE_MULTIPLE_EXT = 0x39;
constexpr u8 CMD_READ_VERIFY = 0x40;
constexpr u8 CMD_READ_VERIFY_NR = 0x41;
constexpr u8 CMD_READ_VERIFY_EXT = 0x42;
constexpr u8 CMD_SEEK = 0x70;
constexpr u8 CMD_EXECUTE_DEVICE_DIAGNOSTIC = 0x90;
constexpr u8 CMD_INITIALIZE_DEVICE_PARAMETERS = 0x91;
constexpr u8 CMD_DOWNLOAD_MICROCODE = 0x92;
constexpr u8 CMD_PACKET = 0xA0;
constexpr u8 CMD_IDENTIFY_PACKET_DEVICE = 0xA1;
constexpr u8 CMD_SMART = 0xB0;
constexpr u8 CMD_READ_MULTIPLE = 0xC4;
constexpr u8 CMD_WRITE_MULTIPLE = 0xC5;
constexpr u8 CMD_SET_MULTIPLE_MODE = 0xC6;
constexpr u8 CMD_READ_DMA = 0xC8;
constexpr u8 CMD_READ_DMA_NR = 0xC9;
constexpr u8 CMD_WRITE_DMA = 0xCA;
constexpr u8 CMD_WRITE_DMA_NR = 0xCB;
constexpr u8 CMD_STANDBY_IMMEDIATE = 0xE0;
constexpr u8 CMD_IDLE_IMMEDIATE = 0xE1;
constexpr u8 CMD_STANDBY = 0xE2;
constexpr u8 CMD_IDLE = 0xE3;
constexpr u8 CMD_CHECK_POWER_MODE = 0xE5;
constexpr u8 CMD_FLUSH_CACHE = 0xE7;
constexpr u8 CMD_FLUSH_CACHE_EXT = 0xEA;
constexpr u8 CMD_IDENTIFY_DEVICE = 0xEC;
constexpr u8 CMD_SET_FEATURES = 0xEF;
constexpr u8 CMD_READ_NATIVE_MAX = 0xF8;

// SET FEATURES subcommands (features register).
constexpr u8 SF_ENABLE_WRITE_CACHE = 0x02;
constexpr u8 SF_SET_TRANSFER_MODE = 0x03;
constexpr u8 SF_SPIN_UP = 0x07;
constexpr u8 SF_DISABLE_READ_LOOK_AHEAD = 0x55;
constexpr u8 SF_DISABLE_REVERTING = 0x66;
constexpr u8 SF_DISABLE_WRITE_CACHE = 0x82;
constexpr u8 SF_ENABLE_READ_LOOK_AHEAD = 0xAA;
constexpr u8 SF_ENABLE_REVERTING = 0xCC;

// SMART subcommands (features register) and the key in LBA mid / high.
constexpr u8 SMART_READ_DATA = 0xD0;
constexpr u8 SMART_READ_THRESHOLDS = 0xD1;
constexpr u8 SMART_AUTOSAVE = 0xD2;
constexpr u8 SMART_EXECUTE_OFFLINE = 0xD4;
constexpr u8 SMART_READ_LOG = 0xD5;
constexpr u8 SMART_WRITE_LOG = 0xD6;
constexpr u8 SMART_ENABLE = 0xD8;
constexpr u8 SMART_DISABLE = 0xD9;
constexpr u8 SMART_RETURN_STATUS = 0xDA;
constexpr u8 SMART_KEY_MID = 0x4F;
constexpr u8 SMART_KEY_HIGH = 0xC2;
constexpr u8 SMART_EXCEEDED_MID = 0xF4;
constexpr u8 SMART_EXCEEDED_HIGH = 0x2C;

// DOWNLOAD MICROCODE subcommands.
constexpr u8 DM_TEMPORARY = 0x01;
constexpr u8 DM_SAVE = 0x07;

// Signatures (sector count, LBA low, LBA mid, LBA high) after a reset.
constexpr u8 SIG_COUNT = 0x01, SIG_LBA_LOW = 0x01;
constexpr u8 SIG_ATA_MID = 0x00, SIG_ATA_HIGH = 0x00;
constexpr u8 SIG_PACKET_MID = 0x14, SIG_PACKET_HIGH = 0xEB;

constexpr unsigned SECTOR_BYTES = 512;

}  // namespace sim::ata
