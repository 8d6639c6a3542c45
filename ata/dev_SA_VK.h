// One of the maker's drives on a port of a serial-ATA controller: a dev_SA
// with the vendor command set, whose builders here also issue the block they
// fill.  It has no TFSL link.  The serial-ATA discovery re-creates a
// recognised dev_SA as this class with the conversion constructor.
#pragma once

#include "ata/dev_SA.h"
#include "ata/vk_issuing_drive.h"

class dev_SA_VK : public dev_SA, public vk_issuing_drive {
public:
    dev_SA_VK(int index, const char* name, ctlr_SA* controller, int port, bool slave);
    dev_SA_VK(int index, const char* name, dev_SA* existing);

    // Virtual operations, in slot order.
    ~dev_SA_VK() override;
    const char* class_name() const override;
    int class_name_length() const override;
    dev_SA_VK* as_dev_SA_VK() override;

};
