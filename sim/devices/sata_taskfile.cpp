/*
 * Models a PCI serial-ATA function whose ports are driven through task-file registers. A chip
 * preset plus overrides becomes one layout, and that layout steers decoding, so config space, I/O
 * ranges and a memory window all end in the same port objects. A port joins an ATA channel, a bus
 * master and a link; task-file accesses go to the channel and SStatus, SError and SControl to the
 * link. Config writes rebuild the mappings and recompute the interrupt line, and a port's
 * interrupt change recomputes the line too. Accesses from these paths pass through a one-entry log
 * buffer that folds repeats.
 */
#include "sim/devices/sata_taskfile.h"

#include <map>

#include "sim/description.h"
#include "sim/devices/drive_registry.h"
#include "sim/devices/registry.h"

namespace sim {

using nlohmann::json;

namespace {

// The map lives inside the function so that it is built on first use, whatever the order of static
// initialisation. The constructor enters the function, the destructor removes it, and of() looks
// it up.
std::map<pci_function*, sata_taskfile*>& owners() {
    static std::map<pci_function*, sata_taskfile*> m;
    return m;
}

constexpr u16 PCI_CMD_IO = 0x0001, PCI_CMD_MEMORY = 0x0002, PCI_CMD_BUS_MASTER = 0x0004,
              PCI_CMD_INTX_DISABLE = 0x0400;
constexpr u8 PCI_STATUS_INTERRUPT = 0x08;
constexpr u32 PCI_SUBSYSTEM_ID = 0x2E;
constexpr u16 EIGHT_PORT_SUBSYSTEM = 0x0241;
constexpr u32 SIS_SCR_CONTROL = 0x54;
constexpr u32 TF_REGISTERS = 8;   // data and registers 1-7
// One past registers 0-7, so that a single register number can name either block. It also matches
// the place of the control register in the channel, at the command base plus 8.
constexpr int TF_CONTROL = 8;     // the control block's register
constexpr u32 BM_BYTES = 8;       // one port's bus-master registers
constexpr u32 SCR_BYTES = 12;     // SStatus, SError, SControl
constexpr u32 SCR_SSTATUS = 0, SCR_SERROR = 1, SCR_SCONTROL = 2;
constexpr u8 STATUS_BSY = 0x80;
constexpr u32 DET_OFFLINE = 4;

// The chips, one row each.
const sata_taskfile_layout presets[] = {
    [] {
        // Each preset starts from the layout's default member values and sets just what differs
        // for its chip.
        sata_taskfile_layout l;
        l.chip = "via8237";
        return l;
    }(),
    [] {
        sata_taskfile_layout l;
        l.chip = "mv6081";
        return l;
    }(),
    [] {
        sata_taskfile_layout l;
        l.chip = "sis180";
        l.scr = scr_space::config;
        l.scr_offset = 0xC0;
        l.scr_stride = 0x10;
        // sis_io_decoding() tests this bit in the config dword at SIS_SCR_CONTROL; while it is
        // set, the link registers also appear behind BAR 5, scr_io_stride bytes apart.
        l.scr_io_enable = 0x04000000;
        l.scr_io_stride = 0x40;
        return l;
    }(),
    [] {
        sata_taskfile_layout l;
        l.chip = "frodo";
        l.space = tf_space::memory_bar;
        // With a stride of 4, register 7 sits at 0x1C and the control register follows at 0x20.
        l.tf_stride = 4;
        l.tf_width = 4;
        l.control_offset = 0x20;
        l.bm_offset = 0x30;
        l.bm_width = 2;
        l.scr = scr_space::port_block;
        l.scr_offset = 0x40;
        // Zero leaves the number of ports to the constructor, which picks 8 or 4 by the subsystem
        // ID.
        l.ports = 0;
        l.global_status = 0x1F80;
        l.pio_sets_bm_interrupt = false;
        return l;
    }(),
};

// Overrides replace single values of a preset already copied into `l`. The table maps key names to
// u32 members; the two keys with other types are handled by hand. A key that matches nothing
// throws, so a misspelt one cannot pass unnoticed.
void apply_overrides(sata_taskfile_layout& l, const json& o) {
    struct field {
        const char* key;
        u32 sata_taskfile_layout::*member;
    };
    static const field fields[] = {
        {"window_size", &sata_taskfile_layout::window_size}, {"port_stride", &sata_taskfile_layout::port_stride},
        {"tf_stride", &sata_taskfile_layout::tf_stride},     {"tf_width", &sata_taskfile_layout::tf_width},
        {"control_offset", &sata_taskfile_layout::control_offset},
        {"bm_offset", &sata_taskfile_layout::bm_offset},     {"bm_width", &sata_taskfile_layout::bm_width},
        {"scr_stride", &sata_taskfile_layout::scr_stride},   {"scr_offset", &sata_taskfile_layout::scr_offset},
        {"scr_io_stride", &sata_taskfile_layout::scr_io_stride}, {"ports", &sata_taskfile_layout::ports},
    };
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool known = false;
        for (const field& f : fields)
            if (it.key() == f.key) {
                l.*f.member = json_number(it.value());
                known = true;
            }
        if (it.key() == "global_status") {
            // A null gives -1, which the memory handlers take as a layout without this register.
            l.global_status = it.value().is_null() ? -1 : static_cast<int>(json_number(it.value()));
            known = true;
        } else if (it.key() == "pio_sets_bm_interrupt") {
            l.pio_sets_bm_interrupt = it.value().get<bool>();
            known = true;
        }
        if (!known) throw stop("unknown \"layout\" key \"" + it.key() + "\"");
    }
    // The checks run after the loop, so they judge the finished mix of preset and overrides. A
    // port count of 0 passes on purpose of the code below, where it means a count taken from the
    // subsystem ID.
    if (l.tf_stride != 1 && l.tf_stride != 4) throw stop("a task file's \"tf_stride\" is 1 or 4");
    if (l.tf_width != 1 && l.tf_width != 4) throw stop("a task file's \"tf_width\" is 1 or 4");
    if (l.ports > 8) throw stop("a serial-ATA task-file chip has at most 8 ports");
}

std::unique_ptr<ata_device> make_drive(machine& m, const std::string& name, const json& d) {
    std::string model = d.value("model", std::string("ata_disk"));
    const drive_factory* f = find_drive_model(model);
    if (!f) throw stop("unknown drive model \"" + model + "\"");
    return (*f)(m, name, d);
}

// Bytes [at, at + width) overlap [first, first + size).
bool overlaps(u32 at, int width, u32 first, u32 size) { return at < first + size && first < at + u32(width); }

// Gives the base of an I/O BAR, or 0 when bit 0 marks it as a memory BAR or the base is unset;
// callers treat 0 as not decoded. For example, 0xE001 gives 0xE000. The mask also keeps the result
// within the 16-bit port space.
u32 io_bar_base(const pci_function& f, u32 bar) {
    u32 v = f.dword(0x10 + 4 * bar);
    return (v & 1) ? (v & 0xFFFC) : 0;
}

}  // namespace

