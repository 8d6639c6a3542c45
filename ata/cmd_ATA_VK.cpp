// The interface probe and the readers of the vendor identity.  Every reader
// builds its texts in a working string first and copies the result into the
// caller's buffer only at the end, bounded by the buffer's capacity: a page
// text may fill all 512 bytes of its page without a terminator.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "ata/bounded_command.h"
#include "ata/cmd_ATA_VK.h"
#include "hw/strings.h"

namespace {

// Offsets within the reply pages.
constexpr unsigned page0_layout_byte = 32;         // designation only when 0, 1 or 2
constexpr unsigned page0_layout_limit = 2;
// The same byte is read two ways: as the layout code in `designation` and as the first extra byte
// in `identify_page2`.
constexpr unsigned page0_extra_first = 32;         // extra data: up to the first zero byte
constexpr unsigned page0_extra_limit = 128;
constexpr unsigned page0_extra_needed = 3;         // that many extra bytes ask for page 2
constexpr unsigned page1_model_first = 22;         // 20 characters in buffer order
constexpr unsigned page11_version_first = 128;     // the dotted version text lies in 128-167
constexpr unsigned page11_version_last = 167;
constexpr unsigned page11_version_length = 20;
constexpr unsigned page11_suffix_first = 464;      // four characters
constexpr unsigned page11_suffix_length = 4;
constexpr unsigned page11_text_limit = 35;         // of the designation
constexpr unsigned identity_word_offset = 30;      // vendor identity read reply
constexpr unsigned identity_short_first = 25;
constexpr unsigned identity_short_length = 3;
constexpr unsigned identity_long_first = 30;
constexpr unsigned identity_long_length = 13;
constexpr unsigned cf_text_length = 16;            // vendor read 0xCF reply
constexpr unsigned full_firmware_text_limit = 39;  // longer page texts give nothing
constexpr u16 two_blanks = 0x2020;
constexpr unsigned word133 = 133;
constexpr unsigned family_word_number = 158;

// Bytes from `first` up to the first zero byte, at most `limit` of them and
// never past the page.
std::string text_at(const u8* bytes, unsigned first, unsigned limit) {
    std::string s;
    // The page bound is tested before the byte is read, so a text that runs to the end of the page
    // needs no terminator.
    for (unsigned i = first; i < cmd_ATA_VK::page_bytes && i - first < limit && bytes[i]; ++i)
        s.push_back(static_cast<char>(bytes[i]));
    return s;
}

std::string page_text(const u8* bytes) { return text_at(bytes, 0, cmd_ATA_VK::page_bytes); }

// `trim_blanks` edits a C text in place, so it gets a terminated copy. The result is read back up
// to its first zero byte; an empty input is just the terminator.
std::string trimmed(const std::string& s) {
    std::vector<char> work(s.begin(), s.end());
    work.push_back('\0');
    trim_blanks(work.data());
    return std::string(work.data());
}

std::string without_blanks(const std::string& s) {
    std::string out;
    for (char ch : s)
        if (ch != ' ') out.push_back(ch);
    return out;
}

// The cast to unsigned char is needed because `toupper` is undefined for negative values, which
// bytes above 0x7F can be where char is signed.
std::string upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Up to the first zero byte, as a C text would end.
void end_at_zero(std::string& s) {
    // A `std::string` keeps embedded zero bytes and counts them in its size, so texts built from
    // raw device bytes are cut here.
    std::size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
}

// Copies a text into the caller's buffer, cut to what it holds.
char* copy_out(const std::string& text, char* out, std::size_t capacity) {
    // A capacity of 0 must be refused before the subtraction below, which would wrap to a huge
    // size. With capacity 8, a text of 12 characters is cut to 7 and a NUL.
    if (!out || capacity == 0) return nullptr;
    std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return out;
}

}  // namespace

// The most derived class builds a virtual base, so the values given to `dev` here count only when
// this class is that one. The kind `none` means not probed yet and makes the first query run the
// probe.
cmd_ATA_VK::cmd_ATA_VK() : dev(0, nullptr), cmd_ATA(0, nullptr, false), interface_kind(vendor_interface_kind::none) {}

cmd_ATA_VK::~cmd_ATA_VK() = default;

cmd_ATA_VK* cmd_ATA_VK::as_cmd_ATA_VK() { return this; }

