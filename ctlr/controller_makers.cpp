// The classes this build can construct, one line per class key.  A class
// that is not listed yet is built by the generic rule (see the header).
#include "ctlr/controller_factory.h"
#include "ctlr/ctlr_ATA.h"

namespace {

template <class T>
ctlr* make(int index, const char* name, const pci_record* record, u32) {
    return new T(index, name, record);
}

controller_makers make_table() {
    controller_makers m;
    m.by_class[static_cast<int>(controller_class::ctlr_ATA)] = make<ctlr_ATA>;
    return m;
}

}  // namespace

const controller_makers& built_in_controller_makers() {
    static const controller_makers table = make_table();
    return table;
}
