// Read-modify-write of a chip's own PCI configuration registers, as the IDE
// chip classes make them at start and in their interrupt acknowledgement:
// configuration mechanism #1 straight at the ports (the dword's address to
// 0CF8h, the data at 0CFCh plus the byte's lane), and 0 back to 0CF8h at
// the end.
#pragma once

#include "hw/pci.h"
#include "hw/types.h"

namespace chip_config {

// The byte at offset := byte AND keep; answers the byte as it was read.
u8 and_byte(const pci_record& record, u32 offset, u8 keep);
// The dword at offset (a multiple of 4) := dword AND keep; answers the dword read.
u32 and_dword(const pci_record& record, u32 offset, u32 keep);

}  // namespace chip_config