// Folds refused, failed and timed out into false, for callers that need the reply and not the
// reason. The probe and `designation` tell these apart and call `finish_command` themselves.
bool cmd_ATA_VK::finished(command_block& block) { return finish_command(*this, block) == command_outcome::done; }

// `reply` has meaning only when this answers true; callers that reuse one page for two reads copy
// out the first text beforehand.
bool cmd_ATA_VK::run_keyed_page(page& reply, u8 page_number) {
    command_block block;
    build_keyed_identify_page(block, reply.words, page_number);
    return finished(block);
}

// ---- The interface probe --------------------------------------------------

bool cmd_ATA_VK::uses_identify_pages() {
    // Any kind but `none` is a settled answer, so a successful probe is not repeated and later
    // calls send nothing.
    if (interface_kind == vendor_interface_kind::none) {
        command_block block;
        // The candidate kind is set before the build because the same builder call is used for
        // both vendor reads and only this member differs between them. If the read ends without
        // error, the candidate simply stays.
        interface_kind = vendor_interface_kind::read_c1;
        build_vendor_identify(block, nullptr);
        command_outcome c1 = finish_command(*this, block);
        // No answer proves nothing about the drive, so the kind goes back to `none` and the next
        // query probes again. An ERR is an answer: the drive rejected this read and the next
        // candidate is tried.
        if (c1 == command_outcome::not_issued || c1 == command_outcome::timed_out) {
            interface_kind = vendor_interface_kind::none;
        } else if (c1 == command_outcome::failed) {
            interface_kind = vendor_interface_kind::read_c0;
            build_vendor_identify(block, nullptr);
            command_outcome c0 = finish_command(*this, block);
            if (c0 == command_outcome::not_issued || c0 == command_outcome::timed_out) {
                interface_kind = vendor_interface_kind::none;
            } else if (c0 == command_outcome::failed) {
                // With both vendor reads rejected, IDENTIFY decides between the two page kinds.
                // The signature test below names the base class on purpose: the override would see
                // the kind still at `read_c0` and answer false.
                build_identify_device(block);
                command_outcome id = finish_command(*this, block);
                if (id == command_outcome::not_issued || id == command_outcome::timed_out)
                    interface_kind = vendor_interface_kind::none;
                else if (id == command_outcome::failed)
                    interface_kind = vendor_interface_kind::identify_pages;
                else
                    interface_kind = cmd_ATA::has_p_signature() ? vendor_interface_kind::identify_pages_p
                                                                : vendor_interface_kind::identify_pages;
            }
        }
    }
    return interface_kind == vendor_interface_kind::identify_pages ||
           interface_kind == vendor_interface_kind::identify_pages_p;
}

// Also true when the probe got no answer, since the kind is then still `none`.
bool cmd_ATA_VK::uses_vendor_reads() { return !uses_identify_pages(); }

// Unlike the base version, which looks at the IDENTIFY word alone, this one requires the page
// interface and may send the probe's commands on first use.
bool cmd_ATA_VK::has_p_signature() {
    return uses_identify_pages() && interface_kind == vendor_interface_kind::identify_pages_p;
}

u16 cmd_ATA_VK::family_word() { return word(family_word_number); }

// ---- The designation -------------------------------------------------------

