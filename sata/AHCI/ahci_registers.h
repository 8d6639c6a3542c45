// Register offsets and bits of the AHCI host bus adapter (Serial ATA AHCI
// 1.3) and the received-FIS and command-list layouts the driver uses.
#pragma once

#include "hw/types.h"

namespace ahci_reg {
// Generic host control.
constexpr u32 CAP = 0x00, GHC = 0x04, IS = 0x08, PI = 0x0C;
constexpr u32 CAP_SSS = 1u << 27;
constexpr u32 GHC_HR = 1u << 0, GHC_IE = 1u << 1, GHC_AE = 1u << 31;

// Port registers, from the port's base.
constexpr u32 PxCLB = 0x00, PxCLBU = 0x04, PxFB = 0x08, PxFBU = 0x0C, PxIS = 0x10, PxIE = 0x14, PxCMD = 0x18,
              PxTFD = 0x20, PxSIG = 0x24, PxSSTS = 0x28, PxSCTL = 0x2C, PxSERR = 0x30, PxCI = 0x38;
constexpr u32 PxIS_DHRS = 1u << 0, PxIS_PSS = 1u << 1, PxIS_DPS = 1u << 5, PxIS_TFES = 1u << 30;
constexpr u32 PxIE_DHRE = 1u << 0, PxIE_SDBE = 1u << 3, PxIE_DPE = 1u << 5, PxIE_IFE = 1u << 27,
              PxIE_TFEE = 1u << 30;
constexpr u32 PxCMD_ST = 1u << 0, PxCMD_SUD = 1u << 1, PxCMD_FRE = 1u << 4, PxCMD_FR = 1u << 14,
              PxCMD_CR = 1u << 15;
constexpr u32 PxSCTL_DET_MASK = 0x00F, PxSCTL_IPM_MASK = 0xF00, PxSCTL_IPM_NONE = 0x300;
constexpr u32 PxSSTS_DET_MASK = 0x00F;

// Received-FIS area.
constexpr u32 RFIS_BYTES = 256, RFIS_ALIGN = 256;
constexpr u32 RFIS_PIO_STATUS = 0x22;
constexpr u32 RFIS_D2H_STATUS = 0x42, RFIS_D2H_ERROR = 0x43, RFIS_D2H_LBA_LOW = 0x44, RFIS_D2H_LBA_MID = 0x45,
              RFIS_D2H_LBA_HIGH = 0x46, RFIS_D2H_DEVICE = 0x47, RFIS_D2H_LBA_LOW_EXP = 0x48,
              RFIS_D2H_LBA_MID_EXP = 0x49, RFIS_D2H_LBA_HIGH_EXP = 0x4A, RFIS_D2H_COUNT = 0x4C,
              RFIS_D2H_COUNT_EXP = 0x4D;

// Command list, command header 0 and the command table of slot 0.
constexpr u32 COMMAND_LIST_BYTES = 1024, COMMAND_LIST_ALIGN = 1024;
constexpr u32 COMMAND_TABLE_BYTES = 288, COMMAND_TABLE_ALIGN = 512;  // 512: never across a page
constexpr u32 HEADER_CFL_H2D = 5, HEADER_W = 1u << 6, HEADER_R = 1u << 8, HEADER_C = 1u << 10;
constexpr u32 HEADER_PRDTL_SHIFT = 16;
constexpr u32 HEADER_PRDBC = 4, HEADER_CTBA = 8, HEADER_CTBAU = 12;
constexpr u32 TABLE_PRDT = 0x80, PRD_BYTES = 16, PRD_DBC_MASK = 0x3FFFFF, PRD_I = 1u << 31;

// Register Host-to-Device FIS.
constexpr u8 FIS_REG_H2D = 0x27, FIS_H2D_C = 0x80, FIS_CONTROL_SRST = 0x04;
constexpr u32 FIS_H2D_BYTES = 20, FIS_CONTROL = 15;

// Emulated task-file values.
constexpr u8 TFD_NO_DEVICE_STATUS = 0x7F;   // what a port without a device shows
constexpr u8 STATUS_DATA_READY = 0x58;      // DRDY, DSC, DRQ: a block may be moved
constexpr u8 ERROR_ABRT = 0x04;
}  // namespace ahci_reg
