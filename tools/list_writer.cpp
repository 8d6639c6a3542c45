/*
 * Produces the contents of the two list files in memory and leaves the writing to the caller. A
 * scrambled list is a marker, a two-byte tail and then the text, each byte replaced by one that
 * its scheme turns back into the original. A model list is plain text made of two labelled lines
 * with semicolons between the fields. The functions keep no state between calls.
 */
#include "tools/list_writer.h"

#include <cstdio>

#include "upgrade/list_scrambling.h"

namespace list_tool {

namespace ls = list_scrambling;

namespace {

// The scrambled byte that the older scheme reads back as `plain`: a byte
// of the first case that gives it, else the byte itself when no case takes
// it.  False when neither works.
bool older_byte(u8 plain, u8* out) {
    for (int i = 0; i < ls::older_case_count; ++i) {
        const u8 candidate = static_cast<u8>(plain + ls::older_cases[i].amount);
        // The reading side picks the case from the scrambled byte, so a candidate that belongs to
        // another case would come back with the wrong amount. The sum wraps at 256: plain 0xFE
        // with an amount of 5 would give 0x03.
        if (candidate != ls::end_byte && ls::older_case_of(candidate) == i) {
            *out = candidate;
            return true;
        }
    }
    if (plain != ls::end_byte && ls::older_case_of(plain) < 0) {
        *out = plain;
        return true;
    }
    return false;
}

// Adding newer_add and then XORing with newer_mask restores the plain byte, so here the XOR comes
// first and the subtraction last, modulo 256.
bool newer_byte(u8 plain, u8* out) {
    if (plain == ls::end_byte) return false;
    *out = static_cast<u8>((plain ^ ls::newer_mask) - ls::newer_add);
    return true;
}

// The fields A and B give "A;B;" with the final separator and "A;B" without it. An empty list
// gives an empty string either way.
std::string joined(const std::vector<std::string>& fields, bool final_separator) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += fields[i];
        if (i + 1 < fields.size() || final_separator) line += ';';
    }
    return line;
}

}  // namespace

// Leaves the output untouched when the name is unknown.
bool parse_scheme(const std::string& text, scheme* out) {
    if (text == "older" || text == "v1") *out = scheme::older;
    else if (text == "newer" || text == "v2") *out = scheme::newer;
    else return false;
    return true;
}

// On failure the output holds the marker and the bytes scrambled so far, so it is usable only
// after true. The error pointer may be null.
bool scramble_list(const std::string& text, scheme s, std::vector<u8>* out, std::string* error) {
    out->clear();
    const char* marker = s == scheme::older ? ls::older_marker : ls::newer_marker;
    out->insert(out->end(), marker, marker + ls::marker_length);
    out->insert(out->end(), ls::marker_tail, ls::marker_tail + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const u8 plain = static_cast<u8>(text[i]);
        u8 scrambled = 0;
        // A zero byte is refused under both schemes. The text "A" followed by a zero reports
        // offset 1, counted in the text without the marker.
        const bool ok = plain != 0 && (s == scheme::older ? older_byte(plain, &scrambled) : newer_byte(plain, &scrambled));
        if (!ok) {
            // The longest message has 60 characters, with a 20-digit offset, so 64 is enough.
            char where[64];
            std::snprintf(where, sizeof where, "byte 0x%02X at offset %zu cannot be scrambled", plain, i);
            if (error) *error = where;
            return false;
        }
        out->push_back(scrambled);
    }
    return true;
}

std::string model_list_text(const model_list_plan& plan) {
    const std::string end = plan.crlf ? "\r\n" : "\n";
    std::string text = model_label;
    // The extra separator puts an empty field before the first model: ";A;B;" instead of "A;B;".
    if (plan.every_model) text += ';';
    text += joined(plan.models, plan.final_separator) + end;
    text += firmware_label + joined(plan.revisions, plan.final_separator);
    if (plan.final_newline) text += end;
    return text;
}

}  // namespace list_tool
