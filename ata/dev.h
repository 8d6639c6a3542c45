// Root of every drive class and command-set class.  It carries what a
// controller or a program needs to know about any drive without knowing its
// kind: a number, a display name, the controller it hangs on, a way to tell
// it of an interrupt, and the hand-made type tags (type name, its length and
// one cast per class of the family).  Drive kinds are told apart only through
// these tags.
//
// Every drive class reaches `dev` through virtual inheritance, so a drive
// object holds exactly one `dev`; the most derived class constructs it.
#pragma once

class ctlr;
class cmd_ATA;
class cmd_ATA_VK;
class cmd_TFSL;
class dev_ATA;
class dev_ATA_VK;
class dev_SA;
class dev_SA_VK;

class dev {
public:
    // The name is copied; null leaves the drive without one.
    dev(int index, const char* name);
    dev(const dev&) = delete;
    dev& operator=(const dev&) = delete;

    int get_index() const { return index; }
    const char* get_name() const { return name; }
    // Replaces the name by a copy of `new_name`; null, or a copy that cannot
    // be made, keeps the old one.  Answers the name in force.
    const char* set_name(const char* new_name);

    // Virtual operations, in slot order.
    virtual ~dev();
    virtual ctlr* controller();
    // The controller's notice that the drive's interrupt line fired; non-zero
    // when the drive took note.
    virtual int on_interrupt();
    virtual const char* class_name() const = 0;
    virtual int class_name_length() const = 0;
    virtual cmd_ATA* as_cmd_ATA();
    virtual cmd_ATA_VK* as_cmd_ATA_VK();
    virtual cmd_TFSL* as_cmd_TFSL();
    virtual void* reserved_cast_1();
    virtual void* reserved_cast_2();
    virtual dev_ATA* as_dev_ATA();
    virtual dev_ATA_VK* as_dev_ATA_VK();
    virtual dev_SA* as_dev_SA();
    virtual dev_SA_VK* as_dev_SA_VK();

private:
    int index;
    char* name;  // owned, new[]
};
