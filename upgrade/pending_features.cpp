#include "upgrade/pending_features.h"

namespace {

struct pending_row {
    bool (*needed)(const upgrade_options& o, const family_row& f);
    const char* line;
};

const pending_row pending_rows[] = {
    {[](const upgrade_options&, const family_row& f) {
         return f.download_path == 0 && f.id != family_report_only;
     },
     "This build cannot do the serial-console (TFSL) download of this family yet.\n"},
};

}  // namespace

const char* missing_capability(const upgrade_options& options, const family_row& family) {
    for (const pending_row& row : pending_rows)
        if (row.needed(options, family)) return row.line;
    return nullptr;
}
