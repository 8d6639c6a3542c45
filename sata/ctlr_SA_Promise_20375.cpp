#include "sata/ctlr_SA_Promise_20375.h"

namespace {
using namespace promise_reg;
constexpr int ports_with_parallel = 3;
constexpr int serial_ports = 2;
}  // namespace

// --- 20375

ctlr_SA_Promise_20375::ctlr_SA_Promise_20375(int index, const char* name, const pci_record* record)
    : ctlr_SA_Promise_20318(index, name) {
    use_parallel_channel();
    if (!take_window(record, ports_with_parallel)) return;
    init_ports();
    hook_line();
}

// The drive table goes before the bases' destructors run: theirs would read
// six entries of it.
ctlr_SA_Promise_20375::~ctlr_SA_Promise_20375() {
    release_devices(serial_ports);
    drives = nullptr;
}

const char* ctlr_SA_Promise_20375::class_name() const { return "Ctlr_SA_Promise_20375"; }
int ctlr_SA_Promise_20375::class_name_length() const { return 21; }
ctlr_SA_Promise_20375* ctlr_SA_Promise_20375::as_ctlr_SA_Promise_20375() { return this; }

dev** ctlr_SA_Promise_20375::probe_devices(bool spin_up, u8 check_mode, const char* model) {
    return probe_with_parallel(spin_up, check_mode, model);
}

dev* ctlr_SA_Promise_20375::attach_device(const char* key, int port, int drive) {
    if (port == parallel_port) return attach_parallel(key, drive);
    return ctlr_SA_Promise_20318::attach_device(key, port, drive);
}

int ctlr_SA_Promise_20375::rebuild_device_list() { return rebuild_with_parallel(); }

void ctlr_SA_Promise_20375::write_scontrol(int port, u32 value) {
    if (port == parallel_port) write_parallel_reset(value);
    else ctlr_SA_Promise_20318::write_scontrol(port, value);
}

// --- 20575

ctlr_SA_Promise_20575::ctlr_SA_Promise_20575(int index, const char* name, const pci_record* record)
    : ctlr_SA_Promise_20579(index, name) {
    use_parallel_channel();
    if (!take_window(record, ports_with_parallel)) return;
    register_window.write32(hotplug, hotplug_init_20579);
    init_ports();
    hook_line();
}

ctlr_SA_Promise_20575::~ctlr_SA_Promise_20575() {
    release_devices(serial_ports);
    drives = nullptr;
}

const char* ctlr_SA_Promise_20575::class_name() const { return "Ctlr_SA_Promise_20575"; }
int ctlr_SA_Promise_20575::class_name_length() const { return 21; }
ctlr_SA_Promise_20575* ctlr_SA_Promise_20575::as_ctlr_SA_Promise_20575() { return this; }

dev** ctlr_SA_Promise_20575::probe_devices(bool spin_up, u8 check_mode, const char* model) {
    return probe_with_parallel(spin_up, check_mode, model);
}

dev* ctlr_SA_Promise_20575::attach_device(const char* key, int port, int drive) {
    if (port == parallel_port) return attach_parallel(key, drive);
    return ctlr_SA_Promise_20579::attach_device(key, port, drive);
}

int ctlr_SA_Promise_20575::rebuild_device_list() { return rebuild_with_parallel(); }

void ctlr_SA_Promise_20575::write_scontrol(int port, u32 value) {
    if (port == parallel_port) write_parallel_reset(value);
    else ctlr_SA_Promise_20579::write_scontrol(port, value);
}

int ctlr_SA_Promise_20575::hotplug_supported() { return 0; }
int ctlr_SA_Promise_20575::hotplug_state(int) { return 0; }
void ctlr_SA_Promise_20575::ack_hotplug(int) {}
void ctlr_SA_Promise_20575::init_phy() {}
