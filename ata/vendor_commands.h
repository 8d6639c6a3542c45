// Opcodes and subcommands of the maker's vendor command set.
#pragma once

#include "hw/types.h"

constexpr u8 VK_CMD_WRITE_9A = 0x9A;
constexpr u8 VK_CMD_WRITE_AA = 0xAA;
constexpr u8 VK_CMD_READ_AB = 0xAB;
constexpr u8 VK_CMD_IDENTITY_C0 = 0xC0;
constexpr u8 VK_CMD_IDENTITY_C1 = 0xC1;  // also the keyed vendor read
constexpr u8 VK_CMD_READ_CF = 0xCF;
constexpr u8 VK_CMD_COMMAND_55 = 0x55;
constexpr u8 VK_CMD_MODE_F7 = 0xF7;
constexpr u8 VK_CMD_READ_FA = 0xFA;
constexpr u8 VK_CMD_WRITE_FB = 0xFB;
constexpr u8 VK_CMD_TRANSFER_8E = 0x8E;
constexpr u8 VK_TRANSFER_8E_WRITE = 0xED;
constexpr u8 VK_TRANSFER_8E_READ = 0xEC;

// The serial console: entering and leaving it, fetching one byte.
constexpr u8 VK_CMD_TFSL_ENTER = 0xFE;
constexpr u8 VK_CMD_TFSL_FETCH = 0xFF;

// Standard commands that only the maker's drives are sent.
constexpr u8 ATA_CMD_TRUSTED_SEND = 0x5E;
constexpr u8 ATA_CMD_TRUSTED_RECEIVE = 0x5C;
constexpr u8 TRUSTED_PROTOCOL_VENDOR = 0xFF;
constexpr u8 SMART_WRITE_LOG = 0xD6;
constexpr u8 SMART_VENDOR_E0 = 0xE0;
constexpr u8 SMART_LOG_VENDOR_E0 = 0xE0;  // the log that the clear sector goes to
