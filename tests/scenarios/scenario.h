// End-to-end scenarios of dravolin: a machine described in code, a firmware
// package written by the package tool into a temporary folder, one run of
// the program's main routine, and what the user and the drives saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ata/dev.h"
#include "ctlr/controller_factory.h"
#include "ctlr/ctlr.h"
#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/pci_ide.h"
#include "sim/run.h"
#include "tests/upgrade/working_folder.h"
#include "tools/package_writer.h"
#include "upgrade/result_banner.h"
#include "upgrade/run_sequence.h"

namespace scenario {

using nlohmann::json;

// --- machines

inline json plain_disk(const std::string& model = "GENERIC ATA DISK 40G", const std::string& serial = "SIMPM0001") {
    json d = json::parse(R"({"model": "ata_disk", "firmware": "1.00", "sectors": 1000000})");
    d["model_text"] = model;
    d["serial"] = serial;
    return d;
}

using channel_drives = sim::ide_channel_drives;

// The host bridge, the ISA bridge and a PIIX-class IDE function in
// compatibility mode with its bus master: the default machine's layout.
inline sim::machine_builder ide_machine(const channel_drives& primary, const channel_drives& secondary = {}) {
    return sim::machine_builder::piix_pc(primary, secondary);
}

// A machine with no disk controller at all.
inline sim::machine_builder bare_machine() {
    sim::machine_builder b;
    b.pci(json::parse(R"({"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x1237",
                          "class": "0x06", "subclass": "0x00", "header_type": "0x00"})"));
    return b;
}

inline sim::ata_device* drive_at(sim::machine& m, int channel, int position) {
    sim::pci_ide* ide = sim::pci_ide::of(m.pci().find(0, 1, 1));
    return ide ? ide->channel(channel).drive(position) : nullptr;
}
inline sim::ata_disk* disk_at(sim::machine& m, int channel, int position = 0) {
    return dynamic_cast<sim::ata_disk*>(drive_at(m, channel, position));
}

// Commands of one opcode a drive received.
inline std::vector<sim::command_record> commands_of(const sim::ata_device& d, int opcode) {
    std::vector<sim::command_record> out;
    for (const sim::command_record& c : d.commands())
        if (c.command == opcode) out.push_back(c);
    return out;
}

// --- firmware packages

// A folder of its own for one test, removed afterwards.
class temp_folder {
public:
    temp_folder() {
        char pattern[] = "/tmp/dravolin_scenario_XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~temp_folder() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

using test_support::working_folder;

struct package_files {
    std::vector<u8> app_payload = package_tool::generated_bytes(8 * 512, 21);
    std::vector<u8> overlay_payload = package_tool::generated_bytes(2 * 512, 22);
    std::vector<u8> rom_payload;  // empty: no ROM module file
    std::string revision = "3.10";
};

// Writes "<prefix>.app", "<prefix>.ov0" and, with a ROM payload,
// "<prefix>.sfl"; answers the prefix.
inline std::string write_package(const temp_folder& folder, const package_files& files, const std::string& name = "fw") {
    const std::string prefix = folder.file(name);
    package_tool::module_plan app;
    app.type = package_tool::kind::app;
    app.revision = files.revision;
    app.payload = files.app_payload;
    EXPECT_TRUE(package_tool::write_file(prefix + ".app", package_tool::build_module(app)));
    package_tool::module_plan overlay;
    overlay.type = package_tool::kind::overlay;
    overlay.payload = files.overlay_payload;
    EXPECT_TRUE(package_tool::write_file(prefix + ".ov0", package_tool::build_module(overlay)));
    if (!files.rom_payload.empty()) {
        package_tool::module_plan rom;
        rom.type = package_tool::kind::rom;
        rom.revision = files.revision;
        rom.payload = files.rom_payload;
        EXPECT_TRUE(package_tool::write_file(prefix + ".sfl", package_tool::build_module(rom)));
    }
    return prefix;
}

// The download image a run builds from the package: the descriptor (format
// 1, overlay and APP) and the payloads in image order.
inline std::vector<u8> payloads_of(const package_files& files) {
    std::vector<u8> out = files.overlay_payload;
    out.insert(out.end(), files.app_payload.begin(), files.app_payload.end());
    if (!files.rom_payload.empty()) out.insert(out.end(), files.rom_payload.begin(), files.rom_payload.end());
    return out;
}

// --- the run and what it showed

enum class banner { none, success, failed };

inline u8 m_char(const sim::machine& m, int row, int col) {
    return const_cast<sim::machine&>(m).console().char_at(row, col);
}

// Whether the screen holds all six rows of a banner's bitmap in its colour.
inline bool banner_on_screen(const sim::machine& m, int result) {
    const banner_bitmap* b = banner_for(result);
    if (!b) return false;
    for (int top = 0; top + b->height <= sim::text_console::rows; ++top) {
        bool all = true;
        for (int row = 0; row < b->height && all; ++row)
            for (int col = 0; col < b->width && all; ++col) {
                const u8 c = b->cells[row * b->width + col];
                all = m_char(m, top + row, col) == c;
            }
        if (all) return true;
    }
    return false;
}

inline banner banner_shown(const sim::machine& m) {
    if (banner_on_screen(m, 0)) return banner::success;
    if (banner_on_screen(m, 3)) return banner::failed;
    return banner::none;
}

constexpr const char* prompt_text = "\nPlease press 'c' to go back to Windows/Linux OS. ";

struct run_outcome {
    sim::run_result run;
    banner shown = banner::none;
    std::string screen;
};

inline run_outcome run_dravolin(sim::machine& m, std::vector<std::string> args) {
    args.insert(args.begin(), "dravolin");
    run_outcome o;
    o.run = sim::run_program(m, dravolin_main, args);
    o.shown = banner_shown(m);
    o.screen = m.console().screen_text();
    return o;
}

// A whole file's bytes (empty when it cannot be read).
inline std::vector<u8> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each controller the factory builds on the machine, with the names of the
// devices its discovery found, in list order.
using found_drives = std::vector<std::pair<std::string, std::vector<std::string>>>;
inline found_drives discover_all(sim::machine& m) {
    platform::install(&m.backend());
    ctlr_list list = detect_controllers(nullptr, 0);
    found_drives found;
    for (ctlr** c = list; c && *c; ++c) {
        (*c)->probe_devices(false, 0, nullptr);
        std::vector<std::string> drives;
        for (int i = 0; i < (*c)->get_device_count(); ++i) drives.push_back((*c)->get_devices()[i]->get_name());
        found.emplace_back((*c)->get_name(), drives);
    }
    release_controller_list(list);
    platform::install(nullptr);
    return found;
}

inline const char* banner_name(banner b) {
    return b == banner::success ? "SUCCESS" : b == banner::failed ? "FAILED" : "none";
}

}  // namespace scenario

namespace scenario {

// --- the maker's drives

// One of the maker's drives in family Avocet (family code 0x5A) that answers
// its vendor identity through keyed IDENTIFY pages without the 'P' mark, so
// it has a unique id: the designation "KRP4.01.02.A5C" gives "A5C".
inline json maker_drive(const std::string& serial = "VKPM0001", json extra = json::object()) {
    json d = json::parse(R"({"model": "maker_disk", "model_text": "CORVANE VK4000", "firmware": "KRP4M500",
                             "sectors": 78165360, "identity": "pages", "family": "0x5A",
                             "pages": {"0": {"text": "KRP4.01.02.A5C"}},
                             "options": {"multiple": 8, "transfer_mode": "udma5"}})");
    d["serial"] = serial;
    d.update(extra);
    return d;
}
constexpr const char* maker_family = "Avocet";

// Records the writes to one port and passes them on to its device.
class port_spy : public sim::port_device {
public:
    port_spy(sim::machine& m, u16 port) : m_(m), port_(port), inner_(m.ports().at(port)) { m.ports().map(port, 1, this); }
    ~port_spy() override { m_.ports().map(port_, 1, inner_); }
    port_spy(const port_spy&) = delete;
    port_spy& operator=(const port_spy&) = delete;
    u32 port_read(u16 port, int width) override { return inner_->port_read(port, width); }
    void port_write(u16 port, int width, u32 value) override {
        writes.push_back({m_.clock().now(), static_cast<u8>(value)});
        inner_->port_write(port, width, value);
    }
    struct write {
        u64 at_ns;
        u8 value;
    };
    std::vector<write> writes;

private:
    sim::machine& m_;
    u16 port_;
    sim::port_device* inner_;
};

}  // namespace scenario
