// The vendor command set with a scripted drive behind it, at the level of the
// command model: every builder issues its block, and the issue answers it at
// once from a table of replies keyed by what the command asks for.  A request
// without a reply ends with ERR (ABRT), as the maker's drives refuse what they
// do not offer; a request listed as refused comes back not issued.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ata/cmd_ATA_VK.h"
#include "tests/ata/identify_image.h"
#include "tests/maker/vk_page.h"

class scripted_vk : public cmd_ATA_VK {
public:
    explicit scripted_vk(bool slave = false) : dev(0, "Scripted VK"), cmd_ATA(0, "Scripted VK", slave) {}

    // Requests by name: "identify" (plain IDENTIFY DEVICE), "page<n>" (keyed
    // IDENTIFY page n), "vread<n>" (keyed vendor read n), "c1", "c0", "cf";
    // "other" for anything else.
    static std::string request_of(const command_block& block);

    std::map<std::string, vk_page> replies;
    std::set<std::string> refused;     // not issued
    std::set<std::string> errors;      // end with ERR, the plain IDENTIFY included
    identify_image identify{};         // what a plain IDENTIFY DEVICE answers
    std::vector<std::string> sent;     // requests in order, refused ones included

    void load(const identify_fields& f) {
        identify = make_identify_image(f);
        take_identify();
    }
    void take_identify() {
        for (unsigned i = 0; i < 256; ++i)
            identify_data()[i] = static_cast<u16>(identify[2 * i] | (identify[2 * i + 1] << 8));
    }
    void set_word(unsigned n, u16 value) {
        identify[2 * n] = static_cast<u8>(value);
        identify[2 * n + 1] = static_cast<u8>(value >> 8);
        identify_data()[n] = value;
    }
    unsigned count(const std::string& request) const;

    const char* class_name() const override { return "Scripted_VK"; }
    int class_name_length() const override { return 11; }
    int enable_interrupts() override { return 1; }
    int disable_interrupts() override { return 0; }
    int interrupts_enabled() override { return 0; }
    command_block& issue(command_block& block) override;
    command_block& service(command_block& block) override { return block; }
    command_block& abort(command_block& block) override { return block; }

    // Build and issue, as the vendor drive classes do.
    command_block& build_identify_device(command_block& b) override { return issue(cmd_ATA::build_identify_device(b)); }
    command_block& build_keyed_identify(command_block& b, u16* buf, u8 page) override {
        return issue(cmd_ATA::build_keyed_identify(b, buf, page));
    }
    command_block& build_vendor_identify(command_block& b, u16* buf) override {
        return issue(cmd_ATA_VK::build_vendor_identify(b, buf));
    }
    command_block& build_keyed_vendor_read(command_block& b, u16* buf, u8 page) override {
        return issue(cmd_ATA_VK::build_keyed_vendor_read(b, buf, page));
    }
    command_block& build_keyed_identify_page(command_block& b, u16* buf, u8 page) override {
        return issue(cmd_ATA_VK::build_keyed_identify_page(b, buf, page));
    }
    command_block& build_vendor_read_cf(command_block& b, u16* buf) override {
        return issue(cmd_ATA_VK::build_vendor_read_cf(b, buf));
    }
};
