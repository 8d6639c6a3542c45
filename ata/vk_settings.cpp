#include "ata/vk_settings.h"

#include "platform/platform.h"

namespace {

// Without an installed platform (the command model on its own) there is no
// environment, and the built-in values hold.
const char* from_dos_environment(const char* name) {
    return platform::installed() ? platform::get_env(name) : nullptr;
}

}  // namespace

void use_dos_environment_settings() { maker::set_system_lookup(&from_dos_environment); }

maker::guard_constants drive_constants() {
    use_dos_environment_settings();
    return maker::system_constants();
}