bool cmd_ATA_VK::designation(std::string& text) {
    // Every path answers true; a drive that yields nothing shows as an empty text.
    text.clear();
    page reply{};
    if (has_p_signature()) {
        if (!run_keyed_page(reply, page_firmware)) return true;
        text = page_text(reply.bytes()).substr(0, page11_text_limit);
        text.push_back(':');
        // Appends a fixed four bytes, zeros included, so the cut at the first zero must follow.
        // The text is at most 35 + 1 + 4 = 40 characters.
        text.append(reinterpret_cast<const char*>(reply.bytes()) + page11_suffix_first, page11_suffix_length);
        end_at_zero(text);
        return true;
    }
    if (uses_identify_pages()) {
        if (run_keyed_page(reply, page_designation)) {
            // The command can succeed and still return the marker in place of a page. The keyed
            // vendor read then fills the same buffer, and its outcome is ignored because the test
            // below judges the page contents.
            if (reply.word(0) == no_page_marker) {
                command_block block;
                build_keyed_vendor_read(block, reply.words, page_designation);
                finish_command(*this, block);
            }
            if (reply.word(0) != no_page_marker && reply.bytes()[page0_layout_byte] <= page0_layout_limit)
                text = without_blanks(trimmed(page_text(reply.bytes())));
        }
        // This suffix comes from the stored IDENTIFY data and is added even when the page gave no
        // text. A word 0x4142 appends ".AB", 0x4100 appends ".A", and two blanks append nothing.
        u16 w = word(word133);
        if (w != two_blanks) {
            text.push_back('.');
            text.push_back(static_cast<char>(w >> 8));
            text.push_back(static_cast<char>(w & 0xFF));
            end_at_zero(text);
        }
        return true;
    }
    command_block block;
    build_vendor_identify(block, reply.words);
    command_outcome outcome = finish_command(*this, block);
    if (outcome == command_outcome::not_issued || outcome == command_outcome::timed_out) return true;
    // A failed read leaves the zeroed page, which reads as the short form.
    u16 id = reply.word(identity_word_offset / 2);
    // Byte offset 30 is word 15, the first two characters of the long text. Zero there means no
    // long text, so the three characters from byte 25 are taken.
    if (id == 0)
        text = text_at(reply.bytes(), identity_short_first, identity_short_length);
    else
        text = trimmed(text_at(reply.bytes(), identity_long_first, identity_long_length));
    return true;
}

// An empty designation gives an empty text, not null; null means there was no buffer to write to.
char* cmd_ATA_VK::firmware_qualifier(char* out, std::size_t capacity) {
    if (!out) return nullptr;
    std::string text;
    designation(text);
    return copy_out(text, out, capacity);
}

// ---- The full firmware string ----------------------------------------------

bool cmd_ATA_VK::full_firmware(std::string& text) {
    text.clear();
    // Here true with an empty text means the drive has no such string, while false means the page
    // read did not complete. `full_firmware_string` turns only the latter into null.
    if (is_maker_drive(0, nullptr) == 0) return true;
    bool p = has_p_signature();
    page reply{};
    command_block block;
    build_keyed_identify(block, reply.words, p ? page_firmware : page_designation);
    if (!finished(block)) return false;
    // From here on the local `page` hides the type of the same name, so `reply` has to be declared
    // above it.
    std::string page = page_text(reply.bytes());
    // The length is measured before the blanks are removed, so a page text of 40 characters is
    // dropped even if blanks make up part of it.
    if (page.empty() || page.size() > full_firmware_text_limit) return true;
    text = without_blanks(page);
    if (p && !text.empty()) {
        text.push_back('.');
        text += without_blanks(text_at(reply.bytes(), page11_suffix_first, page11_suffix_length));
    }
    return true;
}

char* cmd_ATA_VK::full_firmware_string(char* out, std::size_t capacity) {
    if (!out) return nullptr;
    std::string text;
    if (!full_firmware(text)) return nullptr;
    return copy_out(text, out, capacity);
}

// ---- The unique id ---------------------------------------------------------

char* cmd_ATA_VK::unique_id(char* out, std::size_t capacity) {
    if (!out) return nullptr;
    // Only the page interface without the signature has the dotted designation that the id is
    // taken from.
    if (!uses_identify_pages() || has_p_signature()) return nullptr;
    std::string text;
    designation(text);
    // The designation is worked on in a copy of 39 characters; one that does
    // not fit there gives no id rather than one taken from a cut text.
    if (text.size() >= designation_copy_capacity) return nullptr;
    std::size_t dots = std::count(text.begin(), text.end(), '.');
    std::size_t last = text.rfind('.');
    // The dot count is tested first, which guarantees that `last` is a real position. The id is
    // the part after the last dot: in "A.B.C.XYZ" the size is 9 and `last` is 5, leaving 3
    // characters to compare with the required length.
    if ((dots != 3 && dots != 4) || text.size() - last - 1 != unique_id_length) return nullptr;
    return copy_out(text.substr(last + 1), out, capacity);
}

// ---- Keyed page 2 ----------------------------------------------------------

