// Guard constants of the maker's drives and the other drive-side values the
// two sides must agree on.  The drives compare them; the driver sends them
// and the simulated drives check them, and both read them from here so the
// two can never drift apart.
//
// Every value has a built-in default and can be set from outside through one
// environment variable per constant (the table `settings()` names them).
// Each side passes its own environment lookup in: the driver its DOS
// environment, the simulated drive its machine's.  This module stands on its
// own: it includes nothing of the driver library or of the simulator.
//
// The values are keys: nothing here prints or logs them, and callers must not
// either.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace maker {

// Three bytes, sent in LBA low, LBA mid and LBA high (first byte in LBA low)
// by the keyed IDENTIFY and the keyed vendor reads.
using access_code = std::array<std::uint8_t, 3>;

struct guard_constants {
    // Keyed IDENTIFY pages and keyed vendor reads: LBA low, mid, high.
    access_code vendor_access_code;
    // Vendor command 0xF7 when it enables: sector count, LBA low, mid, high.
    std::array<std::uint8_t, 4> vendor_mode_key;
    // Vendor commands 0xFA and 0xFB: LBA mid, LBA high.
    std::array<std::uint8_t, 2> vendor_sector_key;
    // SMART subcommand 0xE0: sector count, LBA low.
    std::array<std::uint8_t, 2> smart_e0_key;
    // Entering the serial console: sector count, LBA low, mid, high.
    std::array<std::uint8_t, 4> tfsl_entry_signature;
    // What the console answers before it takes a certificate-table upload.
    std::array<std::uint8_t, 10> tfsl_upload_answer;
    // Words 1 and 8 of the SMART clear sector (0xC000 layout).
    std::uint16_t clear_sector_guard_1;
    std::uint16_t clear_sector_guard_2;
    // The two key references of the trusted-drive authentication and the
    // challenge pattern that picks the second one.
    std::array<std::uint8_t, 2> key_references;
    std::array<std::uint8_t, 8> key_test_pattern;
    // Drive family names in the console banner that keep the paced sending.
    std::array<std::string, 2> paced_families;
};

// The drive family code (high byte of IDENTIFY word 158) of the drives that
// take the short SMART clear sector: the family the upgrade program's table
// lists as id 45.  Product data, not a key: it has no setting.
constexpr std::uint8_t short_clear_family_code = 0x28;

// Answers the value of an environment variable, or null when it is not set.
using env_lookup = std::function<const char*(const char* name)>;

// The built-in values.
guard_constants built_in_constants();

// The values in force under an environment: every variable that is set and
// well formed replaces its built-in value.  A variable that is malformed, or
// whose value a drive could not tell from an ordinary command (an access code
// of 00 00 00 or 01 00 00, a signature starting with 0, an all-zero mode
// key), keeps the built-in value and its name is added to `rejected`.
// A null lookup gives the built-in values.
guard_constants constants_from(const env_lookup& lookup, std::vector<std::string>* rejected = nullptr);

// One setting: its environment variable and what it holds.
struct setting {
    const char* variable;
    const char* meaning;
};
const std::vector<setting>& settings();

}  // namespace maker