// The pointer leads into the static preset table and is null for an unknown chip. The constructor
// copies the row before changing it, so one function's overrides do not reach another's.
const sata_taskfile_layout* find_sata_taskfile_preset(const std::string& chip) {
    for (const sata_taskfile_layout& l : presets)
        if (l.chip == chip) return &l;
    return nullptr;
}

// --- one port

sata_taskfile_port::sata_taskfile_port(sata_taskfile& owner, machine& m, int index, const json& d)
    : owner_(owner),
      index_(index),
      link_(m, "port " + std::to_string(index), d.contains("link") ? d.at("link") : json()),
      channel_(m, "port " + std::to_string(index)),
      bm_(m, "port " + std::to_string(index)) {
    // Channel and bus master need each other, so they are tied in both directions before a drive
    // is put on the channel.
    bm_.attach(&channel_);
    bm_.pio_sets_interrupt = owner.layout().pio_sets_bm_interrupt;
    channel_.set_bus_master(&bm_);
    channel_.on_intrq = [this] { owner_.intrq_changed(); };
    link_.set_host(this);
    if (d.contains("drive") && !d.at("drive").is_null()) {
        channel_.set_drive(0, make_drive(m, "port " + std::to_string(index), d.at("drive")));
        // The port object stands at both ends of its own link, as host and as device. An empty
        // port sets no device, which is how stand_in() tells the two cases apart.
        link_.set_device(this);
        bm_.write(bm::REG_STATUS, bm::ST_DRIVE0_DMA);  // as the BIOS leaves it
    }
}

