/*
 * Joins each serial-ATA port of a chip to a drive that already sits at an IDE position. The
 * registered models turn the list of ports into channel positions and pass the same list on as
 * chip options, from which the chip reads each port's link. The chip then gives each link a device
 * end wrapped around the drive at that position, and the channel asks a callback whether the link
 * is established before that drive can answer. The drives must therefore be in place before the
 * chip is built, and the callbacks must be removed before the links go.
 */
#include "sim/devices/sata_ide.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/ahci.h"
#include "sim/devices/ide_chip_models.h"
#include "sim/devices/pci_ide.h"
#include "sim/devices/registry.h"
#include "sim/devices/sata_position.h"

namespace sim {

using nlohmann::json;

namespace {

constexpr int ide_ports = 4;

// Port 3 gives channel 1 here and drive 1 below; gate_positions goes back the other way with ch +
// 2 * position, 1 + 2 * 1 = 3, so the two mappings must change together.
int port_channel(int port) { return port % 2; }
int port_drive(int port) { return port / 2; }
std::string port_name(int port) { return "port " + std::to_string(port); }

// The link description of each port ("link" of its entry), null for none.
std::vector<json> port_links(const json& options, int ports) {
    // Entries start as null, which a link takes as its defaults. List entries beyond the chip's
    // ports are ignored here.
    std::vector<json> links(static_cast<size_t>(ports));
    const json& list = options.contains("ports") ? options.at("ports") : json::array();
    for (size_t p = 0; p < list.size() && p < links.size(); ++p)
        if (list[p].is_object() && list[p].contains("link")) links[p] = list[p].at("link");
    return links;
}

// The device end of a port's link: the drive at its IDE position, or none.
std::unique_ptr<sata_device_end> position_end(pci_ide& ide, int port) {
    // An AHCI register file with six ports asks for ports 4 and 5 too, which have no IDE position
    // and so no drive.
    if (port >= ide_ports) return nullptr;
    ata_device* drive = ide.channel(port_channel(port)).drive(port_drive(port));
    if (!drive) return nullptr;
    return std::make_unique<sata_position>(ide.host(), port_name(port), *drive);
}

// A position answers on its channel only while its port's link is up.
void gate_positions(pci_ide& ide, std::function<sata_link*(int port)> link_of) {
    // The callbacks keep a copy of link_of, which refers to the chip that owns the links, so the
    // chip's destructor has to call ungate_positions.
    for (int ch = 0; ch < 2; ++ch)
        ide.channel(ch).set_reachable([link_of, ch](int position) {
            sata_link* l = link_of(ch + 2 * position);
            return l && l->established();
        });
}

void ungate_positions(pci_ide& ide) {
    for (int ch = 0; ch < 2; ++ch) ide.channel(ch).set_reachable(nullptr);
}

// --- SiI 3112 / 3114

constexpr u32 SIL_SCONTROL = 0x100, SIL_SSTATUS = 0x104, SIL_SERROR = 0x108, SIL_PORT_STRIDE = 0x80,
              SIL_UPPER_PAIR = 0x300;

// The window shows only the links' three registers per port; commands and data go through the IDE
// channels.
class sil311x_chip : public ide_chip, public mmio_device {
public:
    sil311x_chip(pci_ide& ide, const json& options)
        : ide_chip(ide), four_(variant(options) == "3114"), window_(ide, this, four_ ? 1024 : 512) {
        const int ports = four_ ? 4 : 2;
        std::vector<json> links = port_links(options, ports);
        for (int p = 0; p < ports; ++p) {
            links_.push_back(std::make_unique<sata_link>(ide.host(), port_name(p), links[static_cast<size_t>(p)]));
            ends_.push_back(position_end(ide, p));
            // The device end has to be set before power_on, which decides from its presence
            // whether the link starts out established.
            links_.back()->set_device(ends_.back().get());
            links_.back()->power_on();
        }
        // The channels ask for four positions whatever the variant. With two links, ports 2 and 3
        // give null and the slave positions never answer.
        gate_positions(ide, [this](int port) {
            return port < static_cast<int>(links_.size()) ? links_[static_cast<size_t>(port)].get() : nullptr;
        });
    }
    // The channel callbacks capture this, so they go first. The ends are declared after the links
    // and are destroyed before them, so the links must let go of them here.
    ~sil311x_chip() override {
        ungate_positions(ide_);
        for (auto& l : links_) l->set_device(nullptr);
    }

