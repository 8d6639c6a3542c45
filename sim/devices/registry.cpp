/*
 * Keeps the table from model name to factory and fills it with the built-in models.
 * register_builtin_models calls one registration function per family, and lookups through
 * find_model succeed only for names registered by then.
 */
#include "sim/devices/registry.h"

#include <map>

#include "sim/devices/ahci.h"
#include "sim/devices/intel_sata.h"
#include "sim/devices/maker_disk.h"
#include "sim/devices/mv7042.h"
#include "sim/devices/pci_ide.h"
#include "sim/devices/port_multiplier.h"
#include "sim/devices/promise_sata.h"
#include "sim/devices/sata_front_end.h"
#include "sim/devices/sii3124.h"
#include "sim/devices/sata_taskfile.h"
#include "sim/devices/sata_ide.h"

namespace sim {

namespace {
std::map<std::string, model_factory>& models() {
    static std::map<std::string, model_factory> m;
    return m;
}
}  // namespace

// Registering a name again replaces its factory.
void register_model(const std::string& name, model_factory factory) { models()[name] = std::move(factory); }

// Returns null for an unknown name. The pointer stays valid as other names are added, because map
// nodes do not move.
const model_factory* find_model(const std::string& name) {
    auto it = models().find(name);
    return it == models().end() ? nullptr : &it->second;
}

void register_builtin_models() {
    // Makes repeated calls harmless: a second run would overwrite factories registered since under
    // the same names.
    static bool done = false;
    if (done) return;
    done = true;
    register_ide_models();
    register_maker_models();
    register_ahci_model();
    register_sii3124_model();
    register_sata_front_end_model();
    register_port_multiplier_model();
    register_sata_taskfile_model();
    register_sata_ide_models();
    register_mv7042_model();
    register_intel_sata_model();
    register_promise_models();
}

}  // namespace sim