sata_taskfile_port::~sata_taskfile_port() {
    // The link and channel are members and outlive this body, so their ways back into the port and
    // its owner are cut first.
    link_.set_device(nullptr);
    link_.set_host(nullptr);
    channel_.on_intrq = nullptr;
}

// Supplies the byte for registers 1-8 while the port does not answer. A link whose low SStatus
// bits read 4 is offline and looks like an empty port even with a drive attached.
u8 sata_taskfile_port::stand_in() const {
    // The host holds BSY from the device's COMINIT until it signs on.
    if (link_.has_device() && (link_.sstatus() & 0xF) != DET_OFFLINE) return STATUS_BSY;
    return owner_.empty_status();
}

u32 sata_taskfile_port::read(int reg, int width) {
    if (!answers()) {
        u32 v = 0;
        for (int i = 0; i < width; ++i) v |= u32(reg == 0 ? 0xFF : stand_in()) << (8 * i);
        return v;
    }
    // The channel decodes port numbers of its own, so the register number is added to the
    // channel's base and not to the BAR the guest used.
    const u16 base = channel_.command_base();  // the channel is reached here, not on the port bus
    if (reg == TF_CONTROL) return channel_.port_read(static_cast<u16>(base + TF_REGISTERS), 1);
    return channel_.port_read(static_cast<u16>(base + reg), width);
}

void sata_taskfile_port::write(int reg, int width, u32 value) {
    // Writes are dropped while the port does not answer, so a command sent in that state is lost
    // and not queued.
    if (!answers()) return;
    const u16 base = channel_.command_base();
    if (reg == TF_CONTROL) channel_.port_write(static_cast<u16>(base + TF_REGISTERS), 1, value & 0xFF);
    else channel_.port_write(static_cast<u16>(base + reg), width, value);
}

// The link's two callbacks drive the channel's hardware reset with opposite values, true at
// COMRESET and false once the link is up.
void sata_taskfile_port::comreset() { channel_.hardware_reset(true); }
void sata_taskfile_port::link_up() { channel_.hardware_reset(false); }

// --- the function

sata_taskfile::sata_taskfile(machine& m, pci_function& f, const json& d) : m_(m), f_(f) {
    owners()[&f_] = this;
    std::string chip = d.value("chip", std::string());
    const sata_taskfile_layout* preset = find_sata_taskfile_preset(chip);
    if (!preset) throw stop("unknown \"chip\" value \"" + chip + "\" for a sata_taskfile function");
    layout_ = *preset;
    if (d.contains("layout")) apply_overrides(layout_, d.at("layout"));
    if (d.contains("empty_status")) {
        u32 s = json_number(d.at("empty_status"));
        // The two accepted values differ in bit 7, the BSY bit: 0x7F reads as not busy and 0xFF as
        // busy.
        if (s != 0x7F && s != 0xFF) throw stop("\"empty_status\" is 0x7F or 0xFF");
        empty_status_ = static_cast<u8>(s);
    }
    // An explicit count in the layout wins; the subsystem ID is consulted just for a count of 0.
    u32 count = layout_.ports ? layout_.ports : (f_.word(PCI_SUBSYSTEM_ID) == EIGHT_PORT_SUBSYSTEM ? 8 : 4);
    const json& list = d.contains("ports") ? d.at("ports") : json::array();
    if (list.size() > count) throw stop("more port descriptions than the chip has ports");
    for (u32 p = 0; p < count; ++p) {
        // A missing or null entry counts as an empty object, so the port still exists but has no
        // drive.
        const json& pd = p < list.size() && !list[p].is_null() ? list[p] : json::object();
        ports_.push_back(std::make_unique<sata_taskfile_port>(*this, m_, static_cast<int>(p), pd));
    }
    // Links are powered on in a second loop, when `ports_` is complete, because an interrupt
    // change during power-on would lead to update_intx(), which walks all the ports. A configured
    // SControl value is written after power-on, through the same link call a guest write uses.
    for (size_t p = 0; p < ports_.size(); ++p) {
        ports_[p]->link().power_on();
        const json& pd = p < list.size() && !list[p].is_null() ? list[p] : json::object();
        if (pd.contains("scontrol")) ports_[p]->link().write_scontrol(json_number(pd.at("scontrol")));
    }
    f_.on_read = [this](u32 offset, int width) { config_read(offset, width); };
    f_.on_write = [this](u32 offset, int width, u32 value) { config_write(offset, width, value); };
    // The initial mappings and line level come from whatever config space already holds, so no
    // config write is needed to bring them up.
    remap();
    update_intx();
}

