// A value for every guard-constant variable, none of them the built-in one,
// for the runs that check both programs under set constants.
#pragma once

#include <map>
#include <string>

#include "maker/maker_constants.h"

namespace test_support {

inline const std::map<std::string, std::string>& every_guard_setting() {
    static const std::map<std::string, std::string> settings = {
        {"VK_ACCESS_CODE", "A1B2C3"},
        {"VK_MODE_KEY", "11223344"},
        {"VK_SECTOR_KEY", "5566"},
        {"VK_SMART_E0_KEY", "7788"},
        {"VK_TFSL_SIGNATURE", "99AABBCC"},
        {"VK_TFSL_ANSWER", "0102030405060708090A"},
        {"VK_CLEAR_GUARD_1", "1357"},
        {"VK_CLEAR_GUARD_2", "2468"},
        {"VK_KEY_REFERENCES", "3141"},
        {"VK_KEY_TEST_PATTERN", "0F1E2D3C4B5A6978"},
        {"VK_PACED_FAMILIES", "Alpha-,Beta-"},
    };
    return settings;
}

// The access code of the table, as the LBA registers carry it.
constexpr unsigned char set_access_code[3] = {0xA1, 0xB2, 0xC3};

// The constants the table gives; `rejected` receives the variables it sets
// that are refused (none, when the table is sound).
inline maker::guard_constants every_guard_constant(std::vector<std::string>* rejected) {
    return maker::constants_from(
        [](const char* name) -> const char* {
            auto it = every_guard_setting().find(name);
            return it == every_guard_setting().end() ? nullptr : it->second.c_str();
        },
        rejected);
}

}  // namespace test_support