    // Also called at registration, so an unknown name stops the setup before the PCI function is
    // made.
    static std::string variant(const json& options) {
        std::string v = options.value("variant", std::string("3112"));
        if (v != "3112" && v != "3114") throw stop("unknown sil311x \"variant\" \"" + v + "\"");
        return v;
    }

    void remap() override { window_.remap(); }

    u32 mmio_read(u32 offset, int width) override {
        u32 v = 0;
        sata_link* l = nullptr;
        // Narrow reads are served from the whole register: one byte at 0x105 finds SStatus at
        // 0x104, is shifted right by 8 and returns bits 8 to 15.
        u32 reg = scr_at(offset & ~3u, &l);
        if (l && reg == SIL_SSTATUS) v = l->sstatus();
        else if (l && reg == SIL_SERROR) v = l->serror();
        else if (l && reg == SIL_SCONTROL) v = l->scontrol();
        v >>= 8 * (offset & 3);
        // A width of 4 needs no mask, and shifting a 32-bit one by 32 would be undefined.
        if (width < 4) v &= (1u << (8 * width)) - 1;
        log("sil311x_read", offset, width, v);
        return v;
    }
    void mmio_write(u32 offset, int width, u32 value) override {
        log("sil311x_write", offset, width, value);
        sata_link* l = nullptr;
        // The offset is not rounded down here, so an unaligned write matches no register; narrower
        // writes are logged and change nothing.
        u32 reg = scr_at(offset, &l);
        if (!l || width != 4) return;
        if (reg == SIL_SERROR) l->clear_serror(value);
        else if (reg == SIL_SCONTROL) l->write_scontrol(value);
    }

private:
    // The SCR at a dword offset (SControl, SStatus or SError of its port's
    // register block), with the port's link; 0 for anything else.
    u32 scr_at(u32 offset, sata_link** link) {
        for (size_t p = 0; p < links_.size(); ++p) {
            // The blocks start at 0x100, 0x180, 0x300 and 0x380. Offset 0x384 falls in the block
            // of port 3 and returns 0x100 + 4, the SStatus of port 0's layout, so callers compare
            // with one set of constants.
            u32 block = (p < 2 ? 0 : SIL_UPPER_PAIR - SIL_SCONTROL) + SIL_SCONTROL + SIL_PORT_STRIDE * u32(p % 2);
            if (offset < block || offset > block + 8) continue;
            *link = links_[p].get();
            return SIL_SCONTROL + (offset - block);
        }
        return 0;
    }
    void log(const char* what, u32 offset, int width, u32 value) {
        ide_.host().log_event({{"event", what}, {"offset", offset}, {"width", width}, {"value", value}});
    }

    // Must stay declared before window_, whose size is chosen from it during construction.
    bool four_;
    chip_window window_;
    std::vector<std::unique_ptr<sata_link>> links_;
    std::vector<std::unique_ptr<sata_device_end>> ends_;
};

// --- ATI SB600 / SB700

constexpr u32 ATI_INDEX = 0x78, ATI_DATA = 0x7C;
constexpr u32 ati_ahci_ports = 6;

// Runs an AHCI register file and the IDE channels over the same links; the HBA owns the links and
// the IDE function keeps the drives.
class ati_sata_chip : public ide_chip {
public:
    ati_sata_chip(pci_ide& ide, const json& options) : ide_chip(ide) {
        std::string v = options.value("variant", std::string("sb600"));
        if (v != "sb600" && v != "sb700") throw stop("unknown ati_sata \"variant\" \"" + v + "\"");
        pair_ = v == "sb700";
        json hba = options.contains("hba") ? options.at("hba") : json::object();
        // Overrides any port count given in the "hba" options.
        hba["ports"] = ati_ahci_ports;
        json ports = json::array();
        // Only the link description is passed on. The drive stays with the IDE function and
        // reaches the HBA through device_of_port.
        for (const json& link : port_links(options, ati_ahci_ports))
            ports.push_back(link.is_null() ? json::object() : json{{"link", link}});
        json d = {{"hba", hba}, {"ports", ports}};
        if (options.contains("bios")) d["bios"] = options.at("bios");
        ahci_embedding e;
        e.device_of_port = [&ide](int port, sata_link&) { return position_end(ide, port); };
        // GHC.AE decides what channel_decoded answers, so a change of GHC makes the function map
        // its ranges again.
        e.ghc_changed = [this] { ide_.remap(); };
        hba_ = std::make_unique<ahci_hba>(ide.host(), ide.function(), d, std::move(e));
        gate_positions(ide, [this](int port) { return &hba_->port(port).link(); });
        if (pair_)
            ide.function().on_read = [this](u32 offset, int width) {
                // True for any access that overlaps the data dword: two bytes at 0x7E do, four
                // bytes at 0x78 end just before it and do not.
                if (offset + u32(width) > ATI_DATA && offset < ATI_DATA + 4)
                    ide_.function().set_dword(ATI_DATA, hba_->read_by_index(ide_.function().dword(ATI_INDEX)));
            };
    }
    // The callbacks and the read hook use hba_, so they are taken away before it is destroyed.
    ~ati_sata_chip() override {
        ungate_positions(ide_);
        ide_.function().on_read = nullptr;
        hba_.reset();
    }