sata_taskfile::~sata_taskfile() {
    // The held log entry is written out first, then the config hooks go, the interrupt line is
    // released and the mappings are removed. The ports are destroyed after that, when no decoded
    // access can lead to them.
    flush_log();
    f_.on_read = nullptr;
    f_.on_write = nullptr;
    if (level_ && line_ >= 0) m_.pic().drive(line_, this, false);
    unmap_all();
    ports_.clear();
    owners().erase(&f_);
}

// Null means that the function has no such model registered.
sata_taskfile* sata_taskfile::of(pci_function* f) {
    auto it = owners().find(f);
    return it == owners().end() ? nullptr : it->second;
}

// Bit p stands for port p, so interrupts on ports 0 and 2 give 0x5. update_intx() uses the same
// value as its pending test, so the register and the line agree.
u32 sata_taskfile::global_status() const {
    u32 v = 0;
    for (size_t p = 0; p < ports_.size(); ++p)
        if (ports_[p]->channel().intrq()) v |= 1u << p;
    return v;
}

// A layout with an enable mask of 0 has no such alias. The config dword is read afresh on each
// call, so remap() sees a guest's change as soon as config_write() runs.
bool sata_taskfile::sis_io_decoding() const {
    return layout_.scr == scr_space::config && layout_.scr_io_enable &&
           (f_.dword(SIS_SCR_CONTROL) & layout_.scr_io_enable);
}

// --- decoding

void sata_taskfile::unmap_all() {
    // The ranges are taken from the record made at mapping time, because the BARs may already hold
    // new values when remap() calls this.
    for (const io_range& r : io_mapped_) m_.ports().unmap(r.base, r.size, this);
    io_mapped_.clear();
    if (window_mapped_) m_.memory().unmap_device(this);
    window_mapped_ = false;
}

