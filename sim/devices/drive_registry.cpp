/*
 * Maps model names to drive factories; registering a name again replaces its factory, and an
 * unknown name finds null.
 */
#include "sim/devices/drive_registry.h"

#include <map>

namespace sim {

namespace {
// Built on first use, so registration during static initialisation finds it ready.
std::map<std::string, drive_factory>& drive_models() {
    static std::map<std::string, drive_factory> m;
    return m;
}
}  // namespace

void register_drive_model(const std::string& model, drive_factory factory) {
    drive_models()[model] = std::move(factory);
}

const drive_factory* find_drive_model(const std::string& model) {
    auto it = drive_models().find(model);
    return it == drive_models().end() ? nullptr : &it->second;
}

}  // namespace sim
