// The classes this build can construct, one line per class key.  A class
// that is not listed yet is built by the generic rule (see the header).
#include "ctlr/controller_factory.h"
#include "ctlr/ctlr_ATA.h"
#include "ctlr/ctlr_ATA_ACARD_865.h"
#include "ctlr/ctlr_ATA_CMD_646U.h"
#include "ctlr/ctlr_ATA_HPT.h"
#include "ctlr/ctlr_ATA_Promise_20269.h"
#include "ctlr/ctlr_ATA_SIS_963.h"
#include "ctlr/ctlr_ATA_Serverworks_CSB5.h"
#include "sata/AHCI/ctlr_AHCI.h"
#include "sata/ctlr_SA_SI_3124.h"
#include "sata/ctlr_SA_SIS.h"
#include "sata/ctlr_SA_Serverworks_Frodo.h"
#include "sata/ctlr_SA_VIA8237.h"
#include "sata/ctlr_SA_ATI.h"
#include "sata/ctlr_SA_SI_3112.h"
#include "sata/ctlr_SA_MV7042.h"
#include "sata/ctlr_SA_Intel_ICH.h"
#include "sata/ctlr_SA_Intel_ICH8.h"
#include "sata/ctlr_SA_ULi.h"
#include "sata/ctlr_SA_Promise_20375.h"
#include "sata/ctlr_SA_Promise_20579.h"
#include "sata/ctlr_SA_Promise_81518.h"

namespace {

template <class T>
ctlr* make(int index, const char* name, const pci_record* record, u32) {
    return new T(index, name, record);
}

ctlr* make_ahci(int index, const char* name, const pci_record* record, u32 quirks) {
    return new ctlr_AHCI(index, name, record, quirks);
}

controller_makers make_table() {
    controller_makers m;
    using C = controller_class;
    auto set = [&m](C key, controller_maker maker) { m.by_class[static_cast<int>(key)] = maker; };
    set(C::ctlr_ATA, make<ctlr_ATA>);
    set(C::ctlr_ATA_SIS_963, make<ctlr_ATA_SIS_963>);
    set(C::ctlr_ATA_Promise_20269, make<ctlr_ATA_Promise_20269>);
    set(C::ctlr_ATA_CMD_646U, make<ctlr_ATA_CMD_646U>);
    set(C::ctlr_ATA_HPT_366, make<ctlr_ATA_HPT_366>);
    set(C::ctlr_ATA_HPT_370, make<ctlr_ATA_HPT_370>);
    set(C::ctlr_ATA_HPT_302, make<ctlr_ATA_HPT_302>);
    set(C::ctlr_ATA_HPT_371, make<ctlr_ATA_HPT_371>);
    set(C::ctlr_ATA_Serverworks_CSB5, make<ctlr_ATA_Serverworks_CSB5>);
    set(C::ctlr_ATA_ACARD_865, make<ctlr_ATA_ACARD_865>);
    set(C::ctlr_AHCI, make_ahci);
    set(C::ctlr_SA_SI_3124, make<ctlr_SA_SI_3124>);
    set(C::ctlr_SA_VIA8237, make<ctlr_SA_VIA8237>);
    set(C::ctlr_SA_SIS, make<ctlr_SA_SIS>);
    set(C::ctlr_SA_Serverworks_Frodo, make<ctlr_SA_Serverworks_Frodo>);
    set(C::ctlr_SA_SI_3112, make<ctlr_SA_SI_3112>);
    set(C::ctlr_SA_MV7042, make<ctlr_SA_MV7042>);
    set(C::ctlr_SA_ATI_SB600, make<ctlr_SA_ATI_SB600>);
    set(C::ctlr_SA_ATI_SB700, make<ctlr_SA_ATI_SB700>);
    set(C::ctlr_SA_Intel_ICH5, make<ctlr_SA_Intel_ICH5>);
    set(C::ctlr_SA_Intel_ICH6, make<ctlr_SA_Intel_ICH6>);
    set(C::ctlr_SA_Intel_ICH8, make<ctlr_SA_Intel_ICH8>);
    set(C::ctlr_SA_Intel_ESB2, make<ctlr_SA_Intel_ESB2>);
    set(C::ctlr_SA_ULi, make<ctlr_SA_ULi>);
    set(C::ctlr_SA_Promise_20318, make<ctlr_SA_Promise_20318>);
    set(C::ctlr_SA_Promise_20375, make<ctlr_SA_Promise_20375>);
    set(C::ctlr_SA_Promise_20579, make<ctlr_SA_Promise_20579>);
    set(C::ctlr_SA_Promise_40518, make<ctlr_SA_Promise_40518>);
    set(C::ctlr_SA_Promise_20570, make<ctlr_SA_Promise_20570>);
    set(C::ctlr_SA_Promise_20575, make<ctlr_SA_Promise_20575>);
    set(C::ctlr_SA_Promise_81518, make<ctlr_SA_Promise_81518>);
    return m;
}

}  // namespace

const controller_makers& built_in_controller_makers() {
    static const controller_makers table = make_table();
    return table;
}