// Everything is dropped and mapped again from the current command register and BARs, so calling it
// without a change is harmless to the result.
void sata_taskfile::remap() {
    unmap_all();
    const u16 command = f_.word(0x04);
    if (layout_.space == tf_space::memory_bar) {
        u32 bar = f_.dword(0x10 + 4 * layout_.window_bar);
        window_base_ = bar & ~0xFu;
        // A base of 0 counts as unassigned and a BAR with bit 0 set is an I/O BAR; neither is
        // mapped.
        if ((command & PCI_CMD_MEMORY) && !(bar & 1) && window_base_) {
            m_.memory().map_device(window_base_, layout_.window_size, this);
            window_mapped_ = true;
        }
        // A memory layout maps no I/O ranges, even when I/O decoding is enabled.
        return;
    }
    if (!(command & PCI_CMD_IO)) return;
    auto add = [this](u32 base, u32 size) {
        if (!base) return;
        m_.ports().map(static_cast<u16>(base), size, this);
        io_mapped_.push_back({static_cast<u16>(base), size});
    };
    // Port p uses BAR 2p for its command block and BAR 2p + 1 for control, so port 1 has BARs 2
    // and 3. BAR 4 is the bus master's, which is why only two ports have a task file in I/O space.
    // Both BARs of a pair must be set.
    for (size_t p = 0; p < ports_.size() && p < 2; ++p) {
        u32 cmd = io_bar_base(f_, 2 * static_cast<u32>(p)), ctl = io_bar_base(f_, 2 * static_cast<u32>(p) + 1);
        if (!cmd || !ctl) continue;  // a base of 0 is no port at all
        add(cmd, TF_REGISTERS * layout_.tf_stride);
        add(ctl + layout_.control_offset, layout_.tf_width);
    }
    // One range holds the registers of two ports, 8 bytes each.
    if (u32 bm_base = io_bar_base(f_, 4)) add(bm_base + layout_.bm_offset, BM_BYTES * 2);
    if (layout_.scr == scr_space::io_bar) {
        if (u32 scr = io_bar_base(f_, layout_.scr_bar))
            add(scr + layout_.scr_offset, layout_.scr_stride * static_cast<u32>(ports_.size()));
    } else if (sis_io_decoding()) {
        if (u32 scr = io_bar_base(f_, 5)) add(scr, layout_.scr_io_stride * static_cast<u32>(ports_.size()));
    }
}

// --- interrupts

void sata_taskfile::intrq_changed() { update_intx(); }

// Works out the level from the present state and touches the interrupt controller just when the
// level or line changes, so it may be called after any event.
void sata_taskfile::update_intx() {
    bool pending = global_status() != 0;
    u8 status = f_.byte(0x06);
    // The status bit follows the pending interrupt even when INTx is disabled or no line is
    // assigned; those affect just the pin below.
    f_.set_byte(0x06, pending ? static_cast<u8>(status | PCI_STATUS_INTERRUPT)
                              : static_cast<u8>(status & ~PCI_STATUS_INTERRUPT));
    u8 pin_line = f_.byte(0x3C);
    // A line number of 16 or more, or an interrupt pin of 0, means that no line is connected.
    int line = pin_line < 16 && f_.byte(0x3D) != 0 ? pin_line : -1;
    bool level = line >= 0 && pending && !(f_.word(0x04) & PCI_CMD_INTX_DISABLE);
    if (level_ && (line != line_ || !level)) m_.pic().drive(line_, this, false);
    if (level && (!level_ || line != line_)) m_.pic().drive(line, this, true);
    line_ = line;
    level_ = level;
    m_.touch();
}

// --- serial-ATA registers

u32 sata_taskfile::scr_read(int p, u32 reg) {
    sata_link& l = ports_[static_cast<size_t>(p)]->link();
    switch (reg) {
    case SCR_SSTATUS: return l.sstatus();
    case SCR_SERROR: return l.serror();
    case SCR_SCONTROL: return l.scontrol();
    default: return 0;
    }
}

void sata_taskfile::scr_write(int p, u32 reg, u32 value) {
    sata_link& l = ports_[static_cast<size_t>(p)]->link();
    // For SError the value names the bits to clear, not the new content. A write to SStatus or an
    // unknown register has no effect.
    if (reg == SCR_SERROR) l.clear_serror(value);
    else if (reg == SCR_SCONTROL) l.write_scontrol(value);
}

void sata_taskfile::config_read(u32 offset, int width) {
    if (layout_.scr == scr_space::config)
        for (size_t p = 0; p < ports_.size(); ++p)
            for (u32 r = 0; r < 3; ++r) {
                // In the sis180 layout, SError of port 1 is at 0xC0 + 0x10 + 4 = 0xD4.
                u32 at = layout_.scr_offset + static_cast<u32>(p) * layout_.scr_stride + 4 * r;
                // Config space holds just a copy of the link registers, so those the access
                // touches are refreshed from the live link.
                if (overlaps(offset, width, at, 4)) f_.set_dword(at, scr_read(static_cast<int>(p), r));
            }
    // The value is logged as 0, so repeated polls of one offset fold together even if the register
    // changed.
    log_access("config", true, offset, width, 0, false);
}

