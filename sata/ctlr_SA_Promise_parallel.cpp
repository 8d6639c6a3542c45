// The parallel ATA channel that the 20375 and the 20575 carry as port 2: its
// drive table, interrupt routing, reset line, attach, flat list and
// discovery.
#include <new>

#include "ata/ata_commands.h"
#include "ata/dev_ATA.h"
#include "ata/dev_SA.h"
#include "ctlr/ide_registers.h"
#include "sata/ctlr_SA_Promise_20318.h"

namespace {

using namespace ata_register;
using namespace promise_reg;

constexpr u8 device_bit = 0x10;  // device register bit 4: the slave is selected

}  // namespace

void ctlr_SA_Promise_20318::use_parallel_channel() {
    parallel_drives[0] = parallel_drives[1] = nullptr;
    drives = parallel_drives;
}

void ctlr_SA_Promise_20318::service_parallel_port() {
    // Nothing on the channel: the bus floats.
    if (read_register(parallel_port, alternate_status) == ATA_SR_NONE) return;
    const int d = (read_register(parallel_port, device) & device_bit) ? 1 : 0;
    if (drives[d])
        drives[d]->on_interrupt();
    else
        read_register(parallel_port, status);
}

void ctlr_SA_Promise_20318::write_parallel_reset(u32 value) {
    if (!valid_port(parallel_port)) return;
    const u8 b = register_window.read8(parallel_reset);
    register_window.write8(parallel_reset,
                           static_cast<u8>((value & scontrol_det_comreset) ? b & ~parallel_run : b | parallel_run));
}

dev* ctlr_SA_Promise_20318::attach_parallel(const char* key, int drive) {
    if (!key || !valid_port(parallel_port)) return nullptr;
    const int d = drive ? 1 : 0;
    const int n = device_count - (drives[d] ? 1 : 0);
    dev* created = create_device(key, parallel_port + d, n, parallel_port, d);
    dev_ATA* a = created ? created->as_dev_ATA() : nullptr;
    if (!a) {
        delete created;
        return nullptr;
    }
    delete_drive(d);
    drives[d] = a;
    device_count = n + 1;
    rebuild_device_list();
    return created;
}

int ctlr_SA_Promise_20318::rebuild_with_parallel() {
    if (!renew_device_list()) return 0;
    int n = 0;
    for (int p = 0; p < channel_count && n < device_count; ++p) {
        if (p == parallel_port) {
            for (int d = 0; d < 2 && n < device_count; ++d)
                if (drives[d]) devices[n++] = drives[d];
        } else if (port_devices && port_devices[p]) {
            devices[n++] = port_devices[p];
        }
    }
    return device_count;
}

dev** ctlr_SA_Promise_20318::probe_with_parallel(bool spin_up, u8 check_mode, const char* model) {
    command_block block;
    delete_devices(parallel_port);
    rebuild_device_list();
    if (!valid_port(parallel_port)) return get_devices();
    for (int p = 0; p < parallel_port; ++p) probe_port(block, p, spin_up, check_mode, model);

    soft_reset(parallel_port);
    // Both signatures are read before any IDENTIFY: its register writes reach
    // both drives and would overwrite the slave's signature.
    task_file_shadow signatures[2] = {};
    int answered[2];
    for (int d = 0; d < 2; ++d) answered[d] = read_signature(parallel_port, d, &signatures[d]);
    for (int d = 0; d < 2; ++d)
        if (answered[d]) probe_parallel_position(block, d, signatures[d], check_mode, model);

    timer_mark mark;
    clock.start(mark);
    int s = read_register(parallel_port, alternate_status);
    while (s != ATA_SR_NONE && (s & ATA_SR_BSY) && clock.elapsed_s(mark) <= port_settle_more_than_s)
        s = read_register(parallel_port, alternate_status);
    write_register(parallel_port, device, !drives[0] && drives[1] ? ATA_SEL_SLAVE : ATA_SEL_MASTER);
    rebuild_device_list();
    return get_devices();
}

void ctlr_SA_Promise_20318::probe_parallel_position(command_block& block, int d, const task_file_shadow& sig,
                                                    u8 check_mode, const char* model) {
    // The other position's probe may have been the last to select a drive.
    write_register(parallel_port, device, d ? ATA_SEL_SLAVE : ATA_SEL_MASTER);
    if (sig.count != 1 || sig.lba_low != 1) return;
    bool packet;
    if (sig.lba_mid == ATA_SIG_ATA_MID && sig.lba_high == ATA_SIG_ATA_HIGH)
        packet = false;
    else if (sig.lba_mid == ATA_SIG_PACKET_MID && sig.lba_high == ATA_SIG_PACKET_HIGH)
        packet = true;
    else
        return;
    dev* created = create_device(packet ? "Dev_ATA_ATAPI" : "Dev_ATA", parallel_port + d, device_count,
                                 parallel_port, d);
    dev_ATA* a = created ? created->as_dev_ATA() : nullptr;
    if (!a) {
        delete created;
        return;
    }
    drives[d] = a;
    if (packet)
        a->build_identify_packet_device(block);
    else
        a->build_identify_device(block);
    timer_mark mark;
    clock.start(mark);
    while (block.is_pending()) {
        a->service(block);
        if (clock.elapsed_s(mark) > identify_more_than_s) break;
    }
    // A drive that moved fewer words than IDENTIFY holds is not there: a
    // lone master completes commands for an absent slave at once.
    const bool failed = block.state == command_state::prepared || block.state == command_state::not_issued ||
                        block.is_pending() || (block.status & ATA_SR_ERR) || block.words_done < block.length_words ||
                        clock.elapsed_s(mark) > identify_more_than_s;
    if (failed) {
        delete_drive(d);
        return;
    }
    ++device_count;
    if (a->is_maker_drive(check_mode, model) != 1) return;
    dev* n = convert_device("Dev_ATA_VK", parallel_port + d, a);
    dev_ATA* converted = n ? n->as_dev_ATA() : nullptr;
    if (!converted) {
        delete n;
        return;
    }
    delete_drive(d);
    drives[d] = converted;
}
