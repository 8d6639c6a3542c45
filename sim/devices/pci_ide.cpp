/*
 * Builds an IDE controller from a JSON description and keeps its port mappings and interrupt lines
 * in step with a PCI function's configuration space. The constructor wires two channels, their bus
 * masters and the chip together, then maps them for the first time. After that a configuration
 * write passes through the log, the chip, remap() and update_irqs() in that order, while a
 * channel's interrupt change goes to the chip and update_irqs(). Mode and line are read afresh
 * from configuration space, so levels_ and the bm_ mapping fields record what was last driven or
 * mapped.
 */
#include "sim/devices/pci_ide.h"

#include <nlohmann/json.hpp>

#include "sim/devices/ata_disk.h"
#include "sim/devices/atapi_device.h"
#include "sim/devices/drive_registry.h"
#include "sim/devices/registry.h"
#include "sim/description.h"

namespace sim {

using nlohmann::json;

namespace {

// Finds the model for a configuration space on behalf of pci_ide::of. The destructor erases the
// entry that the constructor adds; the pointers are not owning.
std::map<pci_function*, pci_ide*>& owners() {
    static std::map<pci_function*, pci_ide*> m;
    return m;
}

struct fixed_channel {
    u16 command_base, control_base;
    int irq;
};
// The control bases are the starts of four-byte blocks, the same form as a BAR1 or BAR3 address,
// so remap() can pass either kind to the channel. The device control register sits at offset 2,
// for example 0x3F4 + 2 = 0x3F6.
constexpr fixed_channel compatibility[2] = {{0x1F0, 0x3F4, 14}, {0x170, 0x374, 15}};
constexpr const char* channel_names[2] = {"primary", "secondary"};
constexpr const char* position_names[2] = {"master", "slave"};

std::unique_ptr<ata_device> make_drive(machine& m, const std::string& name, const json& d) {
    std::string model = d.value("model", std::string("ata_disk"));
    const drive_factory* f = find_drive_model(model);
    if (!f) throw stop("unknown drive model \"" + model + "\"");
    return (*f)(m, name, d);
}

ide_layout parse_layout(const json& d) {
    std::string l = d.value("layout", std::string("two_channels"));
    if (l == "two_channels") return ide_layout::two_channels;
    if (l == "primary_only") return ide_layout::primary_only;
    if (l == "secondary_only") return ide_layout::secondary_only;
    throw stop("unknown \"layout\" value \"" + l + "\"");
}

// A missing key gives 0. These numbers just label the logged configuration writes.
u8 address_part(const json& d, const char* key) { return d.contains(key) ? static_cast<u8>(json_number(d.at(key))) : 0; }

}  // namespace

pci_ide::pci_ide(machine& m, pci_function& f, const json& d)
    : m_(m),
      f_(f),
      bus_(address_part(d, "bus")),
      device_(address_part(d, "device")),
      function_(address_part(d, "function")),
      layout_(parse_layout(d)) {
    owners()[&f_] = this;
    // Each programmable bit opens the native bit below it for writing. A programming interface of
    // 0x8A has 0x02 and 0x08 set, so the mask is 0x05; with 0x80 the mask is 0 and both modes are
    // fixed.
    u8 pi = f_.byte(0x09);
    // Programmable channels take their mode from configuration writes.
    f_.write_mask()[0x09] = static_cast<u8>(((pi & PI_PROGRAMMABLE_0) ? PI_NATIVE_0 : 0) |
                                            ((pi & PI_PROGRAMMABLE_1) ? PI_NATIVE_1 : 0));
    const json& chans = d.contains("channels") ? d.at("channels") : json::array();
    const size_t most = layout_ == ide_layout::two_channels ? 2 : 1;
    if (chans.size() > most)
        throw stop(most == 2 ? "a PCI IDE function has two channels" : "a one-channel PCI IDE function has one channel");
    for (int ch = 0; ch < 2; ++ch) {
        channels_[ch] = std::make_unique<ide_channel>(m_, channel_names[ch]);
        bm_[ch] = std::make_unique<bus_master_channel>(m_, channel_names[ch]);
        bm_[ch]->attach(channels_[ch].get());
        // Evaluated at call time, so a later change of the Bus Master bit takes effect without any
        // rewiring.
        bm_[ch]->enabled = [this] { return (f_.word(0x04) & PCI_CMD_BUS_MASTER) != 0; };
        channels_[ch]->set_bus_master(bm_[ch].get());
        channels_[ch]->on_intrq = [this, ch] {
            // chip_ is still null while the drives below are being attached, hence the test.
            if (chip_) chip_->intrq_changed(ch, channels_[ch]->intrq());
            update_irqs();
        };
        // A one-channel function's description names only its channel.
        const size_t entry = layout_ == ide_layout::secondary_only ? static_cast<size_t>(ch) - 1 : static_cast<size_t>(ch);
        // has_channel must be tested first: with secondary_only, entry for channel 0 is 0 - 1,
        // which wraps to a huge size_t, while channel 1 gets entry 0. A skipped channel still
        // exists, just without drives, so channel() stays valid for both indexes.
        if (!has_channel(ch) || entry >= chans.size() || chans[entry].is_null()) continue;
        const json& c = chans[entry];
        std::string absent = c.value("absent_slave", std::string("device0_answers"));
        if (absent == "floating") channels_[ch]->set_absent_slave(absent_slave_mode::floating);
        else if (absent != "device0_answers") throw stop("unknown \"absent_slave\" value \"" + absent + "\"");
        u8 capable = 0;
        for (int pos = 0; pos < 2; ++pos) {
            const char* key = position_names[pos];
            if (!c.contains(key) || c.at(key).is_null()) continue;
            std::string name = std::string(channel_names[ch]) + " " + position_names[pos];
            channels_[ch]->set_drive(pos, make_drive(m_, name, c.at(key)));
            capable |= pos ? bm::ST_DRIVE1_DMA : bm::ST_DRIVE0_DMA;
        }
        bm_[ch]->write(bm::REG_STATUS, capable);  // as the BIOS leaves them
    }
    // The chip comes after the channels because it is given this object and can reach them through
    // it. The first remap() must wait until chip_ and bm_size_ are set, since it uses both.
    chip_ = make_ide_chip(*this, d.value("chip", std::string("plain")),
                          d.contains("chip_options") ? d.at("chip_options") : json::object());
    bm_size_ = chip_->bus_master_size();
    f_.on_write = [this](u32 offset, int width, u32 value) {
        m_.log_event({{"event", "pci_config_write"},
                      {"bus", bus_},
                      {"device", device_},
                      {"function", function_},
                      {"offset", offset},
                      {"lane", offset & 3},
                      {"width", width},
                      {"value", value}});
        // The chip sees the write before remap() asks it which channels are decoded.
        chip_->config_written(offset, width, value);
        remap();
    };
    remap();
}

pci_ide::~pci_ide() {
    // The outside connections go first: the write callback captures this, and a line left high
    // would stay asserted for the devices sharing it. The chip is then dropped while the channels
    // it can reach still exist.
    f_.on_write = nullptr;
    for (auto& [line, level] : levels_)
        if (level) m_.pic().drive(line, this, false);
    if (bm_mapped_) m_.ports().unmap(bm_base_, bm_size_, this);
    for (auto& c : channels_) c->unmap();
    chip_.reset();
    owners().erase(&f_);
}

pci_ide* pci_ide::of(pci_function* f) {
    auto it = owners().find(f);
    return it == owners().end() ? nullptr : it->second;
}

bool pci_ide::has_channel(int ch) const {
    switch (layout_) {
    case ide_layout::primary_only: return ch == 0;
    case ide_layout::secondary_only: return ch == 1;
    default: return true;
    }
}

bool pci_ide::native(int ch) const {
    if (layout_ != ide_layout::two_channels) return true;
    // Only an IDE-class function has compatibility mode at all.
    if (f_.byte(0x0B) != 0x01 || f_.byte(0x0A) != 0x01) return true;
    return f_.byte(0x09) & (ch ? PI_NATIVE_1 : PI_NATIVE_0);
}

// For a native channel, an Interrupt Line value of 16 or more, such as 0xFF, means no line and
// gives -1, which update_irqs() skips.
int pci_ide::irq(int ch) const {
    if (!native(ch)) return compatibility[ch & 1].irq;
    u8 line = f_.byte(0x3C);
    return line < 16 ? line : -1;
}

void pci_ide::remap() {
    bool io = f_.word(0x04) & PCI_CMD_IO;
    for (int ch = 0; ch < 2; ++ch) {
        ide_channel& c = *channels_[ch];
        if (!io || !has_channel(ch) || !chip_->channel_decoded(ch)) {
            c.unmap();
            continue;
        }
        u16 cmd, ctl;
        if (!native(ch)) {
            cmd = compatibility[ch].command_base;
            ctl = compatibility[ch].control_base;
        } else {
            u32 b0 = f_.dword(0x10 + 8u * ch), b1 = f_.dword(0x14 + 8u * ch);
            // Bit 0 marks an I/O BAR. Both BARs of the pair must be I/O and hold a nonzero
            // address, so an unassigned 0x00000001 leaves the channel unmapped, while 0xC001 gives
            // base 0xC000.
            if (!(b0 & 1) || !(b1 & 1) || !(b0 & ~3u) || !(b1 & ~3u)) {
                c.unmap();
                continue;
            }
            cmd = static_cast<u16>(b0 & ~3u);
            ctl = static_cast<u16>(b1 & ~3u);
        }
        // Configuration writes that do not move the channel leave its mapping alone.
        if (!c.mapped() || c.command_base() != cmd || c.control_base() != ctl) c.map(cmd, ctl);
    }
    u32 b4 = f_.dword(0x20);
    u16 base = static_cast<u16>(b4 & ~0xFu);
    bool want = io && (b4 & 1) && base;
    // The old block is unmapped before bm_base_ changes, because unmapping needs the base it was
    // mapped at. When BAR4 goes from 0xD001 to 0xE001, 0xD000 is unmapped first and then 0xE000 is
    // mapped.
    if (bm_mapped_ && (!want || base != bm_base_)) {
        m_.ports().unmap(bm_base_, bm_size_, this);
        bm_mapped_ = false;
    }
    if (want && !bm_mapped_) {
        bm_base_ = base;
        m_.ports().map(bm_base_, bm_size_, this);
        bm_mapped_ = true;
    }
    chip_->remap();
    update_irqs();
}

void pci_ide::update_irqs() {
    // A native channel interrupts through the function's INTx pin, which the
    // command register's Interrupt Disable bit holds off; the status
    // register's Interrupt Status bit shows the pin's state all the same.
    // Compatibility channels drive IRQ 14 and 15 directly.
    bool intx_off = f_.word(0x04) & PCI_CMD_INTX_DISABLE;
    bool intx_pending = false;
    std::map<int, bool> now;
    // Starting with the lines driven last time lets a line that is no longer used be lowered. If
    // an asserted channel moves from IRQ 14 to 11, now holds 14 low and 11 high, and both changes
    // are driven.
    for (auto& [line, level] : levels_) now[line] = false;
    for (int ch = 0; ch < 2; ++ch) {
        if (!has_channel(ch)) continue;
        bool asserted = channels_[ch]->intrq() && !(chip_ && chip_->intrq_blocked(ch));
        if (native(ch)) {
            intx_pending = intx_pending || asserted;
            if (intx_off) asserted = false;
        }
        int line = irq(ch);
        if (line < 0) continue;
        // Two native channels share one line, so their levels are ORed before it is driven once.
        now[line] = now[line] || asserted;
    }
    u8 status = f_.byte(0x06);
    f_.set_byte(0x06, intx_pending ? static_cast<u8>(status | PCI_STATUS_INTERRUPT)
                                   : static_cast<u8>(status & ~PCI_STATUS_INTERRUPT));
    for (auto& [line, level] : now) {
        bool was = levels_.count(line) && levels_[line];
        if (level != was) m_.pic().drive(line, this, level);
    }
    levels_ = now;
}

// Splits the access into bytes, lowest address first, and offers each to the chip. A byte it
// declines goes to channel off / 8, register off % 8, so base + 10 is register 2 of the second
// channel. 0xFF is the default for declined bytes past offset 15.
u32 pci_ide::port_read(u16 port, int width) {
    u32 v = 0;
    for (int i = 0; i < width; ++i) {
        u32 off = u32(port - bm_base_) + u32(i);
        u8 b = 0xFF;
        if (!chip_->bus_master_read(off, b) && off < 16) b = bm_[off / 8]->read(static_cast<int>(off % 8));
        v |= u32(b) << (8 * i);
    }
    return v;
}

// Splits the value as port_read does; bytes past offset 15 that the chip declines are dropped.
void pci_ide::port_write(u16 port, int width, u32 value) {
    for (int i = 0; i < width; ++i) {
        u32 off = u32(port - bm_base_) + u32(i);
        u8 b = static_cast<u8>(value >> (8 * i));
        if (!chip_->bus_master_write(off, b) && off < 16) bm_[off / 8]->write(static_cast<int>(off % 8), b);
    }
}

void register_ide_models() {
    register_model("pci_ide", [](machine& m, pci_function& f, const json& d) { m.add_device<pci_ide>(m, f, d); });
    register_drive_model("ata_disk", [](machine& m, const std::string& name, const json& d) {
        return std::unique_ptr<ata_device>(new ata_disk(m, name, d));
    });
    register_drive_model("atapi", [](machine& m, const std::string& name, const json& d) {
        return std::unique_ptr<ata_device>(new atapi_device(m, name, d));
    });
}

}  // namespace sim
