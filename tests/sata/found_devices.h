// What a serial-ATA controller's discovery left in its flat device list:
// per device its name, index, port and type name, printable for gtest.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ata/dev.h"
#include "ata/dev_ATA.h"
#include "ctlr/ctlr.h"

namespace test_support {

struct found {
    std::string name;
    int index;
    int port;
    std::string cls;
    bool operator==(const found& o) const {
        return name == o.name && index == o.index && port == o.port && cls == o.cls;
    }
};

inline std::ostream& operator<<(std::ostream& os, const found& f) {
    return os << "{" << f.name << ", index " << f.index << ", port " << f.port << ", " << f.cls << "}";
}

inline std::vector<found> found_on(ctlr& c) {
    std::vector<found> out;
    for (int i = 0; i < c.get_device_count(); ++i) {
        dev* d = c.get_devices()[i];
        out.push_back({d->get_name(), d->get_index(), static_cast<int>(d->as_dev_ATA()->port()), d->class_name()});
    }
    return out;
}

}  // namespace test_support
