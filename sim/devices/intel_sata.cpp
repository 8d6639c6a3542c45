/*
 * Emulates the serial-ATA side of an Intel ICH or ULi IDE function on top of the generic PCI IDE
 * model. A description is first rewritten so that each mapped port's drive becomes a master or
 * slave of an IDE channel; the chip built afterwards finds those drives at their positions and
 * ties each to a serial link. From then on configuration space drives the state: a write changes
 * port enables, which move the links and decide whether drives answer on the IDE side, and link
 * state is copied back into the present bits. Variants with AHCI share the same ports with an
 * embedded controller, also reachable through an index/data I/O pair.
 */
#include "sim/devices/intel_sata.h"

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/drive_registry.h"
#include "sim/devices/pci_ide.h"
#include "sim/devices/registry.h"
#include "sim/devices/sata_position.h"
#include "sim/machine.h"

namespace sim {

using nlohmann::json;

namespace {

// Finds the chip from its PCI function. The constructor enters the chip and the destructor erases
// it, so an entry must not outlive its chip.
std::map<pci_function*, intel_sata_chip*>& owners() {
    static std::map<pci_function*, intel_sata_chip*> m;
    return m;
}

constexpr u16 PCI_CMD_IO = 0x0001;
// Low four bits of SATACR1 name a BAR by its dword number in configuration space (4 to 9 are
// offsets 10h to 24h); the twelve bits above give an offset into it, counted in dwords.
constexpr u32 PCS_ESB2_HIGH = 0x91, PCS_ICH8_PRESENT = 0x93;
constexpr u32 PAIR_BAR_MASK = 0xF, PAIR_FIRST_BAR = 4, PAIR_LAST_BAR = 9, PAIR_OFFSET_SHIFT = 4,
              PAIR_OFFSET_MASK = 0xFFF, PAIR_BYTES = 8;

// Where the port map puts each port (channel and drive, -1 for none) and
// which channel is parallel.
struct map_layout {
    int ch[4];
    int drive[4];
    // The parallel channel takes its drives from "pata" instead of from ports; -1 when both
    // channels are serial.
    int pata;
};
constexpr int N = -1;
// ICH5: map bits 2:0.
constexpr map_layout ich5_layouts[8] = {
    {{0, 1, N, N}, {0, 0, N, N}, N},  // 0: P0 0M, P1 1M
    {{1, 0, N, N}, {0, 0, N, N}, N},  // 1: swapped
    {{0, 1, N, N}, {0, 0, N, N}, N},  // 2
    {{1, 0, N, N}, {0, 0, N, N}, N},  // 3
    {{0, 0, N, N}, {0, 1, N, N}, 1},  // 4: P0 0M, P1 0S, channel 1 parallel
    {{0, 0, N, N}, {1, 0, N, N}, 1},  // 5: P1 0M, P0 0S
    {{1, 1, N, N}, {0, 1, N, N}, 0},  // 6: P0 1M, P1 1S, channel 0 parallel
    {{1, 1, N, N}, {1, 0, N, N}, 0},  // 7: P1 1M, P0 1S
};
// ICH6 and later, ULi: map bits 1:0.
constexpr map_layout ich6_layouts[4] = {
    {{0, 1, 0, 1}, {0, 0, 1, 1}, N},  // 0: P0 0M, P1 1M, P2 0S, P3 1S
    {{N, 1, N, 1}, {N, 0, N, 1}, 0},  // 1: channel 0 parallel, P1 1M, P3 1S
    {{0, N, 0, N}, {0, N, 1, N}, 1},  // 2: channel 1 parallel, P0 0M, P2 0S
    {{0, N, 0, N}, {0, N, 1, N}, 1},  // 3
};

intel_sata_variant parse_variant(const json& d) {
    const std::string v = d.value("variant", std::string("ich6"));
    if (v == "ich5") return intel_sata_variant::ich5;
    if (v == "ich6") return intel_sata_variant::ich6;
    if (v == "ich8") return intel_sata_variant::ich8;
    if (v == "esb2") return intel_sata_variant::esb2;
    if (v == "uli") return intel_sata_variant::uli;
    throw stop("unknown intel_sata \"variant\" \"" + v + "\"");
}

int ports_of(intel_sata_variant v) {
    switch (v) {
    case intel_sata_variant::ich5: return 2;
    case intel_sata_variant::ich8:
    case intel_sata_variant::esb2: return 6;
    default: return 4;
    }
}

bool has_ahci(intel_sata_variant v) { return v == intel_sata_variant::ich8 || v == intel_sata_variant::esb2; }

u8 map_of(const json& d) { return static_cast<u8>(d.contains("map") ? json_number(d.at("map")) : 0); }

// Only the low bits of the map choose a layout, so any byte indexes within the tables: 41h on an
// ich8 gives layout 1.
const map_layout& layout_of(intel_sata_variant v, u8 map) {
    return v == intel_sata_variant::ich5 ? ich5_layouts[map & 7] : ich6_layouts[map & 3];
}

// The channel and drive of a port; false when the map leaves it out.
bool place_of(intel_sata_variant v, u8 map, int port, int* ch, int* drive) {
    // The layouts have four entries, so ports 4 and 5 of a six-port variant never have an IDE
    // place and must be turned away before indexing. The outputs are then left untouched; for a
    // port the map omits, *ch comes back as -1.
    if (port < 0 || port >= 4 || port >= ports_of(v)) return false;
    const map_layout& l = layout_of(v, map);
    *ch = l.ch[port];
    *drive = l.drive[port];
    return *ch >= 0;
}

// Missing entries come back as a shared null value, so calls can be nested without checks. The
// reference otherwise points into d, which must outlive it.
const json& entry(const json& d, const char* key, size_t i) {
    static const json none;
    if (!d.contains(key) || !d.at(key).is_array() || i >= d.at(key).size()) return none;
    return d.at(key)[i];
}

const json& member(const json& o, const char* key) {
    static const json none;
    return o.is_object() && o.contains(key) ? o.at(key) : none;
}

void set_bit(pci_function& f, u32 offset, u8 bit, bool on) {
    f.set_byte(offset, on ? static_cast<u8>(f.byte(offset) | bit) : static_cast<u8>(f.byte(offset) & ~bit));
}

}  // namespace

// One serial-ATA port: its link (its own, or the AHCI port's), the device
// end of the link, and the drive (at its IDE position, or the chip's own
// when the map leaves the port out).
struct intel_sata_chip::port {
    // Set only in variants without AHCI; otherwise link points to one owned by the controller.
    std::unique_ptr<sata_link> own_link;
    sata_link* link = nullptr;
    std::unique_ptr<sata_device_end> end;
    ata_device* drive = nullptr;
    std::unique_ptr<ata_device> unplaced;
    // The enable bit as last acted on; config_written compares it with configuration space to
    // notice a change.
    bool enabled = true;
    // Starts true, so the first follow_answering makes the drive of a disabled port lose its link.
    bool answering = true;
};

intel_sata_chip::intel_sata_chip(pci_ide& ide, const json& o) : ide_chip(ide), variant_(parse_variant(o)) {
    machine& m = ide.host();
    pci_function& f = ide.function();
    owners()[&f] = this;
    const int count = ports_of(variant_);
    const u8 map = map_of(o);
    f.set_byte(MAP, map);
    // The map is fixed for the program: drives are placed once, at construction, and a later
    // change would leave them at the wrong positions.
    f.write_mask()[MAP] = 0;

    // All ports exist before any link is made, because the code that attaches devices looks up its
    // port here.
    for (int p = 0; p < count; ++p) {
        auto pt = std::make_unique<port>();
        const json& pd = entry(o, "ports", static_cast<size_t>(p));
        const json& drive_d = member(pd, "drive");
        int ch, drive;
        if (place_of(variant_, map, p, &ch, &drive)) {
            // Borrowed from the channel, which owns it; null when the position is empty.
            pt->drive = ide.channel(ch).drive(drive);
        } else if (!drive_d.is_null()) {
            const std::string model = drive_d.value("model", std::string("ata_disk"));
            const drive_factory* make = find_drive_model(model);
            if (!make) throw stop("unknown drive model \"" + model + "\"");
            pt->unplaced = (*make)(m, "port " + std::to_string(p), drive_d);
            pt->drive = pt->unplaced.get();
        }
        ports_.push_back(std::move(pt));
    }

    auto end_of = [this, &m](int p) -> std::unique_ptr<sata_device_end> {
        ata_device* d = ports_[static_cast<size_t>(p)]->drive;
        if (!d) return nullptr;
        return std::make_unique<sata_position>(m, "port " + std::to_string(p), *d);
    };
    if (has_ahci(variant_)) {
        json hba = member(o, "hba").is_object() ? member(o, "hba") : json::object();
        hba["ports"] = count;
        json ports = json::array();
        for (int p = 0; p < count; ++p) {
            const json& link = member(entry(o, "ports", static_cast<size_t>(p)), "link");
            ports.push_back(link.is_null() ? json::object() : json{{"link", link}});
        }
        json d = {{"hba", hba}, {"ports", ports},
                  {"bios", o.contains("bios") ? o.at("bios") : json{{"mode", "legacy"}}}};
        ahci_embedding e;
        // Records the controller's link for the port and hands over the device end. Each port must
        // have been through here before the enable loop below uses its link.
        e.device_of_port = [this, end_of](int p, sata_link& link) {
            ports_[static_cast<size_t>(p)]->link = &link;
            return end_of(p);
        };
        e.ghc_changed = [this] { follow_answering(); };
        hba_ = std::make_unique<ahci_hba>(m, f, d, std::move(e));
        f.set_dword(SATACR1, o.contains("satacr1") ? json_number(o.at("satacr1")) : SATACR1_DEFAULT);
        // Read-only, so the index/data pair moves only with its BAR and the I/O enable bit.
        for (u32 i = 0; i < 4; ++i) f.write_mask()[SATACR1 + i] = 0;
    } else {
        for (int p = 0; p < count; ++p) {
            port& pt = *ports_[static_cast<size_t>(p)];
            const json& link = member(entry(o, "ports", static_cast<size_t>(p)), "link");
            pt.own_link = std::make_unique<sata_link>(m, "port " + std::to_string(p), link);
            pt.link = pt.own_link.get();
            pt.end = end_of(p);
            pt.link->set_device(pt.end.get());
            pt.link->power_on();
        }
    }
    if (variant_ == intel_sata_variant::uli) window_ = std::make_unique<chip_window>(ide, this, ULI_WINDOW);

    // The enable bits as the BIOS left them (every port's unless given);
    // a port left disabled has its link offline.
    const u32 pcs = o.contains("pcs") ? json_number(o.at("pcs")) : 0xFFFFFFFFu;
    for (int p = 0; p < count; ++p) {
        u32 offset;
        u8 bit;
        pcs_bit(p, false, &offset, &bit);
        // Enable bits become writable, while the present bits below become read-only to the
        // program.
        f.write_mask()[offset] = static_cast<u8>(f.write_mask()[offset] | bit);
        // For ports 4 and 5 of an esb2 the given value carries the enables in bits 8 and 9: 0103h
        // enables ports 0, 1 and 4.
        const u32 given = variant_ == intel_sata_variant::esb2 && p >= 4 ? pcs >> (8 + p - 4) : pcs >> p;
        set_bit(f, offset, bit, given & 1);
        pcs_bit(p, true, &offset, &bit);
        f.write_mask()[offset] = static_cast<u8>(f.write_mask()[offset] & ~bit);
        port& pt = *ports_[static_cast<size_t>(p)];
        pt.enabled = given & 1;
        if (!pt.enabled) pt.link->write_scontrol(sata::SCONTROL_DET_OFFLINE);
    }
    follow_answering();
    show_present();
    // A link can come up or drop without a configuration write, so the present bits are refreshed
    // on any read touching bytes 91h to 93h. A dword read at 90h qualifies, a byte read there does
    // not.
    f.on_read = [this](u32 offset, int width) {
        if (offset <= PCS_ICH8_PRESENT && offset + u32(width) > PCS_ESB2_HIGH) show_present();
    };
}

intel_sata_chip::~intel_sata_chip() {
    pci_function& f = ide_.function();
    // The callback captures this chip, so it is removed before anything it uses.
    f.on_read = nullptr;
    if (pair_mapped_) ide_.host().ports().unmap(pair_base_, PAIR_BYTES, this);
    window_.reset();
    // The controller goes before the ports, since the device ends given to it refer to drives that
    // a port may own.
    hba_.reset();
    for (auto& p : ports_)
        if (p->own_link) p->own_link->set_device(nullptr);
    ports_.clear();
    owners().erase(&f);
}

intel_sata_chip* intel_sata_chip::of(pci_function* f) {
    auto it = owners().find(f);
    return it == owners().end() ? nullptr : it->second;
}

// These three accessors throw std::out_of_range for a port the variant does not have.
sata_link& intel_sata_chip::link(int p) { return *ports_.at(static_cast<size_t>(p))->link; }
ata_device* intel_sata_chip::drive(int p) { return ports_.at(static_cast<size_t>(p))->drive; }
bool intel_sata_chip::answering(int p) const { return ports_.at(static_cast<size_t>(p))->answering; }

// --- port control and status

void intel_sata_chip::pcs_bit(int p, bool present, u32* offset, u8* bit) const {
    // Enable and present bits share a byte where they fit: port 1 of an ich6 has 02h and 20h. The
    // ich8 uses a byte for each kind, and ports 4 and 5 of the esb2 share byte 91h, where port 5
    // has 02h and 08h.
    if (variant_ == intel_sata_variant::ich8) {
        *offset = present ? PCS_ICH8_PRESENT : PCS;
        *bit = static_cast<u8>(1u << p);
    } else if (variant_ == intel_sata_variant::esb2 && p >= 4) {
        *offset = PCS_ESB2_HIGH;
        *bit = static_cast<u8>(1u << (p - 4 + (present ? 2 : 0)));
    } else {
        *offset = PCS;
        *bit = static_cast<u8>(1u << (p + (present ? 4 : 0)));
    }
}

bool intel_sata_chip::enabled(int p) const {
    u32 offset;
    u8 bit;
    pcs_bit(p, false, &offset, &bit);
    return (ide_.function().byte(offset) & bit) != 0;
}

// Presence follows the link, not whether a drive is configured.
void intel_sata_chip::show_present() {
    for (int p = 0; p < port_count(); ++p) {
        u32 offset;
        u8 bit;
        pcs_bit(p, true, &offset, &bit);
        set_bit(ide_.function(), offset, bit, ports_[static_cast<size_t>(p)]->link->established());
    }
}

void intel_sata_chip::follow_enable(int p, bool on) {
    port& pt = *ports_[static_cast<size_t>(p)];
    pt.enabled = on;
    if (!on) {
        pt.link->write_scontrol(sata::SCONTROL_DET_OFFLINE);
    } else {
        // COMRESET holds the drive in reset (busy) until the link is up
        // again; then it signs on.
        pt.link->write_scontrol(sata::SCONTROL_DET_COMRESET);
        // Clearing the detection field ends the COMRESET and lets the link negotiate.
        pt.link->write_scontrol(0);
    }
}

// A drive answers on the IDE side only while its port is enabled and the controller's AHCI enable
// bit is clear. The drive is told only when this changes, so repeated calls are harmless.
void intel_sata_chip::follow_answering() {
    // hba_ is null in variants without AHCI, and also while the controller's own constructor runs,
    // when its callback may already arrive.
    const bool ahci_on = hba_ && (hba_->ghc() & ahci::GHC_AE);
    for (auto& pt : ports_) {
        const bool answer = pt->enabled && !ahci_on;
        if (pt->drive && answer != pt->answering) {
            if (answer) pt->drive->restore_link();
            else pt->drive->lose_link_at(ide_.host().clock().now(), 0);
        }
        pt->answering = answer;
    }
}

// Compares every port's enable bit instead of decoding the write, so any offset and width works.
// Enables come first, because answering depends on them and the present bits depend on the links
// they change.
void intel_sata_chip::config_written(u32, int, u32) {
    for (int p = 0; p < port_count(); ++p)
        if (enabled(p) != ports_[static_cast<size_t>(p)]->enabled) follow_enable(p, enabled(p));
    follow_answering();
    show_present();
}

// --- the index/data pair and the ULi window

void intel_sata_chip::remap() {
    if (window_) window_->remap();
    if (!hba_) return;
    hba_->config_written();
    pci_function& f = ide_.function();
    // With 48h in the low bits, the BAR is dword 8 (offset 20h) and the pair lies 4 dwords in: a
    // BAR reading C001h puts it at C010h.
    const u32 s = f.dword(SATACR1);
    const u32 bar_dword = s & PAIR_BAR_MASK;
    u16 base = 0;
    bool want = false;
    if (bar_dword >= PAIR_FIRST_BAR && bar_dword <= PAIR_LAST_BAR && (f.word(0x04) & PCI_CMD_IO)) {
        const u32 bar = f.dword(bar_dword * 4);
        // Only an I/O BAR with a nonzero address counts; until one is assigned the pair stays
        // unmapped.
        if ((bar & 1) && (bar & ~3u)) {
            base = static_cast<u16>((bar & ~3u) + ((s >> PAIR_OFFSET_SHIFT) & PAIR_OFFSET_MASK) * 4);
            want = true;
        }
    }
    // The old range is released before pair_base_ changes, so pair_base_ is the mapped address
    // whenever pair_mapped_ is set.
    if (pair_mapped_ && (!want || base != pair_base_)) {
        ide_.host().ports().unmap(pair_base_, PAIR_BYTES, this);
        pair_mapped_ = false;
    }
    if (want && !pair_mapped_) {
        pair_base_ = base;
        ide_.host().ports().map(pair_base_, PAIR_BYTES, this);
        pair_mapped_ = true;
    }
}

u32 intel_sata_chip::port_read(u16 at, int width) {
    const u32 offset = u32(at - pair_base_);
    // The first four ports are the index, the next four the register it selects. The register is
    // read whole and shifted: a byte read at +6 returns bits 23:16.
    u32 dword = offset < 4 ? pair_index_ : hba_->read_by_index(pair_index_);
    dword >>= 8 * (offset & 3);
    // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined.
    return width == 4 ? dword : dword & ((1u << (8 * width)) - 1);
}

void intel_sata_chip::port_write(u16 at, int width, u32 value) {
    const u32 offset = u32(at - pair_base_);
    if (offset >= 4) {
        // Narrower writes to the data half are dropped; only a whole dword reaches the register.
        if (width == 4) hba_->write_by_index(pair_index_, value);
        return;
    }
    const u32 shift = 8 * (offset & 3);
    const u32 mask = (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) << shift;
    // Merges a partial write into the index: with 10h held, a byte write of 02h at +1 gives 210h.
    pair_index_ = (pair_index_ & ~mask) | ((value << shift) & mask);
}

u32 intel_sata_chip::mmio_read(u32 offset, int width) {
    u32 v = 0;
    for (int i = 0; i < width; ++i) {
        const u32 at = offset + u32(i);
        // Must precede the subtraction, which would wrap below the first register. Each stride
        // starts with one port's SStatus; all other bytes read 0.
        if (at < ULI_SSTATUS) continue;
        const u32 p = (at - ULI_SSTATUS) / PORT_STRIDE, within = (at - ULI_SSTATUS) % PORT_STRIDE;
        if (within >= 4 || p >= ports_.size()) continue;
        v |= ((ports_[p]->link->sstatus() >> (8 * within)) & 0xFF) << (8 * i);
    }
    return v;
}

void intel_sata_chip::mmio_write(u32, int, u32) {}

// --- the model

json intel_sata_ide_description(const json& d) {
    // Runs before the chip exists and uses the same variant and map as its constructor, so both
    // agree on each drive's position. On an ich6 with map 0, port 2 becomes the slave of channel
    // 0. Drives of unmapped ports are left for the chip to create.
    const intel_sata_variant v = parse_variant(d);
    const u8 map = map_of(d);
    const int count = ports_of(v);
    const json& list = d.contains("ports") ? d.at("ports") : json::array();
    if (list.size() > static_cast<size_t>(count))
        throw stop("the " + d.value("variant", std::string("ich6")) + " has " + std::to_string(count) + " ports");
    const int pata = layout_of(v, map).pata;
    const json& pata_d = d.contains("pata") ? d.at("pata") : json::object();
    json channels = json::array();
    for (int ch = 0; ch < 2; ++ch) {
        json c = {{"master", member(pata_d, "master")}, {"slave", member(pata_d, "slave")}};
        if (ch != pata) {
            // On a serial channel an empty position floats instead of being answered for by device
            // 0.
            c = {{"absent_slave", "floating"}, {"master", nullptr}, {"slave", nullptr}};
            for (int p = 0; p < count; ++p) {
                int pc, pd;
                if (place_of(v, map, p, &pc, &pd) && pc == ch)
                    c[pd ? "slave" : "master"] = member(entry(d, "ports", static_cast<size_t>(p)), "drive");
            }
        }
        channels.push_back(c);
    }
    json out = d;
    // Keys meant for the chip leave the function's description and travel in "chip_options";
    // "pata" is already used up in the channels.
    for (const char* k : {"ports", "pata", "variant", "map", "pcs", "satacr1", "hba", "bios"}) out.erase(k);
    out["channels"] = channels;
    out["chip"] = "intel_sata";
    json options = json::object();
    for (const char* k : {"ports", "variant", "map", "pcs", "satacr1", "hba", "bios"})
        if (d.contains(k)) options[k] = d.at(k);
    out["chip_options"] = options;
    return out;
}

std::unique_ptr<ide_chip> make_intel_sata_chip(pci_ide& ide, const json& options) {
    return std::make_unique<intel_sata_chip>(ide, options);
}

void register_intel_sata_model() {
    register_model("intel_sata", [](machine& m, pci_function& f, const json& d) {
        m.add_device<pci_ide>(m, f, intel_sata_ide_description(d));
    });
}

}  // namespace sim
