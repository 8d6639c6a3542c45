// Registration of the Promise serial-ATA models and of the line sharer.
#include "sim/devices/irq_sharer.h"
#include "sim/devices/promise_81518.h"
#include "sim/devices/promise_sata.h"
#include "sim/devices/registry.h"

namespace sim {

void register_promise_models() {
    using nlohmann::json;
    register_model("promise_sata",
                   [](machine& m, pci_function& f, const json& d) { m.add_device<promise_sata>(m, f, d); });
    register_model("promise_81518",
                   [](machine& m, pci_function& f, const json& d) { m.add_device<promise_81518>(m, f, d); });
    register_model("irq_sharer", [](machine& m, pci_function& f, const json& d) { m.add_device<irq_sharer>(m, f, d); });
}

}  // namespace sim