void sata_taskfile::config_write(u32 offset, int width, u32 value) {
    log_access("config", false, offset, width, value, false);
    if (layout_.scr == scr_space::config)
        for (size_t p = 0; p < ports_.size(); ++p)
            for (u32 r = 1; r < 3; ++r) {
                u32 at = layout_.scr_offset + static_cast<u32>(p) * layout_.scr_stride + 4 * r;
                if (offset == at && width == 4) scr_write(static_cast<int>(p), r, value);
            }
    // Any config write may have changed the command register, a BAR, the SCR enable bit or the
    // interrupt line, so both are recomputed without testing the offset.
    remap();
    update_intx();
}

// --- the I/O space

u32 sata_taskfile::port_read(u16 port, int width) {
    // Undecoded ports read as all ones in the access width: 0xFF for a byte, 0xFFFF for a word.
    u32 v = 0xFFFFFFFFu >> (32 - 8 * width);
    bool data = false;
    for (size_t p = 0; p < ports_.size() && p < 2; ++p) {
        u32 cmd = io_bar_base(f_, 2 * static_cast<u32>(p)), ctl = io_bar_base(f_, 2 * static_cast<u32>(p) + 1);
        if (!cmd || !ctl) continue;
        if (port >= cmd && port < cmd + TF_REGISTERS * layout_.tf_stride) {
            u32 reg = (port - cmd) / layout_.tf_stride;
            data = reg == 0;
            // With a stride of 1 the width goes to the channel as it is. With a stride of 4 each
            // register has its own dword, so just the data register keeps the full width and the
            // others give one byte.
            v = layout_.tf_stride == 1 ? ports_[p]->read(static_cast<int>(reg), width)
                                       : (data ? ports_[p]->read(0, width) : ports_[p]->read(static_cast<int>(reg), 1));
        } else if (port == ctl + layout_.control_offset) {
            v = ports_[p]->read(TF_CONTROL, 1);
        }
    }
    u32 bm_base = io_bar_base(f_, 4) + layout_.bm_offset;
    if (io_bar_base(f_, 4) && port >= bm_base && port < bm_base + 2 * BM_BYTES) {
        v = 0;
        // The access is split into bytes, each finding its own port and register: offset 10 is
        // register 2 of port 1.
        for (int i = 0; i < width; ++i) {
            u32 off = port - bm_base + u32(i);
            size_t p = off / BM_BYTES;
            u8 b = p < ports_.size() ? ports_[p]->bus_master().read(static_cast<int>(off % BM_BYTES)) : 0xFF;
            v |= u32(b) << (8 * i);
        }
    }
    // The base and stride are chosen by the same conditions as in remap(), so the two must be
    // changed together.
    u32 scr_base = 0, scr_stride = layout_.scr_stride;
    if (layout_.scr == scr_space::io_bar && io_bar_base(f_, layout_.scr_bar))
        scr_base = io_bar_base(f_, layout_.scr_bar) + layout_.scr_offset;
    else if (sis_io_decoding() && io_bar_base(f_, 5)) {
        scr_base = io_bar_base(f_, 5);
        scr_stride = layout_.scr_io_stride;
    }
    if (scr_base && port >= scr_base && port < scr_base + scr_stride * ports_.size()) {
        u32 off = port - scr_base;
        size_t p = off / scr_stride;
        u32 in = off % scr_stride;
        // The dword index picks the register and the remainder the byte lane: a word read at
        // offset 6 gives the upper half of SError. The gap between 12 and the stride reads as 0.
        v = in < SCR_BYTES ? scr_read(static_cast<int>(p), in / 4) >> (8 * (in % 4)) : 0;
        if (width < 4) v &= 0xFFFFFFFFu >> (32 - 8 * width);
    }
    log_access("io", true, port, width, v, data);
    return v;
}

