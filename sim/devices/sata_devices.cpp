/*
 * Builds the device behind a link by choosing a factory by model name. Named models win over the
 * single front-end factory, which takes the remaining names, and both must be registered before a
 * device is made.
 */
#include "sim/devices/sata_devices.h"

#include <map>

namespace sim {

namespace {
std::map<std::string, sata_device_factory>& models() {
    static std::map<std::string, sata_device_factory> m;
    return m;
}
sata_device_factory& front_end() {
    static sata_device_factory f;
    return f;
}
}  // namespace

void register_sata_device_model(const std::string& model, sata_device_factory factory) {
    models()[model] = std::move(factory);
}

void register_sata_front_end(sata_device_factory factory) { front_end() = std::move(factory); }

std::unique_ptr<sata_device_end> make_sata_device(machine& m, const std::string& name, const nlohmann::json& d,
                                                  sata_link& link) {
    std::string model = d.value("model", std::string("ata_disk"));
    auto it = models().find(model);
    if (it != models().end()) return it->second(m, name, d, link);
    // An empty std::function tests false, so without a registered front end this falls through to
    // the throw.
    if (front_end()) return front_end()(m, name, d, link);
    throw stop("no serial-ATA device model \"" + model + "\"");
}

}  // namespace sim
