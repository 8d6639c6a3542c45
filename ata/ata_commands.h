// Command opcodes, subcommand codes and device register bits of the ATA
// command set, under the standard's names.
#pragma once

#include "hw/types.h"

// Command register opcodes.
constexpr u8 ATA_CMD_NOP = 0x00;
constexpr u8 ATA_CMD_DEVICE_RESET = 0x08;
constexpr u8 ATA_CMD_READ_SECTORS = 0x20;
constexpr u8 ATA_CMD_READ_SECTORS_NORETRY = 0x21;
constexpr u8 ATA_CMD_READ_LONG = 0x22;
constexpr u8 ATA_CMD_READ_LONG_NORETRY = 0x23;
constexpr u8 ATA_CMD_READ_SECTORS_EXT = 0x24;
constexpr u8 ATA_CMD_READ_DMA_EXT = 0x25;
constexpr u8 ATA_CMD_READ_NATIVE_MAX_ADDRESS_EXT = 0x27;
constexpr u8 ATA_CMD_READ_LOG_EXT = 0x2F;
constexpr u8 ATA_CMD_WRITE_SECTORS = 0x30;
constexpr u8 ATA_CMD_WRITE_SECTORS_NORETRY = 0x31;
constexpr u8 ATA_CMD_WRITE_LONG = 0x32;
constexpr u8 ATA_CMD_WRITE_LONG_NORETRY = 0x33;
constexpr u8 ATA_CMD_WRITE_SECTORS_EXT = 0x34;
constexpr u8 ATA_CMD_WRITE_DMA_EXT = 0x35;
constexpr u8 ATA_CMD_SET_MAX_ADDRESS_EXT = 0x37;
constexpr u8 ATA_CMD_READ_VERIFY_SECTORS = 0x40;
constexpr u8 ATA_CMD_READ_VERIFY_SECTORS_NORETRY = 0x41;
constexpr u8 ATA_CMD_READ_VERIFY_SECTORS_EXT = 0x42;
constexpr u8 ATA_CMD_WRITE_UNCORRECTABLE_EXT = 0x45;
constexpr u8 ATA_CMD_SEEK = 0x70;
constexpr u8 ATA_CMD_EXECUTE_DEVICE_DIAGNOSTIC = 0x90;
constexpr u8 ATA_CMD_DOWNLOAD_MICROCODE = 0x92;
constexpr u8 ATA_CMD_IDENTIFY_PACKET_DEVICE = 0xA1;
constexpr u8 ATA_CMD_SMART = 0xB0;
constexpr u8 ATA_CMD_DEVICE_CONFIGURATION = 0xB1;
constexpr u8 ATA_CMD_READ_MULTIPLE = 0xC4;
constexpr u8 ATA_CMD_WRITE_MULTIPLE = 0xC5;
constexpr u8 ATA_CMD_SET_MULTIPLE_MODE = 0xC6;
constexpr u8 ATA_CMD_READ_DMA = 0xC8;
constexpr u8 ATA_CMD_READ_DMA_NORETRY = 0xC9;
constexpr u8 ATA_CMD_WRITE_DMA = 0xCA;
constexpr u8 ATA_CMD_WRITE_DMA_NORETRY = 0xCB;
constexpr u8 ATA_CMD_STANDBY_IMMEDIATE = 0xE0;
constexpr u8 ATA_CMD_IDLE = 0xE3;
constexpr u8 ATA_CMD_IDENTIFY_DEVICE = 0xEC;
constexpr u8 ATA_CMD_SET_FEATURES = 0xEF;
constexpr u8 ATA_CMD_SECURITY_ERASE_PREPARE = 0xF3;
constexpr u8 ATA_CMD_VENDOR_SECTOR_WRITE = 0xF7;  // the maker's vendor-specific opcode
constexpr u8 ATA_CMD_READ_NATIVE_MAX_ADDRESS = 0xF8;
constexpr u8 ATA_CMD_SET_MAX_ADDRESS = 0xF9;

// SET FEATURES subcommands (features register).
constexpr u8 SETFEATURES_XFER = 0x03;
constexpr u8 SETFEATURES_AAM_ON = 0x42;
constexpr u8 SETFEATURES_AAM_OFF = 0xC2;

// Transfer mode values of SETFEATURES_XFER (count register): the mode number
// is added to the base of its class.
constexpr u8 XFER_PIO_BASE = 0x08;
constexpr u8 XFER_MWDMA_BASE = 0x20;
constexpr u8 XFER_UDMA_BASE = 0x40;

// DOWNLOAD MICROCODE subcommands (features register).
constexpr u8 DOWNLOAD_MICROCODE_TEMPORARY = 0x01;
constexpr u8 DOWNLOAD_MICROCODE_SAVE = 0x07;

// SMART subcommands (features register) and the signature in LBA mid/high.
constexpr u8 SMART_READ_DATA = 0xD0;
constexpr u8 SMART_READ_THRESHOLDS = 0xD1;
constexpr u8 SMART_EXECUTE_OFFLINE = 0xD4;
constexpr u8 SMART_READ_LOG = 0xD5;
constexpr u8 SMART_WRITE_THRESHOLDS = 0xD7;
constexpr u8 SMART_ENABLE_OPERATIONS = 0xD8;
constexpr u8 SMART_DISABLE_OPERATIONS = 0xD9;
constexpr u8 SMART_RETURN_STATUS = 0xDA;
constexpr u8 SMART_LBA_MID_SIGNATURE = 0x4F;
constexpr u8 SMART_LBA_HIGH_SIGNATURE = 0xC2;

// DEVICE CONFIGURATION subcommands (features register).
constexpr u8 DCO_RESTORE = 0xC0;
constexpr u8 DCO_FREEZE_LOCK = 0xC1;
constexpr u8 DCO_IDENTIFY = 0xC2;
constexpr u8 DCO_SET = 0xC3;

// Device register bits.  Bits 7 and 5 are the obsolete ones that are always
// written set.
constexpr u8 ATA_DEV_OBS = 0xA0;
constexpr u8 ATA_DEV_LBA = 0x40;
constexpr u8 ATA_DEV_DEV = 0x10;  // slave select
constexpr u8 ATA_DEV_HEAD_MASK = 0x0F;
