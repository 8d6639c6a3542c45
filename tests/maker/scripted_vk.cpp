/*
 * Names each command by its code, access code and features, then answers it at once from tables
 * that a test fills beforehand. issue() logs the name first and tries refused, then errors, then
 * replies, so a refusal hides the other two. Keyed commands are told apart by the built-in access
 * code, so a drive using another code would not be recognised here.
 */
#include "tests/maker/scripted_vk.h"

#include <cstring>

#include "maker/maker_constants.h"

std::string scripted_vk::request_of(const command_block& b) {
    maker::access_code code = maker::built_in_constants().vendor_access_code;
    bool keyed = b.lba_low == code[0] && b.lba_mid == code[1] && b.lba_high == code[2];
    switch (b.command) {
    case 0xEC:
        if (keyed) return "page" + std::to_string(b.features);
        return b.features == 0 ? "identify" : "other";
    case 0xC1:
        if (keyed) return "vread" + std::to_string(b.features);
        return (b.lba_low | b.lba_mid | b.lba_high | b.features) == 0 ? "c1" : "other";
    case 0xC0:
        return "c0";
    case 0xCF:
        return "cf";
    default:
        return "other";
    }
}

unsigned scripted_vk::count(const std::string& request) const {
    unsigned n = 0;
    for (const std::string& s : sent) n += s == request;
    return n;
}

command_block& scripted_vk::issue(command_block& block) {
    std::string request = request_of(block);
    sent.push_back(request);
    if (refused.count(request)) {
        block.state = command_state::not_issued;
        return block;
    }
    block.state = command_state::complete;
    const u8* data = nullptr;
    // Left empty so that data stays null and the request ends with ERR even if a reply is listed.
    if (errors.count(request)) {
    } else if (request == "identify") {
        data = identify.data();
    } else {
        auto it = replies.find(request);
        if (it != replies.end()) data = it->second.data();
    }
    if (!data) {
        block.status = 0x51;
        block.error = 0x04;
        return block;
    }
    block.status = 0x50;
    if (block.buffer) std::memcpy(block.buffer, data, 512);
    block.words_done = block.length_words;
    return block;
}