void sata_taskfile::port_write(u16 port, int width, u32 value) {
    bool data = false;
    for (size_t p = 0; p < ports_.size() && p < 2; ++p) {
        u32 cmd = io_bar_base(f_, 2 * static_cast<u32>(p)), ctl = io_bar_base(f_, 2 * static_cast<u32>(p) + 1);
        if (!cmd || !ctl) continue;
        if (port >= cmd && port < cmd + TF_REGISTERS * layout_.tf_stride) {
            u32 reg = (port - cmd) / layout_.tf_stride;
            data = reg == 0;
            log_access("io", false, port, width, value, data);
            // The width rule mirrors port_read(): full width for the data register, one byte for
            // the others when the stride is 4.
            if (layout_.tf_stride == 1) ports_[p]->write(static_cast<int>(reg), width, value);
            else ports_[p]->write(static_cast<int>(reg), data ? width : 1, data ? value : value & 0xFF);
            return;
        }
        if (port == ctl + layout_.control_offset) {
            log_access("io", false, port, width, value, false);
            ports_[p]->write(TF_CONTROL, 1, value);
            return;
        }
    }
    log_access("io", false, port, width, value, data);
    u32 bm_base = io_bar_base(f_, 4) + layout_.bm_offset;
    if (io_bar_base(f_, 4) && port >= bm_base && port < bm_base + 2 * BM_BYTES) {
        // Bytes go out from the lowest address up, so the bus master sees a wide write as
        // successive byte writes.
        for (int i = 0; i < width; ++i) {
            u32 off = port - bm_base + u32(i);
            size_t p = off / BM_BYTES;
            if (p < ports_.size()) ports_[p]->bus_master().write(static_cast<int>(off % BM_BYTES), static_cast<u8>(value >> (8 * i)));
        }
        return;
    }
    u32 scr_base = 0, scr_stride = layout_.scr_stride;
    if (layout_.scr == scr_space::io_bar && io_bar_base(f_, layout_.scr_bar))
        scr_base = io_bar_base(f_, layout_.scr_bar) + layout_.scr_offset;
    else if (sis_io_decoding() && io_bar_base(f_, 5)) {
        scr_base = io_bar_base(f_, 5);
        scr_stride = layout_.scr_io_stride;
    }
    // Link registers take aligned dword writes only; narrower ones have been logged but change
    // nothing.
    if (scr_base && port >= scr_base && port < scr_base + scr_stride * ports_.size() && width == 4) {
        u32 off = port - scr_base;
        if (off % scr_stride < SCR_BYTES && off % 4 == 0)
            scr_write(static_cast<int>(off / scr_stride), (off % scr_stride) / 4, value);
    }
}

// --- the memory window

u32 sata_taskfile::block_read(int p, u32 off, int width) {
    sata_taskfile_port& port = *ports_[static_cast<size_t>(p)];
    // The data register is matched at offset 0 alone and keeps the access width. The tests below
    // run in order, and an offset that none of them claims reads as 0.
    if (off == 0) return port.read(0, width);
    if (off % layout_.tf_stride == 0 && off / layout_.tf_stride < TF_REGISTERS)
        return port.read(static_cast<int>(off / layout_.tf_stride), 1);
    if (off == layout_.control_offset) return port.read(TF_CONTROL, 1);
    if (overlaps(off, width, layout_.bm_offset, BM_BYTES)) {
        u32 v = 0;
        for (int i = 0; i < width; ++i) {
            // The subtraction is unsigned, so bytes below the block wrap to huge values and fail
            // the range test. With the block at 0x30, a dword at 0x2E skips two bytes and puts
            // registers 0 and 1 in the upper half.
            u32 o = off + u32(i) - layout_.bm_offset;
            if (o < BM_BYTES) v |= u32(port.bus_master().read(static_cast<int>(o))) << (8 * i);
        }
        return v;
    }
    if (off >= layout_.scr_offset && off < layout_.scr_offset + SCR_BYTES) {
        u32 in = off - layout_.scr_offset;
        u32 v = scr_read(p, in / 4) >> (8 * (in % 4));
        return width < 4 ? v & (0xFFFFFFFFu >> (32 - 8 * width)) : v;
    }
    return 0;
}

