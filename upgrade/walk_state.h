// What the per-drive flow and its download stage share while they walk the
// drives of one run: the run's options and package, the result the drive
// verdicts build up, and the state that one drive hands to the next.
#pragma once

#include "ata/command_block.h"
#include "hw/timer.h"
#include "upgrade/family_table.h"
#include "upgrade/options.h"
#include "upgrade/package_loader.h"

// Flags of the whole run, set by the walk and read after it.
extern bool non_maker_seen;        // a drive was not one of the maker's
extern bool filter_mismatch_seen;  // a "-k" or "-q" test failed
extern bool security_seen;         // a drive had its security enabled: no more SMART clearing
void reset_walk_flags();

// Result codes of the walk.
namespace walk_result {
constexpr int done = 0;
constexpr int list_has_firmware = 1;
constexpr int held_back = 2;
constexpr int failed = 3;
constexpr int no_drive = 4;
constexpr int filter_mismatch = 8;
}  // namespace walk_result

// Texts of a drive, each trimmed and upper-cased.
constexpr unsigned drive_text_capacity = 100;

struct walk_state {
    walk_state(const upgrade_options& o, const family_row& f, firmware_package& p) : options(o), family(f), package(p) {}

    const upgrade_options& options;
    const family_row& family;
    firmware_package& package;
    int result = walk_result::no_drive;
    // A failed download is the run's verdict whatever later drives find.
    bool download_failed = false;
    // So is a failed trusted-drive session (3 before 7), unless a download failed.
    int session_failure = 0;
    void keep_session_failure(int answer) {
        if (session_failure != walk_result::failed) session_failure = answer;
    }
    bool binary_mode = false;
    // The image the binary download sends by name ("-f" with "-b", or the
    // file of a matching "-h" entry); null sends the segment files.
    const char* binary_name = nullptr;
    command_block block;
    timer clock;
};

class cmd_ATA_VK;

// The second half of a drive's visit: the trusted-drive session, exclusions,
// revision rules, the download, SMART log clearing, the final IDENTIFY and
// standby.
void download_stage(walk_state& state, cmd_ATA_VK& drive);

// How a command of the walk ended.
enum class served { refused, failed, timed_out, done };

// Serves a block just built (and, on a drive object, issued) to its end.
// The service step has no limit of its own, so a drive that never finishes
// is given up after its command time-out (none when that is 0) and the
// block is left as it stands.
served serve_command(cmd_ATA& drive, command_block& block, const timer& clock);
