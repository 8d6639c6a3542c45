// A drive on a port of a serial-ATA controller.  It is a dev_ATA in every
// respect (register access, issue, service, abort, reset, the build-and-issue
// operations) except its type tags, its own copy of the controller pointer
// and its interrupt notice, which only marks the interrupt: those
// controllers present or emulate the task file per port, and the status is
// read by the next service step.
#pragma once

#include "ata/dev_ATA.h"

class ctlr_SA;

class dev_SA : public virtual dev_ATA {
public:
    dev_SA(int index, const char* name, ctlr_SA* controller, int port, bool slave);
    dev_SA(int index, const char* name, dev_SA* existing);

    // Virtual operations, in slot order.
    ~dev_SA() override;
    const char* class_name() const override;
    int class_name_length() const override;
    dev_SA* as_dev_SA() override;
    ctlr* controller() override;
    int on_interrupt() override;

protected:
    ctlr_SA* owner_ctlr;  // the same controller as dev_ATA's; not owned
};
