#include "sim/description.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/devices/registry.h"

namespace sim {

using nlohmann::json;

// Integers are narrowed to 32 bits, so -1 comes out as 0xFFFFFFFF. Fractions, null, arrays and
// objects fall through to the final throw.
u32 json_number(const json& v) {
    if (v.is_number_unsigned() || v.is_number_integer()) return static_cast<u32>(v.get<long long>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        char* end = nullptr;
        // Base 0 lets the prefix choose the radix: "0x1F0" and "496" give the same value, while a
        // leading zero means octal, so "010" is 8.
        unsigned long n = std::strtoul(s.c_str(), &end, 0);
        // The empty string needs its own test, because strtoul then stops on the terminator and
        // *end looks like a full parse.
        if (s.empty() || *end) throw stop("not a number: \"" + s + "\"");
        return static_cast<u32>(n);
    }
    throw stop("not a number: " + v.dump());
}

namespace {

// A missing key selects the fallback, but a key that is present with an unlisted word is an error,
// so a misspelling can't quietly become the default.
template <class E>
E choice(const json& d, const char* key, std::initializer_list<std::pair<const char*, E>> table, E fallback) {
    if (!d.contains(key)) return fallback;
    std::string v = d.at(key).get<std::string>();
    for (auto& t : table)
        if (v == t.first) return t.second;
    throw stop(std::string("unknown value \"") + v + "\" for \"" + key + "\"");
}

// Hours and minutes are required; seconds and hundredths default to 0. The part after the dot is a
// count of hundredths, so ".5" means 5 of them, not half a second.
u64 parse_time_of_day(const std::string& s) {
    unsigned h = 0, m = 0, sec = 0, cs = 0;
    int n = std::sscanf(s.c_str(), "%u:%u:%u.%u", &h, &m, &sec, &cs);
    if (n < 2 || h > 23 || m > 59 || sec > 59 || cs > 99) throw stop("bad time of day \"" + s + "\"");
    // "12:30:15.50" is 45015 s, then 4501550 hundredths, then 45015500 ms, scaled to nanoseconds.
    // The ull constants keep the product in 64 bits.
    return ((h * 3600ull + m * 60ull + sec) * 100ull + cs) * 10ull * ns_per_ms;
}

machine_config parse_config(const json& d) {
    machine_config c;
    c.name = d.value("name", std::string("machine"));
    if (d.contains("cpu")) {
        const json& cpu = d.at("cpu");
        c.has_cpuid = cpu.value("cpuid", true);
        c.has_tsc = cpu.value("tsc", true);
        if (cpu.contains("tsc_mhz")) c.tsc_per_ns = cpu.at("tsc_mhz").get<double>() / 1000.0;
        if (cpu.contains("tsc_start")) c.tsc_start = cpu.at("tsc_start").get<u64>();
    }
    c.emm386 = choice(d, "emm386",
                      {{"absent", emm386_state::absent}, {"loaded", emm386_state::loaded},
                       {"other_answer", emm386_state::other_answer}},
                      emm386_state::absent);
    c.windows = choice(d, "windows",
                       {{"none", windows_state::none}, {"enhanced", windows_state::enhanced}, {"nt", windows_state::nt}},
                       windows_state::none);
    if (d.contains("page_tables")) {
        const json& p = d.at("page_tables");
        c.frames = choice(p, "frames", {{"contiguous", frame_layout::contiguous}, {"scattered", frame_layout::scattered}},
                          frame_layout::contiguous);
        if (p.contains("run_pages")) {
            c.run_pages = json_number(p.at("run_pages"));
            if (c.run_pages < 1 || c.run_pages > 1024) throw stop("\"run_pages\" is 1 to 1024");
        }
        c.tables = choice(p, "reach",
                          {{"reachable", table_reach::reachable}, {"gdt_high", table_reach::gdt_high},
                           {"tss_high", table_reach::tss_high}, {"directory_high", table_reach::directory_high}},
                          table_reach::reachable);
    }
    if (d.contains("time_of_day")) c.start_time_ns = parse_time_of_day(d.at("time_of_day").get<std::string>());
    if (d.contains("pic_masks")) {
        c.pic_master_mask = static_cast<u8>(json_number(d.at("pic_masks").at(0)));
        c.pic_slave_mask = static_cast<u8>(json_number(d.at("pic_masks").at(1)));
    }
    if (d.contains("dos_free_kb")) c.dos_free_paragraphs = json_number(d.at("dos_free_kb")) * 64;
    if (d.contains("environment"))
        for (auto& [k, v] : d.at("environment").items()) c.environment[k] = v.get<std::string>();
    c.keys = d.value("keys", std::string());
    if (d.contains("max_virtual_s")) c.max_virtual_ns = d.at("max_virtual_s").get<u64>() * ns_per_s;
    return c;
}

}  // namespace

// Later steps override earlier ones: named fields, then BARs, then bridge bus numbers, then the
// raw "config" bytes. The model runs last, when the function is filled in and on the bus.
pci_function& add_pci_function(machine& m, const json& f) {
    auto fn = std::make_unique<pci_function>();
    // The reference outlives the move of fn below, since only ownership changes hands and the
    // object stays where it is.
    pci_function& p = *fn;
    auto num = [&](const char* key, u32 fallback) { return f.contains(key) ? json_number(f.at(key)) : fallback; };
    p.set_word(0x00, static_cast<u16>(num("vendor_id", 0x8086)));
    p.set_word(0x02, static_cast<u16>(num("device_id", 0x0000)));
    p.set_word(0x04, static_cast<u16>(num("command", 0x0005)));
    p.set_word(0x06, static_cast<u16>(num("status", 0x0280)));
    p.set_byte(0x08, static_cast<u8>(num("revision", 0)));
    p.set_byte(0x09, static_cast<u8>(num("prog_if", 0)));
    p.set_byte(0x0A, static_cast<u8>(num("subclass", 0)));
    p.set_byte(0x0B, static_cast<u8>(num("class", 0)));
    p.set_byte(0x0E, static_cast<u8>(num("header_type", 0)));
    if (f.contains("bars")) {
        int i = 0;
        for (const json& b : f.at("bars")) {
            if (b.is_object())
                p.set_bar(i, json_number(b.at("value")), b.contains("size") ? json_number(b.at("size")) : 0);
            else
                p.set_bar(i, json_number(b), 0);
            ++i;
        }
    }
    // Only "subordinate_bus" triggers these writes; the primary and secondary numbers are ignored
    // without it.
    if (f.contains("subordinate_bus")) {
        p.set_byte(0x18, static_cast<u8>(num("primary_bus", 0)));
        p.set_byte(0x19, static_cast<u8>(num("secondary_bus", 0)));
        p.set_byte(0x1A, static_cast<u8>(num("subordinate_bus", 0)));
    }
    p.set_word(0x2C, static_cast<u16>(num("subsystem_vendor_id", 0)));
    p.set_word(0x2E, static_cast<u16>(num("subsystem_id", 0)));
    p.set_byte(0x3C, static_cast<u8>(num("interrupt_line", 0xFF)));
    p.set_byte(0x3D, static_cast<u8>(num("interrupt_pin", 0)));
    if (f.contains("config"))
        for (auto& [k, v] : f.at("config").items()) {
            // The key is wrapped as a JSON string so that offsets accept the same spellings as
            // values, such as "0x40".
            u32 offset = json_number(json(k));
            u32 value = json_number(v);
            // The number of hex digits sets how many bytes are written: "0x8086" has 6 characters,
            // (6 - 2 + 1) / 2 = 2 bytes, and "0x5" gives 1. A plain JSON number writes one byte.
            // Results outside 1 to 4 become 4.
            int width = v.is_string() ? static_cast<int>((v.get<std::string>().size() - 2 + 1) / 2) : 1;
            if (width < 1 || width > 4) width = 4;
            for (int i = 0; i < width; ++i) p.set_byte(offset + i, static_cast<u8>(value >> (8 * i)));
        }
    u8 bus = static_cast<u8>(num("bus", 0)), dev = static_cast<u8>(num("device", 0)),
       func = static_cast<u8>(num("function", 0));
    // Checked before the add, so a duplicate address stops the build instead of reaching the bus.
    if (m.pci().find(bus, dev, func))
        throw stop("two PCI functions at " + std::to_string(bus) + ":" + std::to_string(dev) + "." + std::to_string(func));
    m.pci().add(bus, dev, func, std::move(fn));
    if (f.contains("model")) {
        // This runs for every function that names a model, so registration has to tolerate being
        // repeated.
        register_builtin_models();
        std::string model = f.at("model").get<std::string>();
        const model_factory* factory = find_model(model);
        if (!factory) throw stop("unknown device model \"" + model + "\"");
        (*factory)(m, p, f);
    }
    return p;
}

namespace {

// The edge/level control as a BIOS programs it: every line a PCI function's
// interrupt pin is routed to is level-triggered (shared, active while
// asserted), except IRQ 14 and 15, which stay edge-triggered for the
// compatibility IDE channels.  "elcr" in the description sets it outright.
u16 bios_elcr(const json& d) {
    if (d.contains("elcr")) return static_cast<u16>(json_number(d.at("elcr")));
    u16 levels = 0;
    if (d.contains("pci"))
        for (const json& f : d.at("pci")) {
            if (!f.contains("interrupt_pin") || json_number(f.at("interrupt_pin")) == 0) continue;
            if (!f.contains("interrupt_line")) continue;
            u32 line = json_number(f.at("interrupt_line"));
            if (line < 16 && line != 14 && line != 15) levels = static_cast<u16>(levels | 1u << line);
        }
    return levels;
}

}  // namespace

std::unique_ptr<machine> build_machine(const json& d) {
    try {
        auto m = std::make_unique<machine>(parse_config(d));
        m->pic().set_elcr(bios_elcr(d));
        if (d.contains("pci"))
            for (const json& f : d.at("pci")) add_pci_function(*m, f);
        return m;
    } catch (const json::exception& e) {
        throw stop(std::string("machine description: ") + e.what());
    }
}

std::unique_ptr<machine> load_machine_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw stop("cannot read the machine description " + path);
    json d;
    // Syntax errors are caught here rather than in build_machine because only this function can
    // name the file.
    try {
        in >> d;
    } catch (const json::exception& e) {
        throw stop("machine description " + path + ": " + e.what());
    }
    return build_machine(d);
}

std::unique_ptr<machine> default_machine() { return build_machine(json::parse(default_machine_json())); }

}  // namespace sim
