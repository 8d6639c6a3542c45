#include "ata/vk_settings.h"

#include "platform/platform.h"

namespace {

maker::guard_constants& in_force() {
    static maker::guard_constants constants = maker::built_in_constants();
    return constants;
}

}  // namespace

void load_drive_constants() {
    // Without an installed platform (the command model on its own) there is
    // no environment, and the built-in values hold.
    if (!platform::installed()) {
        in_force() = maker::built_in_constants();
        return;
    }
    in_force() = maker::constants_from([](const char* name) { return platform::get_env(name); });
}

const maker::guard_constants& drive_constants() { return in_force(); }
