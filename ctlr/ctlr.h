// Root of every controller class: the IDE controller and its chip classes
// and, through the serial-ATA base, every serial-ATA and AHCI controller.
//
// A controller holds its number and display name, the flat list of the drives
// found on it with a selected entry, the timer that every wait of the
// controller and of its drives uses, and its registration on an IRQ line.
// It owns its drives, its hook and its name.  Controller classes are told
// apart only through the casts and the type name below.
#pragma once

#include "ctlr/irq_hook.h"
#include "hw/timer.h"
#include "hw/types.h"

class dev;
struct pci_record;

class ctlr_ATA;
class ctlr_ATA_CMD_646U;
class ctlr_ATA_HPT_366;
class ctlr_ATA_HPT_370;
class ctlr_ATA_HPT_302;
class ctlr_ATA_HPT_371;
class ctlr_ATA_ACARD_865;
class ctlr_ATA_Promise_20269;
class ctlr_ATA_Serverworks_CSB5;
class ctlr_SA;
class ctlr_SA_SI_3112;
class ctlr_SA_SI_3124;
class ctlr_SA_Promise_20318;
class ctlr_SA_Promise_20375;
class ctlr_SA_Promise_20579;
class ctlr_SA_Intel_ICH5;
class ctlr_SA_Intel_ICH6;
class ctlr_SA_Serverworks_Frodo;
class ctlr_SA_VIA8237;
class ctlr_SA_MV7042;

class ctlr {
public:
    ctlr(int index, const char* name);
    ctlr(const ctlr&) = delete;
    ctlr& operator=(const ctlr&) = delete;

    int get_index() const { return index; }
    const char* get_name() const { return name; }
    // Replaces the name by a copy; null, or a copy that cannot be made,
    // keeps the old one.  Answers the name in force.
    const char* set_name(const char* new_name);

    // Virtual operations, in slot order.
    virtual ~ctlr();
    virtual const char* class_name() const = 0;
    virtual int class_name_length() const = 0;
    virtual ctlr_ATA* as_ctlr_ATA();
    virtual ctlr_ATA_CMD_646U* as_ctlr_ATA_CMD_646U();
    virtual ctlr_ATA_HPT_366* as_ctlr_ATA_HPT_366();
    virtual ctlr_ATA_HPT_370* as_ctlr_ATA_HPT_370();
    virtual ctlr_ATA_HPT_302* as_ctlr_ATA_HPT_302();
    virtual ctlr_ATA_HPT_371* as_ctlr_ATA_HPT_371();
    virtual ctlr_ATA_ACARD_865* as_ctlr_ATA_ACARD_865();
    virtual ctlr_ATA_Promise_20269* as_ctlr_ATA_Promise_20269();
    virtual void* reserved_cast_ata();
    virtual ctlr_ATA_Serverworks_CSB5* as_ctlr_ATA_Serverworks_CSB5();
    virtual ctlr_SA* as_ctlr_SA();
    virtual ctlr_SA_SI_3112* as_ctlr_SA_SI_3112();
    virtual ctlr_SA_SI_3124* as_ctlr_SA_SI_3124();
    virtual ctlr_SA_Promise_20318* as_ctlr_SA_Promise_20318();
    virtual ctlr_SA_Promise_20375* as_ctlr_SA_Promise_20375();
    virtual ctlr_SA_Promise_20579* as_ctlr_SA_Promise_20579();
    virtual ctlr_SA_Intel_ICH5* as_ctlr_SA_Intel_ICH5();
    virtual ctlr_SA_Intel_ICH6* as_ctlr_SA_Intel_ICH6();
    virtual void* reserved_cast_sa();
    virtual ctlr_SA_Serverworks_Frodo* as_ctlr_SA_Serverworks_Frodo();
    virtual ctlr_SA_VIA8237* as_ctlr_SA_VIA8237();
    virtual ctlr_SA_MV7042* as_ctlr_SA_MV7042();
    virtual pci_record* copy_pci_record(pci_record* out);
    virtual dev** get_devices();
    virtual int get_device_count();
    virtual dev* select_device(int index);
    virtual int select_index(int index);
    virtual timer* get_timer();
    virtual irq_hook* get_irq_hook();
    // Nonzero: the interrupt came from this controller and has been handled.
    // Runs inside the dispatcher: reads and acknowledges registers only.
    virtual int service_interrupt(int irq);
    // exclusive 0 asks for a chained hook, 1 for an exclusive one.  Null when
    // the line is not 0-15, the controller already has a hook, or the host
    // could not enter the line (the line is then left as it was).
    virtual irq_hook* hook_irq(int irq, int exclusive);
    // 0 done (or no hook), 1 the hook was not in its chain.
    virtual int unhook_irq();
    virtual void unmask_irq();
    virtual dev** probe_devices(bool spin_up, u8 check_mode, const char* model);

protected:
    int index;
    char* name;     // owned, new[]; null when none was given
    dev** devices;  // owned array of device_count entries; the drives belong to the subclass's tables
    int device_count;
    timer clock;
    int current;    // selected index into the flat list; -1 none
    irq_hook* hook;

    // Frees the flat list (not the devices it names) and, when device_count
    // is positive, makes a new one of that many null entries with the first
    // selected.  False when the new list is empty.
    bool renew_device_list();
};
