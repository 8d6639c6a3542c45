// Recognition of the maker's drives: by the model text of the IDENTIFY data,
// by the model text of keyed IDENTIFY page 1 for drives that carry the vendor
// byte 'P', or against a model text the program was given.
#include <cctype>
#include <cstring>
#include <string>

#include "ata/bounded_command.h"
#include "ata/cmd_ATA.h"
#include "ata/identify_words.h"
#include "ata/vk_settings.h"
#include "hw/strings.h"

namespace {

constexpr unsigned model_length = 40;
constexpr unsigned page_words = 256;
constexpr u8 page_model = 1;
constexpr unsigned page1_model_first = 22;
constexpr unsigned page1_model_length = 20;

// Model prefixes, compared without regard to case.
const char* const model_prefixes[] = {"VK", "CORVANE", "KESTRO VK"};
// On the vendor page only these count.
const char* const page_prefixes[] = {"VK", "CORVANE"};
// Searched anywhere in the blank-free, upper-cased model by the explicit
// check with an empty model text.
const char* const model_substrings[] = {"CORVANE", "KESTROVK"};

bool same_letters(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// True when `text` (of `length` characters) begins with `prefix`.
bool begins_with(const char* text, std::size_t length, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    return n <= length && same_letters(text, prefix, n);
}

template <std::size_t N>
bool begins_with_any(const char* text, std::size_t length, const char* const (&prefixes)[N]) {
    for (const char* p : prefixes)
        if (begins_with(text, length, p)) return true;
    return false;
}

bool explicit_check(const char* drive_model, const char* model) {
    if (!model) return 0;
    std::size_t given = std::strlen(model);
    if (given > 0) return given <= model_length && same_letters(drive_model, model, given);
    std::string squeezed;
    for (std::size_t i = 0; i < model_length && drive_model[i]; ++i)
        if (drive_model[i] != ' ') squeezed.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(drive_model[i]))));
    for (const char* s : model_substrings)
        if (squeezed.find(s) != std::string::npos) return true;
    std::size_t vk = squeezed.find("VK");
    if (vk == std::string::npos) return false;
    for (std::size_t at : {vk + 2, vk + 3})
        if (at < squeezed.size() && std::isdigit(static_cast<unsigned char>(squeezed[at]))) return true;
    return false;
}

}  // namespace

int cmd_ATA::is_maker_drive(u8 check_mode, const char* model) {
    char drive_model[model_length + 1];
    model_string(drive_model);
    // The model text ends at its first zero byte: bytes after it are padding.
    std::size_t length = std::strlen(drive_model);

    if (check_mode == 1) return explicit_check(drive_model, model) ? 1 : 0;

    if (begins_with_any(drive_model, length, model_prefixes)) return 1;
    if ((word(id_word::vendor_signature) >> 8) != ID_MAKER_SIGNATURE) return 0;

    u16 reply[page_words] = {};
    command_block block;
    build_keyed_identify(block, reply, page_model);
    if (finish_command(*this, block) != command_outcome::done) return 0;

    char text[page1_model_length + 1];
    std::memcpy(text, reinterpret_cast<const u8*>(reply) + page1_model_first, page1_model_length);
    text[page1_model_length] = '\0';
    trim_blanks(text);
    return begins_with_any(text, std::strlen(text), page_prefixes) ? 1 : 0;
}