void sata_taskfile::block_write(int p, u32 off, int width, u32 value) {
    sata_taskfile_port& port = *ports_[static_cast<size_t>(p)];
    if (off == 0) return port.write(0, width, value);
    if (off % layout_.tf_stride == 0 && off / layout_.tf_stride < TF_REGISTERS)
        return port.write(static_cast<int>(off / layout_.tf_stride), 1, value & 0xFF);
    if (off == layout_.control_offset) return port.write(TF_CONTROL, 1, value & 0xFF);
    if (overlaps(off, width, layout_.bm_offset, BM_BYTES)) {
        for (int i = 0; i < width; ++i) {
            u32 o = off + u32(i) - layout_.bm_offset;
            if (o < BM_BYTES) port.bus_master().write(static_cast<int>(o), static_cast<u8>(value >> (8 * i)));
        }
        return;
    }
    // Unlike reads, which may take any byte lane, writes must cover a whole link register.
    if (off >= layout_.scr_offset && off < layout_.scr_offset + SCR_BYTES && off % 4 == 0 && width == 4)
        scr_write(p, (off - layout_.scr_offset) / 4, value);
}

u32 sata_taskfile::mmio_read(u32 offset, int width) {
    u32 v = 0;
    const u32 p = offset / layout_.port_stride;
    // The global status is tested before the port blocks because its offset may fall inside one.
    // With a port stride of 0x400, for instance, 0x1F80 would belong to port 7.
    if (layout_.global_status >= 0 && offset == static_cast<u32>(layout_.global_status)) v = global_status();
    else if (p < ports_.size()) v = block_read(static_cast<int>(p), offset % layout_.port_stride, width);
    log_access("mem", true, offset, width, v, p < ports_.size() && offset % layout_.port_stride == 0);
    return v;
}

void sata_taskfile::mmio_write(u32 offset, int width, u32 value) {
    const u32 p = offset / layout_.port_stride;
    log_access("mem", false, offset, width, value, p < ports_.size() && offset % layout_.port_stride == 0);
    // The register is computed from the ports' interrupts, so a write is logged and then ignored.
    if (layout_.global_status >= 0 && offset == static_cast<u32>(layout_.global_status)) return;
    if (p < ports_.size()) block_write(static_cast<int>(p), offset % layout_.port_stride, width, value);
}

// --- the access log

void sata_taskfile::flush_log() {
    // A count of 0 means that no entry is held.
    if (!pending_.count) return;
    json e = {{"event", "sata_tf_access"},
              {"space", pending_.space},
              {"dir", pending_.read ? "read" : "write"},
              {"offset", pending_.offset},
              {"width", pending_.width}};
    // A data entry carries no value, since the folded accesses may each have moved a different
    // word.
    if (pending_.data) e["data"] = true;
    else e["value"] = pending_.value;
    if (pending_.count > 1) e["repeat"] = pending_.count;
    // The count is cleared before the event goes out, so the entry cannot be written twice.
    pending_.count = 0;
    m_.log_event(std::move(e));
}

void sata_taskfile::log_access(const char* space, bool read, u32 offset, int width, u32 value, bool data) {
    // An access equal to the held one just raises its count; data accesses may differ in value.
    // Thus 256 word reads of the data register become one event with a repeat of 256, while a
    // status poll starts a new entry when its value changes.
    if (pending_.count && pending_.space == space && pending_.read == read && pending_.offset == offset &&
        pending_.width == width && pending_.data == data && (data || pending_.value == value)) {
        ++pending_.count;
        return;
    }
    flush_log();
    // The newest access stays held until a different one arrives or flush_log() is called, so the
    // log lags behind by one entry.
    pending_ = {space, read, offset, width, value, data, 1};
}

void register_sata_taskfile_model() {
    // The factory hands the new object to the machine as a device; of() can then find it from its
    // PCI function.
    register_model("sata_taskfile",
                   [](machine& m, pci_function& f, const json& d) { m.add_device<sata_taskfile>(m, f, d); });
}

}  // namespace sim