u16* cmd_ATA_VK::identify_page2(u16* record) {
    // `record` must hold a whole page. It is the work buffer for all three reads, so it is
    // overwritten even when the answer is null.
    if (!record) return nullptr;
    if (!uses_identify_pages() || has_p_signature()) return nullptr;
    command_block block;
    build_keyed_identify_page(block, record, page_designation);
    if (!finished(block)) return nullptr;
    const u8* bytes = reinterpret_cast<const u8*>(record);
    // Counted now, and the page 0 text copied below, because the read of page 1 replaces the
    // contents of `record`.
    std::size_t extra = text_at(bytes, page0_extra_first, page0_extra_limit).size();
    if (record[0] == no_page_marker) return nullptr;
    std::string page0 = page_text(bytes);
    build_keyed_identify_page(block, record, page_model);
    if (!finished(block)) return nullptr;
    // A page 1 that repeats page 0 is no sign of separate pages, so page 2 is then asked for only
    // if page 0 carried at least three extra bytes.
    if (page_text(bytes) != page0 || extra >= page0_extra_needed) {
        build_keyed_identify_page(block, record, page_extra);
        if (!finished(block)) return nullptr;
        return record;
    }
    return nullptr;
}

// ---- The version text ------------------------------------------------------

bool cmd_ATA_VK::version(std::string& text) {
    text.clear();
    page reply{};
    if (has_p_signature()) {
        if (run_keyed_page(reply, page_firmware)) {
            unsigned dots = 0;
            for (unsigned i = page11_version_first; i <= page11_version_last; ++i) {
                // The counter moves only on a dot, and the text starts after the second one: with
                // "1.2.ABC" at byte 128, that dot is at 131 and the text begins at 132. The limit
                // of 167 applies to the dot; the text may run past it.
                if (reply.bytes()[i] == '.' && ++dots == 2) {
                    text = text_at(reply.bytes(), i + 1, page11_version_length);
                    break;
                }
            }
        }
    } else if (uses_identify_pages()) {
        if (run_keyed_page(reply, page_designation) && reply.word(0) != no_page_marker) {
            // Saved because page 1 is read into the same reply. A page 1 equal to it gives no
            // version.
            std::string page0 = page_text(reply.bytes());
            if (run_keyed_page(reply, page_model)) {
                std::string page1 = page_text(reply.bytes());
                if (page1 != page0) text = page1;
            }
        }
    } else {
        command_block block;
        build_vendor_read_cf(block, reply.words);
        // The reply is cut at 16 characters or its first zero byte; a failed read leaves the
        // version empty.
        if (finished(block)) text = text_at(reply.bytes(), 0, cf_text_length);
    }
    text = trimmed(text);
    return true;
}

char* cmd_ATA_VK::vendor_version(char* out, std::size_t capacity) {
    if (!out) return nullptr;
    std::string text;
    version(text);
    return copy_out(text, out, capacity);
}

// ---- The model text of page 1 ----------------------------------------------

char* cmd_ATA_VK::identify_page1_text(char* out, std::size_t capacity) {
    // The signature test comes first, so the probe may run even when `out` is null.
    if (!has_p_signature() || !out) return nullptr;
    page reply{};
    if (!run_keyed_page(reply, page_model)) return nullptr;
    // The bytes are taken in buffer order, without the swap within each word that the IDENTIFY
    // texts need.
    return copy_out(trimmed(text_at(reply.bytes(), page1_model_first, page1_text_length)), out, capacity);
}

// ---- The KRP4 family test --------------------------------------------------

int cmd_ATA_VK::matches_firmware_family() {
    // The signature test must come first: its probe reads the IDENTIFY data that the word 243 test
    // then looks at.
    if (!has_p_signature() || !word243_bit14()) return 0;
    // The longest full firmware text is 39 + 1 + 4 = 44 characters and the IDENTIFY firmware text
    // has 8, so both fit with their NUL.
    char text[50];
    // A null answer or a text without the family name does not settle the matter; the IDENTIFY
    // firmware text is tried next.
    if (full_firmware_string(text, sizeof text)) {
        if (upper(text).find("KRP4") != std::string::npos) return 1;
    }
    // The length test makes positions 6 and 7 valid, as a zero byte in the IDENTIFY text would
    // shorten it. "ABCDEFM5" matches, "ABCDEFM7" does not.
    if (firmware_string(text) && std::strlen(text) == 8) {
        std::string fw = upper(text);
        if (fw[6] == 'M' && (fw[7] == '5' || fw[7] == '6')) return 1;
    }
    return 0;
}
