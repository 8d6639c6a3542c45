#include "sim/devices/maker_disk.h"

#include <nlohmann/json.hpp>

#include <cstring>

#include "sim/description.h"
#include "sim/devices/drive_registry.h"
#include "sim/machine.h"

namespace sim {

using nlohmann::json;
using namespace ata;

namespace {

// Page offsets the maker's layouts fix.
constexpr unsigned at_model = 22, at_layout = 32, at_version = 128, at_suffix = 464;

struct identity_name {
    const char* name;
    vendor_identity kind;
};
constexpr identity_name identity_names[] = {
    {"read_c1", vendor_identity::read_c1},
    {"read_c0", vendor_identity::read_c0},
    {"pages", vendor_identity::pages},
    {"pages_p", vendor_identity::pages_p},
};

// The handlers pass these same strings to offers(), so a name added here has no effect until a
// handler asks for it.
const char* const refusable[] = {"c1", "c0", "cf", "f7", "fa_fb", "e0", "clear_log", "aa_ab", "9a", "55", "8e"};

// Text that would run past the end of the page is cut, not refused, and an offset of 512 or more
// writes nothing.
void place(maker_disk::page& p, unsigned offset, const std::string& text) {
    for (std::size_t i = 0; i < text.size() && offset + i < p.size(); ++i) p[offset + i] = static_cast<u8>(text[i]);
}

std::map<int, maker_disk::page> read_pages(const json& d, const char* key) {
    std::map<int, maker_disk::page> out;
    if (!d.contains(key)) return out;
    // JSON object keys are strings, so each is wrapped as a JSON value for json_number to convert.
    // If two keys yield the same number, the later one replaces the page.
    for (auto& [k, v] : d.at(key).items()) out[static_cast<int>(json_number(json(k)))] = maker_disk::make_page(v);
    return out;
}

// Low byte first: bytes 00h C0h at the start give C000h for word 0. The data must reach at least
// byte 2n + 1.
u16 word_of(const std::vector<u8>& data, unsigned n) { return static_cast<u16>(data[2 * n] | data[2 * n + 1] << 8); }

}  // namespace

// The order settles overlaps, as later entries overwrite earlier ones: "layout" replaces the first
// byte of "extra", "fields" can patch what stands before them, and "no_page" has the last word on
// bytes 0 and 1. A null description gives a page of zeros.
maker_disk::page maker_disk::make_page(const json& d) {
    page p{};
    if (d.is_null()) return p;
    if (d.contains("text")) place(p, 0, d.at("text").get<std::string>());
    if (d.contains("model")) place(p, at_model, d.at("model").get<std::string>());
    if (d.contains("extra")) place(p, at_layout, d.at("extra").get<std::string>());
    if (d.contains("layout")) p[at_layout] = static_cast<u8>(json_number(d.at("layout")));
    if (d.contains("version")) place(p, at_version, d.at("version").get<std::string>());
    if (d.contains("suffix")) place(p, at_suffix, d.at("suffix").get<std::string>());
    if (d.contains("fields"))
        for (const json& f : d.at("fields")) place(p, json_number(f.at("at")), f.at("text").get<std::string>());
    if (d.value("no_page", false)) {
        p[0] = static_cast<u8>(NO_PAGE_MARKER);
        p[1] = static_cast<u8>(NO_PAGE_MARKER >> 8);
    }
    return p;
}

maker_disk::maker_disk(machine& m, std::string name, const json& d) : ata_disk(m, std::move(name), d) {
    std::string kind = d.value("identity", std::string("pages_p"));
    bool known = false;
    for (const identity_name& n : identity_names)
        if (kind == n.name) {
            identity_ = n.kind;
            known = true;
        }
    if (!known) throw stop("unknown vendor identity \"" + kind + "\"");
    vendor_byte_ = identity_ == vendor_identity::pages_p ? 'P' : 0;
    if (d.contains("vendor_byte")) {
        const json& v = d.at("vendor_byte");
        vendor_byte_ = v.is_string() && v.get<std::string>().size() == 1 ? static_cast<u8>(v.get<std::string>()[0])
                                                                          : static_cast<u8>(json_number(v));
    }
    family_word_ = static_cast<u16>((json_number(d.value("family", json(0))) & 0xFF) << 8 |
                                    (json_number(d.value("family_low", json(0))) & 0xFF));
    if (d.contains("word133")) {
        std::string t = d.at("word133").get<std::string>();
        if (t.size() != 2) throw stop("word133 takes two characters");
        word133_ = static_cast<u16>(u8(t[0]) << 8 | u8(t[1]));
    }
    word150_ = static_cast<u16>(json_number(d.value("word150", json(0))));
    word243_ = static_cast<u16>(json_number(d.value("word243", json(0))));
    if (d.contains("identity_reply")) identity_reply_ = make_page(d.at("identity_reply"));
    if (d.contains("version_reply")) version_reply_ = make_page(d.at("version_reply"));
    pages_ = read_pages(d, "pages");
    vendor_pages_ = read_pages(d, "vendor_pages");
    if (d.contains("refuses"))
        for (const json& r : d.at("refuses")) {
            std::string what = r.get<std::string>();
            bool ok = false;
            for (const char* name : refusable) ok = ok || what == name;
            if (!ok) throw stop("unknown vendor command \"" + what + "\" to refuse");
            refused_.insert(what);
        }
    if (d.contains("settings"))
        for (auto& [k, v] : d.at("settings").items()) settings_[k] = v.get<std::string>();
    if (d.contains("security")) security_ = std::make_unique<security_application>(d.at("security"));
    if (d.contains("console") && !d.at("console").is_null()) console_ = std::make_unique<maker_console>(*this, d.at("console"));
}

maker_disk::~maker_disk() = default;

bool maker_disk::console_command(u8 code) {
    if (!console_) return false;
    console_->command(code);
    return true;
}

void maker_disk::reset_started() {
    if (console_) console_->reset();
}

bool maker_disk::keeps_record(u8 code) const { return !console_ || console_->keeps_record(code); }

// The drive's own setting wins over the machine's environment. The pointer handed back for a
// setting points into settings_, which is filled only in the constructor, so it stays valid while
// the constants are read.
maker::guard_constants maker_disk::constants() const {
    return maker::constants_from([this](const char* name) -> const char* {
        auto it = settings_.find(name);
        if (it != settings_.end()) return it->second.c_str();
        return m_.get_env(name);
    });
}

void maker_disk::build_identify(identify_data& id) const {
    ata_disk::build_identify(id);
    id.words[WORD_GENERAL] = NO_PAGE_MARKER;  // the maker's drives' general configuration word
    id.words[WORD_SUFFIX] = word133_;
    id.words[WORD_VENDOR] = static_cast<u16>((id.words[WORD_VENDOR] & 0x00FF) | vendor_byte_ << 8);
    id.words[WORD_FLAGS_150] = word150_;
    id.words[WORD_FAMILY] = family_word_;
    id.words[WORD_FLAGS_243] = word243_;
}

bool maker_disk::keyed(const maker::guard_constants& c) const {
    return reg(REG_LBA_LOW) == c.vendor_access_code[0] && reg(REG_LBA_MID) == c.vendor_access_code[1] &&
           reg(REG_LBA_HIGH) == c.vendor_access_code[2];
}

// The page number comes from the features register in both keyed paths. A number without an entry
// aborts, and a page that is found is copied into the transfer.
void maker_disk::answer_page(const std::map<int, page>& from, int number) {
    auto it = from.find(number);
    if (it == from.end()) return abort();
    start_pio_in(std::vector<u8>(it->second.begin(), it->second.end()), SECTOR_BYTES);
}

void maker_disk::identify_command(const maker::guard_constants& c) {
    if (keyed(c)) return answer_page(pages_, features());
    // Without the access code this is IDENTIFY DEVICE, whose features, count
    // and LBA registers the standard leaves unused: whatever they hold
    // (a keyed request with a wrong code included), the drive answers its
    // IDENTIFY data, whose first word is the no-page marker.
    ata_disk::execute(CMD_IDENTIFY_DEVICE);
}

// A keyed C1h picks a vendor page before the drive's identity is looked at. Without the key,
// features and the three LBA registers must be zero, and only the code that matches identity_ gets
// the identity reply; "pages" and "pages_p" drives answer neither code.
void maker_disk::identity_read(u8 code, const maker::guard_constants& c) {
    if (code == CMD_VK_IDENTITY_C1 && keyed(c)) return answer_page(vendor_pages_, features());
    if (features() != 0 || reg(REG_LBA_LOW) || reg(REG_LBA_MID) || reg(REG_LBA_HIGH)) return abort();
    bool answers = code == CMD_VK_IDENTITY_C1 ? identity_ == vendor_identity::read_c1 && offers("c1")
                                              : identity_ == vendor_identity::read_c0 && offers("c0");
    if (!answers) return abort();
    start_pio_in(std::vector<u8>(identity_reply_.begin(), identity_reply_.end()), SECTOR_BYTES);
}

void maker_disk::clear_sector(const std::vector<u8>& data, const maker::guard_constants& c) {
    // The family's layout: the drives of the short-clear family (the upgrade
    // program's family 45) take the short sector, every other family the
    // guarded one.
    bool short_layout = (family_word_ >> 8) == maker::short_clear_family_code;
    std::vector<u16> want(SECTOR_BYTES / 2, 0);
    if (short_layout) {
        want[0] = CLEAR_ACTION_SHORT;
    } else {
        const u16 guarded[] = {CLEAR_ACTION, c.clear_sector_guard_1, 0x0000, 0x0007, 0x0006, 0x0000,
                               0x3002,       0x0002,               c.clear_sector_guard_2};
        std::copy(std::begin(guarded), std::end(guarded), want.begin());
    }
    clear_record r;
    r.action = word_of(data, 0);
    r.accepted = true;
    for (unsigned i = 0; i < want.size(); ++i) r.accepted = r.accepted && word_of(data, i) == want[i];
    clears_.push_back(r);
    if (r.accepted) {
        save_written("smart-clear", data);
        return complete();
    }
    abort();
}

// Only two subcommands are taken over here, and both need the SMART key in LBA mid and high. Other
// requests, those without the key included, go to the base disk.
void maker_disk::smart_command(const maker::guard_constants& c) {
    bool smart_key = reg(REG_LBA_MID) == SMART_KEY_MID && reg(REG_LBA_HIGH) == SMART_KEY_HIGH;
    if (smart_key && features() == SMART_VENDOR_E0) {
        if (!offers("e0") || count() != c.smart_e0_key[0] || reg(REG_LBA_LOW) != c.smart_e0_key[1]) return abort();
        return complete();
    }
    if (smart_key && features() == SMART_WRITE_LOG && reg(REG_LBA_LOW) == SMART_LOG_CLEAR) {
        if (!offers("clear_log") || count() == 0) return abort();
        // The constants are captured by value because the callback can outlive this call; the
        // sector is judged by the constants in force when the command was issued.
        return start_pio_out(SECTOR_BYTES, SECTOR_BYTES, [this, c](std::vector<u8>& data) { clear_sector(data, c); });
    }
    ata_disk::execute(CMD_SMART);
}

void maker_disk::execute(u8 code) {
    maker::guard_constants c = constants();
    switch (code) {
    case CMD_IDENTIFY_DEVICE: return identify_command(c);
    case CMD_VK_IDENTITY_C1:
    case CMD_VK_IDENTITY_C0: return identity_read(code, c);
    case CMD_SMART: return smart_command(c);
    case CMD_VK_READ_CF:
        if (!offers("cf")) return abort();
        return start_pio_in(std::vector<u8>(version_reply_.begin(), version_reply_.end()), SECTOR_BYTES);
    case CMD_VK_MODE_F7: {
        if (!offers("f7")) return abort();
        std::array<u8, 4> sent = {count(), reg(REG_LBA_LOW), reg(REG_LBA_MID), reg(REG_LBA_HIGH)};
        // The full four-byte key turns vendor mode on and four zeros turn it off. A different
        // pattern aborts and leaves the mode as it was.
        if (sent == c.vendor_mode_key)
            vendor_mode_ = true;
        else if (sent == std::array<u8, 4>{0, 0, 0, 0})
            vendor_mode_ = false;
        else
            return abort();
        return complete();
    }
    case CMD_VK_READ_FA:
    case CMD_VK_WRITE_FB: {
        if (!offers("fa_fb") || reg(REG_LBA_MID) != c.vendor_sector_key[0] ||
            reg(REG_LBA_HIGH) != c.vendor_sector_key[1])
            return abort();
        // LBA low picks one of 256 slots. The write callback captures this copy, so it does not
        // depend on what the register holds when the data is in.
        u8 n = reg(REG_LBA_LOW);
        if (code == CMD_VK_READ_FA) {
            auto it = vendor_sectors_.find(n);
            // A slot that was never written reads as zeros, and reading it adds no entry to the
            // map.
            return start_pio_in(it == vendor_sectors_.end() ? std::vector<u8>(SECTOR_BYTES, 0) : it->second,
                                SECTOR_BYTES);
        }
        return start_pio_out(SECTOR_BYTES, SECTOR_BYTES, [this, n](std::vector<u8>& data) {
            vendor_sectors_[n] = data;
            complete();
        });
    }
    case CMD_VK_WRITE_AA:
        if (!offers("aa_ab")) return abort();
        return start_pio_out(2 * SECTOR_BYTES, SECTOR_BYTES, [this](std::vector<u8>& data) {
            aa_data_ = data;
            complete();
        });
    case CMD_VK_READ_AB:
        if (!offers("aa_ab")) return abort();
        // Returns what 0xAA last stored, or 1024 zero bytes before the first write.
        return start_pio_in(aa_data_, SECTOR_BYTES);
    case CMD_VK_WRITE_9A:
        if (!offers("9a")) return abort();
        return start_pio_out(SECTOR_BYTES, SECTOR_BYTES, [this](std::vector<u8>& data) {
            note_9a_ = data;
            complete();
        });
    case CMD_VK_COMMAND_55:
        if (!offers("55")) return abort();
        return complete();
    case CMD_VK_TRANSFER_8E:
        if (!offers("8e")) return abort();
        // The features register chooses the direction, and both directions share transfer_data_,
        // so a read before the first write returns 512 zero bytes.
        if (features() == TRANSFER_8E_READ) return start_pio_in(transfer_data_, SECTOR_BYTES);
        if (features() == TRANSFER_8E_WRITE)
            return start_pio_out(SECTOR_BYTES, SECTOR_BYTES, [this](std::vector<u8>& data) {
                transfer_data_ = data;
                complete();
            });
        return abort();
    case CMD_TFSL_ENTER:
    case CMD_TFSL_FETCH:
        // An override that returns true must have ended the command or started its transfer
        // itself, as nothing more happens to it here. Only false leads to the abort; the security
        // commands below follow the same rule.
        if (!console_command(code)) abort();
        return;
    case CMD_TRUSTED_SEND:
    case CMD_TRUSTED_RECEIVE:
        if (!security_command(code)) abort();
        return;
    default: return ata_disk::execute(code);
    }
}

// Has to run before a description naming "maker_disk" is built, because drives are looked up by
// model name.
void register_maker_models() {
    register_drive_model("maker_disk", [](machine& m, const std::string& name, const json& d) {
        return std::unique_ptr<ata_device>(new maker_disk(m, name, d));
    });
}

}  // namespace sim
