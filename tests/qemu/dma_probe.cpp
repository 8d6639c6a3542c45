// A guest program of the QEMU level: one bus-master READ DMA through the
// driver from the plain disk (primary slave), whose sectors 40 and 41 the
// level filled with a known pattern.  It shows that the DOS blocks' low
// memory is RAM the bus master reaches, that bus mastering left off by the
// BIOS is turned on for the transfer and put back, and that the polled wait
// ends without the engine's interrupt bit.
#include <cstdio>
#include <vector>

#include "ata/dev_ATA.h"
#include "ctlr/controller_factory.h"
#include "ctlr/ctlr_ATA.h"
#include "hw/pci.h"
#include "platform/hardware/run.h"
#include "platform/platform.h"

namespace {

constexpr u32 first_lba = 40;
constexpr unsigned sectors = 2;

// The pattern the level writes: byte i of the run is (i * 7 + i / 512) & 0xFF.
u8 pattern_byte(u32 i) { return static_cast<u8>((i * 7 + i / 512) & 0xFF); }

u16 pci_command(const pci_record& r) {
    platform::outl(pci::config_address_port, r.config_address + 4);
    u16 v = platform::inw(pci::config_data_port);
    platform::outl(pci::config_address_port, 0);
    return v;
}

int probe(int, char**) {
    ctlr_list list = detect_controllers(nullptr, 0);
    int result = 1;
    pci_record used;
    bool found = false;
    for (ctlr** c = list; c && *c && result; ++c) {
        ctlr_ATA* ide = (*c)->as_ctlr_ATA();
        if (!ide) continue;
        pci_record record;
        ide->copy_pci_record(&record);
        ide->probe_devices(false, 0, nullptr);
        dev_ATA* slave = nullptr;
        for (int i = 0; i < ide->get_device_count(); ++i) {
            dev_ATA* d = ide->get_devices()[i]->as_dev_ATA();
            if (d && d->port() == 0 && d->is_slave()) slave = d;
        }
        if (!slave) continue;
        platform::print("PCI command before %04X\n", pci_command(record));
        std::vector<u16> in(sectors * 256);
        command_block b;
        slave->build_read_dma_lba(b, in.data(), sectors, first_lba, false);
        timer_mark mark;
        ide->get_timer()->start(mark);
        while (b.is_pending() && ide->get_timer()->elapsed_s(mark) < 10) slave->service(b);
        platform::print("PCI command during %04X\n", pci_command(record));
        u32 wrong = 0;
        const u8* bytes = reinterpret_cast<const u8*>(in.data());
        for (u32 i = 0; i < sectors * 512; ++i)
            if (bytes[i] != pattern_byte(i)) ++wrong;
        platform::print("READ DMA state %d status %02X, %u bytes differ\n", static_cast<int>(b.state), b.status, wrong);
        result = (b.state == command_state::complete && !(b.status & 0x01) && wrong == 0) ? 0 : 1;
        used = record;
        found = true;
    }
    release_controller_list(list);
    if (found) platform::print("PCI command after %04X\n", pci_command(used));
    return result;
}

}  // namespace

int main(int argc, char** argv) { return hardware::run(argc, argv, probe); }