    bool channel_decoded(int) const override { return !(hba_->ghc() & ahci::GHC_AE); }
    void remap() override { hba_->config_written(); }
    void config_written(u32 offset, int width, u32 value) override {
        // The index is taken from configuration space at the moment of the data write, so software
        // has to write the index first.
        if (pair_ && offset == ATI_DATA && width == 4) hba_->write_by_index(ide_.function().dword(ATI_INDEX), value);
    }

private:
    bool pair_ = false;
    std::unique_ptr<ahci_hba> hba_;
};

// A model's description as the PCI IDE function's: the ports' drives at
// their positions, the chip and its options.
json ide_description(const json& d, int ports, const char* chip, json options) {
    const json& list = d.contains("ports") ? d.at("ports") : json::array();
    if (list.size() > static_cast<size_t>(ports))
        throw stop(std::string(chip) + " has " + std::to_string(ports) + " ports");
    json channels = json::array({json{{"master", nullptr}, {"slave", nullptr}}, json{{"master", nullptr}, {"slave", nullptr}}});
    for (size_t p = 0; p < list.size(); ++p) {
        if (!list[p].is_object() || !list[p].contains("drive")) continue;
        // A drive on port 2 lands in channels[0]["slave"]; positions without a drive keep their
        // null.
        channels[static_cast<size_t>(port_channel(int(p)))][port_drive(int(p)) ? "slave" : "master"] = list[p].at("drive");
    }
    json out = d;
    out.erase("ports");
    out["channels"] = channels;
    out["chip"] = chip;
    // The list leaves the top level but travels on in the chip options, because the chip still
    // needs the "link" of each entry.
    options["ports"] = list;
    out["chip_options"] = options;
    return out;
}

}  // namespace

std::unique_ptr<ide_chip> make_sil311x_chip(pci_ide& ide, const json& options) {
    return std::make_unique<sil311x_chip>(ide, options);
}

std::unique_ptr<ide_chip> make_ati_sata_chip(pci_ide& ide, const json& options) {
    return std::make_unique<ati_sata_chip>(ide, options);
}

void register_sata_ide_models() {
    register_model("sil311x", [](machine& m, pci_function& f, const json& d) {
        json options = {{"variant", sil311x_chip::variant(d)}};
        m.add_device<pci_ide>(m, f, ide_description(d, options["variant"] == "3114" ? 4 : 2, "sil311x", options));
    });
    register_model("ati_sata", [](machine& m, pci_function& f, const json& d) {
        json options = {{"variant", d.value("variant", std::string("sb600"))}};
        if (d.contains("bios")) options["bios"] = d.at("bios");
        if (d.contains("hba")) options["hba"] = d.at("hba");
        // The description may name four ports at most, so HBA ports 4 and 5 get default links and
        // no device.
        m.add_device<pci_ide>(m, f, ide_description(d, ide_ports, "ati_sata", options));
    });
}

}  // namespace sim
