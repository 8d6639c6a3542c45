// Construction, shutdown, interrupt service, resets and discovery of the
// AHCI driver.  The command path is ctlr_AHCI_commands.cpp.
#include "sata/AHCI/ctlr_AHCI.h"

#include <cstring>

#include "ata/ata_commands.h"
#include "ata/dev_SA.h"
#include "ctlr/ide_registers.h"
#include "platform/platform.h"
#include "sata/AHCI/ahci_registers.h"

using namespace ahci_reg;
using namespace ata_register;

namespace {

constexpr u32 page_bytes = 4096;
constexpr u32 register_page_bytes = 4096;
constexpr u32 io_base_mask = 0xFFFE;
constexpr int io_bars = 5;
constexpr int abar_index = 5;
constexpr u32 bar_io_space = 0x1;
constexpr u32 bar_flags_mask = 0xF;
constexpr u32 scratch_bytes = 1048576;

// Waits, in milliseconds unless named otherwise.
constexpr u32 hr_settle_ms = 25;
constexpr u32 hr_more_than_ms = 1000;  // the standard clears HR within one second
constexpr u32 ae_settle_ms = 100;
constexpr u32 comreset_hold_ms = 1;
constexpr u32 comreset_release_ms = 50;
constexpr u32 fre_settle_ms = 25;
constexpr u32 fixed_fr_wait_ms = 200;
constexpr u32 engine_more_than_ms = 500;
constexpr u32 restore_idle_fre_ms = 20;
constexpr u32 soft_reset_hold_ms = 25;
constexpr u32 soft_reset_release_ms = 150;
constexpr u32 soft_reset_more_than_s = 5;
constexpr u32 port_reset_more_than_s = 31;  // 32 s
constexpr u32 busy_wait_more_than_s = 10;  // the busy wait at the end of a probed port

constexpr u32 port_interrupts = PxIE_DHRE | PxIE_SDBE | PxIE_DPE | PxIE_IFE;

bool det_shows_device(u32 sstatus) {
    u32 det = sstatus & PxSSTS_DET_MASK;
    return (det & 1) && det != 0xF;
}

}  // namespace

// --- construction

void ctlr_AHCI::init_tables() {
    // channel_polled asks for the hook; the polled column only keeps the
    // base's refresh within the table.
    lay_out_ports(tables, 0, 1);
    channel_count = max_ports;
    for (int p = 0; p < max_ports; ++p) {
        hob_selected[p] = 0;
        dma_active[p] = 0;
        saved_port_interrupts[p] = 0;
        std::memset(&port_state[p], 0, sizeof port_state[p]);
        port_state[p].shadow[status] = TFD_NO_DEVICE_STATUS;
        port_state[p].total_blocks = 1;
        port_state[p].sectors_per_block = 1;
        fis_area_buffer[p] = command_list_buffer[p] = command_table_buffer[p] = data_buffer[p] = nullptr;
        fis_area[p] = command_list[p] = command_table[p] = nullptr;
    }
}

ctlr_AHCI::ctlr_AHCI(int index, const char* name)
    : ctlr_SA(index, name), register_buffer(nullptr), hba(0), saved_registers{}, registers_saved(false),
      quirks(0) {
    init_tables();
}

ctlr_AHCI::ctlr_AHCI(int index, const char* name, const pci_record* record, u32 quirk_bits)
    : ctlr_SA(index, name), register_buffer(nullptr), hba(0), saved_registers{}, registers_saved(false),
      quirks(quirk_bits) {
    init_tables();
    pci = *record;
    for (int bar = 0; bar < io_bars; ++bar) pci.header[4 + bar] &= io_base_mask;
    channel_irq[0] = pci.interrupt_line();
    clear_interrupt_disable();
    try {
        start_hba();
    } catch (...) {
        // Give back everything taken so far, as the destructor would.
        shut_down();
        throw;
    }
}

ctlr_AHCI::~ctlr_AHCI() { shut_down(); }

void ctlr_AHCI::map_registers() {
    const u32 abar = pci.bar(abar_index);
    const u32 physical = abar & ~bar_flags_mask;
    if ((abar & bar_io_space) || physical == 0) throw ahci_text::map_failure;
    register_window.info = platform::mem_info{0, register_page_bytes, physical};
    if (platform::physical_address_mapping(&register_window.info) != 0) throw ahci_text::map_failure;
    register_window.mapped = true;
    u16 selector = 0;
    if (platform::allocate_ldt_descriptors(1, &selector) != 0) throw ahci_text::map_failure;
    register_window.selector = selector;
    register_window.has_selector = true;
    if (platform::set_segment_base(selector, register_window.info.address) != 0 ||
        platform::set_segment_limit(selector, register_page_bytes - 1) != 0)
        throw ahci_text::map_failure;
    // The register page need not start a page: an ABAR inside a page spans
    // two, and the buffer must cover both.
    const u32 in_page = physical & (page_bytes - 1);
    const u32 span = (in_page + register_page_bytes + page_bytes - 1) & ~(page_bytes - 1);
    register_buffer = new dma_buffer(span, page_bytes);
    // Locked mode maps the physical pages into the buffer; near-pointer mode
    // takes the linear address the host's mapping gave.
    platform::mem_info range{0, register_page_bytes,
                             register_buffer->locked() ? physical : register_window.info.address};
    if (register_buffer->map_physical(range) != 0) throw ahci_text::map_failure;
    hba = static_cast<u32>(reinterpret_cast<std::uintptr_t>(register_buffer->address()));
}

void ctlr_AHCI::reset_hba(bool throw_on_time_out) {
    wr(GHC, rd(GHC) | GHC_HR);
    clock.wait_ms(hr_settle_ms);
    timer_mark mark;
    clock.start(mark);
    while (rd(GHC) & GHC_HR) {
        if (clock.elapsed_ms(mark) > hr_more_than_ms) {
            if (throw_on_time_out) throw ahci_text::reset_timed_out;
            return;
        }
    }
}

void ctlr_AHCI::start_hba() {
    map_registers();
    for (u32 at = 0; at < register_page_bytes; at += 4) {
        u32 v = rd(at);
        std::memcpy(saved_registers + at, &v, 4);
    }
    registers_saved = true;
    reset_hba(true);
    clock.wait_ms(ae_settle_ms);
    wr(GHC, 0);
    wr(GHC, rd(GHC) | GHC_AE);
    {
        dma_buffer scratch(scratch_bytes, page_bytes);  // held until the ports run
        const u32 implemented = rd(PI);
        for (int p = 0; p < max_ports; ++p)
            if (implemented & (1u << p)) start_port(p);
        hook_irq(pci.interrupt_line(), 0);
        wr(IS, rd(IS));
        wr(GHC, rd(GHC) | GHC_IE);
    }
}

void ctlr_AHCI::comreset(int port) {
    u32 sctl = prd(port, PxSCTL);
    sctl = (sctl & ~(PxSCTL_IPM_MASK | PxSCTL_DET_MASK)) | PxSCTL_IPM_NONE;
    pwr(port, PxSCTL, sctl | 1);
    clock.wait_ms(comreset_hold_ms);
    pwr(port, PxSCTL, sctl);
    clock.wait_ms(comreset_release_ms);
}

bool ctlr_AHCI::wait_cmd(int port, u32 bit, bool set, u32 ms) {
    timer_mark mark;
    clock.start(mark);
    while (((prd(port, PxCMD) & bit) != 0) != set)
        if (clock.elapsed_ms(mark) > ms) return false;
    return true;
}

void ctlr_AHCI::wait_fr(int port) {
    clock.wait_ms(fre_settle_ms);
    if (quirks & quirk_fixed_fr_wait)
        clock.wait_ms(fixed_fr_wait_ms);
    else
        wait_cmd(port, PxCMD_FR, true, engine_more_than_ms);
}

void ctlr_AHCI::start_port(int p) {
    if (rd(CAP) & CAP_SSS) pwr(p, PxCMD, prd(p, PxCMD) | PxCMD_SUD);
    comreset(p);
    if (!det_shows_device(prd(p, PxSSTS))) return;
    pwr(p, PxCMD, prd(p, PxCMD) & ~(PxCMD_ST | PxCMD_FRE));

    command_list_buffer[p] = new dma_buffer(COMMAND_LIST_BYTES, COMMAND_LIST_ALIGN);
    command_list_buffer[p]->resolve_physical();
    command_list[p] = static_cast<u8*>(command_list_buffer[p]->address());
    std::memset(command_list[p], 0, COMMAND_LIST_BYTES);
    command_table_buffer[p] = new dma_buffer(COMMAND_TABLE_BYTES, COMMAND_TABLE_ALIGN);
    command_table_buffer[p]->resolve_physical();
    command_table[p] = static_cast<u8*>(command_table_buffer[p]->address());
    std::memset(command_table[p], 0, COMMAND_TABLE_BYTES);
    data_buffer[p] = new dma_buffer(data_buffer_bytes, 2);
    data_buffer[p]->resolve_physical();
    std::memset(data_buffer[p]->address(), 0, data_buffer_bytes);
    port_state[p].data = static_cast<u16*>(data_buffer[p]->address());
    data_buffer[p]->scatter_list(data_runs[p]);

    const u32 table = command_table_buffer[p]->physical_address();
    std::memcpy(command_list[p] + HEADER_CTBA, &table, 4);
    std::memset(command_list[p] + HEADER_CTBAU, 0, 4);
    pwr(p, PxCLB, command_list_buffer[p]->physical_address());
    pwr(p, PxCLBU, 0);

    fis_area_buffer[p] = new dma_buffer(RFIS_BYTES, RFIS_ALIGN);
    fis_area_buffer[p]->resolve_physical();
    fis_area[p] = static_cast<u8*>(fis_area_buffer[p]->address());
    std::memset(fis_area[p], 0, RFIS_BYTES);
    pwr(p, PxFB, fis_area_buffer[p]->physical_address());
    pwr(p, PxFBU, 0);

    pwr(p, PxCMD, prd(p, PxCMD) | PxCMD_FRE);
    wait_fr(p);
    pwr(p, PxSERR, prd(p, PxSERR));
    pwr(p, PxIS, prd(p, PxIS));
    pwr(p, PxCI, 0);
    pwr(p, PxCMD, prd(p, PxCMD) | PxCMD_ST);
    wait_cmd(p, PxCMD_CR, true, engine_more_than_ms);
    pwr(p, PxIE, 0);
    pwr(p, PxIE, port_interrupts);
}

// --- shutdown

void ctlr_AHCI::release_port_buffers(int p) {
    delete command_list_buffer[p];
    delete fis_area_buffer[p];
    delete data_buffer[p];
    delete command_table_buffer[p];
    command_list_buffer[p] = fis_area_buffer[p] = data_buffer[p] = command_table_buffer[p] = nullptr;
    command_list[p] = fis_area[p] = command_table[p] = nullptr;
    port_state[p].data = nullptr;
    data_runs[p].clear();
}

u32 ctlr_AHCI::saved(u32 offset) const {
    u32 v;
    std::memcpy(&v, saved_registers + offset, 4);
    return v;
}

void ctlr_AHCI::restore_bios_legacy() {
    const u32 implemented = saved(PI);
    for (int p = 0; p < max_ports; ++p) {
        if (!(implemented & (1u << p))) continue;
        // The adapter must not keep pointing at buffers about to be freed.
        pwr(p, PxCLB, saved(port_offset(p) + PxCLB));
        pwr(p, PxCLBU, saved(port_offset(p) + PxCLBU));
        pwr(p, PxFB, saved(port_offset(p) + PxFB));
        pwr(p, PxFBU, saved(port_offset(p) + PxFBU));
    }
    for (int p = 0; p < max_ports; ++p) release_port_buffers(p);
    if (rd(GHC) & GHC_AE) {
        wr(GHC, rd(GHC) & ~GHC_AE);
        for (int p = 0; p < max_ports; ++p) {
            if (!(implemented & (1u << p))) continue;
            comreset(p);
            pwr(p, PxSERR, prd(p, PxSERR));
        }
    }
    for (int p = 0; p < max_ports; ++p)
        if (implemented & (1u << p)) pwr(p, PxSCTL, saved(port_offset(p) + PxSCTL));
}

void ctlr_AHCI::restore_bios_ahci() {
    const u32 found = saved(GHC);
    wr(GHC, rd(GHC) | GHC_AE);
    clock.wait_ms(ae_settle_ms);
    wr(GHC, found & ~GHC_IE);
    const u32 implemented = saved(PI);
    const bool staggered = saved(CAP) & CAP_SSS;
    for (int p = 0; p < max_ports; ++p) {
        if (!(implemented & (1u << p))) continue;
        const u32 base = port_offset(p);
        const u32 cmd = saved(base + PxCMD), ie = saved(base + PxIE), fb = saved(base + PxFB);
        if (staggered) pwr(p, PxCMD, prd(p, PxCMD) | PxCMD_SUD);
        comreset(p);
        pwr(p, PxSERR, prd(p, PxSERR));
        pwr(p, PxCLB, saved(base + PxCLB));
        pwr(p, PxCLBU, saved(base + PxCLBU));
        pwr(p, PxFB, fb);
        pwr(p, PxFBU, saved(base + PxFBU));
        release_port_buffers(p);
        pwr(p, PxSCTL, saved(base + PxSCTL));
        if (!det_shows_device(prd(p, PxSSTS))) continue;
        if (!(cmd & (PxCMD_ST | PxCMD_FRE))) {
            if (fb) {
                pwr(p, PxCMD, prd(p, PxCMD) | PxCMD_FRE);
                clock.wait_ms(restore_idle_fre_ms);
            }
            pwr(p, PxCMD, cmd);
            pwr(p, PxIE, ie);
            clock.wait_ms(fre_settle_ms);
            pwr(p, PxSERR, prd(p, PxSERR));
        } else {
            if (fb) {
                pwr(p, PxCMD, prd(p, PxCMD) | PxCMD_FRE);
                wait_fr(p);
            }
            pwr(p, PxSERR, prd(p, PxSERR));
            if (cmd & PxCMD_ST) {
                pwr(p, PxCMD, prd(p, PxCMD) | PxCMD_ST);
                wait_cmd(p, PxCMD_CR, true, engine_more_than_ms);
            }
            pwr(p, PxCMD, cmd);
            pwr(p, PxIE, ie);
        }
    }
}

void ctlr_AHCI::release_window() {
    // The register buffer stays out of the heap once mapped (dma_buffer).
    delete register_buffer;
    register_buffer = nullptr;
    hba = 0;
    if (register_window.mapped) platform::free_physical_address_mapping(&register_window.info);
    register_window.mapped = false;
    if (register_window.has_selector) platform::free_ldt_descriptor(register_window.selector);
    register_window.has_selector = false;
}

void ctlr_AHCI::shut_down() {
    delete_port_devices();
    if (registers_saved) {
        wr(GHC, rd(GHC) & ~GHC_IE);
        reset_hba(false);
        if (saved(GHC) & GHC_AE)
            restore_bios_ahci();
        else
            restore_bios_legacy();
    }
    for (int p = 0; p < max_ports; ++p) release_port_buffers(p);
    unmask_irq();
    unhook_irq();
    restore_interrupt_disable();
    if (registers_saved && (saved(GHC) & GHC_AE)) wr(GHC, saved(GHC));
    registers_saved = false;
    release_window();
}

// --- registers of the page

u32 ctlr_AHCI::rd(u32 offset) { return platform::peekl(platform::data_selector(), hba + offset); }
void ctlr_AHCI::wr(u32 offset, u32 value) { platform::pokel(platform::data_selector(), hba + offset, value); }

bool ctlr_AHCI::port_has_buffers(int port) const {
    return port >= 0 && port < max_ports && data_buffer[port] != nullptr;
}

// --- interrupt service

void ctlr_AHCI::notify(int port) {
    if (dev_SA* d = port_device(port)) static_cast<dev*>(d)->on_interrupt();
}

void ctlr_AHCI::serve_port(int p) {
    ahci_port_state& s = port_state[p];
    const u32 pis = prd(p, PxIS);
    saved_port_interrupts[p] = pis;
    if (!pis) return;
    const bool enabled = interrupts_enabled(p);
    bool tell = false, counted = false;
    // A PIO read has put its data in the buffer when the last descriptor's
    // interrupt comes, or, from an adapter that raises none for it, when the
    // PIO Setup FIS has come and the command has left PxCI.
    const bool data_in_done = (pis & PxIS_DPS) || ((pis & PxIS_PSS) && !(prd(p, PxCI) & 1));
    if (data_in_done && s.pio == pio_emulation::data_in && s.blocks_signalled == 0) {
        // The data are in the buffer: the first block is ready whether or
        // not the port's interrupts are on; only the notice depends on them.
        s.shadow[status] = STATUS_DATA_READY;
        s.completed = 1;
        ++s.blocks_signalled;
        counted = true;
        tell = enabled;
    }
    if ((pis & (PxIS_DHRS | PxIS_TFES)) && fis_area[p]) {
        const u8* f = fis_area[p];
        s.shadow[error] = f[RFIS_D2H_ERROR];
        s.shadow[count] = f[RFIS_D2H_COUNT];
        s.shadow[lba_low] = f[RFIS_D2H_LBA_LOW];
        s.shadow[lba_mid] = f[RFIS_D2H_LBA_MID];
        s.shadow[lba_high] = f[RFIS_D2H_LBA_HIGH];
        s.shadow[device] = f[RFIS_D2H_DEVICE];
        s.shadow[status] = f[RFIS_D2H_STATUS];
        if (pis & PxIS_TFES) {
            // A task-file error: PxTFD holds what the drive reported.
            const u32 tfd = prd(p, PxTFD);
            s.shadow[status] = static_cast<u8>(tfd);
            s.shadow[error] = static_cast<u8>(tfd >> 8);
        }
        if ((quirks & quirk_d2h_ends_data_in) && s.pio == pio_emulation::data_in) {
            if (!(pis & PxIS_TFES)) s.shadow[status] = STATUS_DATA_READY;
            s.completed = 1;
            tell = true;
        } else if (counted && !(pis & PxIS_TFES)) {
            // A Register FIS after a PIO read's data (QEMU's adapter sends
            // one) leaves the data in the buffer still to be read.
            s.shadow[status] = STATUS_DATA_READY;
        }
        s.shadow_previous[count] = f[RFIS_D2H_COUNT_EXP];
        s.shadow_previous[lba_low] = f[RFIS_D2H_LBA_LOW_EXP];
        s.shadow_previous[lba_mid] = f[RFIS_D2H_LBA_MID_EXP];
        s.shadow_previous[lba_high] = f[RFIS_D2H_LBA_HIGH_EXP];
        if (s.to_drive && s.command_bytes && !(s.shadow[status] & ATA_SR_ERR)) {
            // A write counts only when the adapter moved every byte.
            u32 prdbc;
            std::memcpy(&prdbc, command_list[p] + HEADER_PRDBC, 4);
            if (prdbc < s.command_bytes) {
                s.shadow[status] |= ATA_SR_ERR;
                s.shadow[error] = ERROR_ABRT;
            }
        }
        if (enabled) tell = true;
        s.completed = 1;
        dma_active[p] = 0;
    }
    if (tell && port_device(p)) {
        notify(p);
        if (!counted) ++s.blocks_signalled;
    }
    pwr(p, PxIS, pis);
}

int ctlr_AHCI::service_interrupt(int) {
    if (!hba) return 0;
    const u32 is = rd(IS);
    if (!is) return 0;
    for (int p = 0; p < channel_count; ++p)
        if (is & (1u << p)) serve_port(p);
    wr(IS, is);
    return 1;
}

void ctlr_AHCI::serve_if_busy(int p) {
    // Without its hook nothing else would look at the port.
    if (!hook && port_has_buffers(p) && (port_state[p].shadow[status] & ATA_SR_BSY || dma_active[p])) {
        serve_port(p);
        if (saved_port_interrupts[p]) wr(IS, 1u << p);
    }
}

bool ctlr_AHCI::channel_polled(int) { return hook == nullptr; }

// --- resets

int ctlr_AHCI::wait_tfd_not_busy(int p, u32 more_than_s) {
    timer_mark mark;
    clock.start(mark);
    int s = static_cast<u8>(prd(p, PxTFD));
    while (s != ATA_SR_NONE && (s & ATA_SR_BSY)) {
        if (clock.elapsed_s(mark) > more_than_s) break;
        s = static_cast<u8>(prd(p, PxTFD));
    }
    return s;
}

int ctlr_AHCI::soft_reset(int p) {
    if (!port_has_buffers(p)) return 1;
    u8* fis = command_table[p];
    u8* header = command_list[p];
    const u32 header_dw0 = HEADER_CFL_H2D | HEADER_R | HEADER_C;
    std::memset(fis, 0, FIS_H2D_BYTES);
    fis[0] = FIS_REG_H2D;
    fis[FIS_CONTROL] = FIS_CONTROL_SRST;
    std::memcpy(header, &header_dw0, 4);
    std::memset(header + HEADER_PRDBC, 0, 4);
    issue_slot0(p);
    clock.wait_ms(soft_reset_hold_ms);
    std::memset(fis, 0, FIS_H2D_BYTES);
    fis[0] = FIS_REG_H2D;
    const u32 release_dw0 = HEADER_CFL_H2D;
    std::memcpy(header, &release_dw0, 4);
    issue_slot0(p);
    clock.wait_ms(soft_reset_release_ms);
    int s = wait_tfd_not_busy(p, soft_reset_more_than_s);
    if (s != ATA_SR_NONE && (s & ATA_SR_BSY)) {
        hard_reset(p);
        s = wait_tfd_not_busy(p, soft_reset_more_than_s);
    }
    port_state[p].shadow[status] = static_cast<u8>(prd(p, PxTFD));
    return (s == ATA_SR_NONE || (s & (ATA_SR_BSY | ATA_SR_DRQ))) ? 1 : 0;
}

int ctlr_AHCI::hard_reset(int p) {
    if (!port_has_buffers(p)) return 1;
    irq_off[p] = 1;
    pwr(p, PxCMD, prd(p, PxCMD) & ~PxCMD_ST);
    timer_mark mark;
    clock.start(mark);
    while ((prd(p, PxCMD) & PxCMD_CR) || prd(p, PxCI))
        if (clock.elapsed_ms(mark) > engine_more_than_ms) return 1;
    comreset(p);
    if (!det_shows_device(prd(p, PxSSTS))) return 1;
    pwr(p, PxSERR, prd(p, PxSERR));
    stop_dma(p);
    clear_bm_interrupt(p);
    const int s = wait_tfd_not_busy(p, port_reset_more_than_s);
    pwr(p, PxCMD, prd(p, PxCMD) | PxCMD_ST);
    if (!wait_cmd(p, PxCMD_CR, true, engine_more_than_ms)) return 1;
    port_state[p].shadow[status] = static_cast<u8>(prd(p, PxTFD));
    irq_off[p] = 0;
    return (s == ATA_SR_NONE || (s & (ATA_SR_BSY | ATA_SR_DRQ))) ? 1 : 0;
}

// --- discovery

dev** ctlr_AHCI::probe_devices(bool spin_up, u8 check_mode, const char* model) {
    delete_port_devices();
    device_count = 0;
    rebuild_device_list();
    if (!hba) return get_devices();
    const u32 implemented = rd(PI);
    for (int p = 0; p < channel_count; ++p) {
        if (!(implemented & (1u << p)) || !port_has_buffers(p)) continue;
        if (spin_up) spin_up_port(p);
        if (!phy_ready(p)) continue;
        soft_reset(p);
        u8 sig_count, sig_low, sig_mid, sig_high;
        if (quirks & quirk_signature_from_fis) {
            const u8* f = fis_area[p];
            port_state[p].shadow[status] = f[RFIS_D2H_STATUS];
            port_state[p].shadow[error] = f[RFIS_D2H_ERROR];
            sig_count = f[RFIS_D2H_COUNT];
            sig_low = f[RFIS_D2H_LBA_LOW];
            sig_mid = f[RFIS_D2H_LBA_MID];
            sig_high = f[RFIS_D2H_LBA_HIGH];
        } else {
            const u32 tfd = prd(p, PxTFD), sig = prd(p, PxSIG);
            port_state[p].shadow[status] = static_cast<u8>(tfd);
            port_state[p].shadow[error] = static_cast<u8>(tfd >> 8);
            sig_count = static_cast<u8>(sig);
            sig_low = static_cast<u8>(sig >> 8);
            sig_mid = static_cast<u8>(sig >> 16);
            sig_high = static_cast<u8>(sig >> 24);
        }
        if (sig_count != 1 || sig_low != 1) continue;
        bool packet;
        if (sig_mid == ATA_SIG_ATA_MID && sig_high == ATA_SIG_ATA_HIGH)
            packet = false;
        else if (sig_mid == ATA_SIG_PACKET_MID && sig_high == ATA_SIG_PACKET_HIGH)
            packet = true;
        else
            continue;
        command_block block;
        discover_port_device(block, p, packet, check_mode, model);
        timer_mark settle;
        clock.start(settle);
        int s = read_register(p, alternate_status);
        while (s != ATA_SR_NONE && (s & ATA_SR_BSY)) {
            if (clock.elapsed_s(settle) > busy_wait_more_than_s) break;
            s = read_register(p, alternate_status);
        }
    }
    rebuild_device_list();
    return get_devices();
}

// --- the serial-ATA registers and port operations

u32 ctlr_AHCI::read_sstatus(int port) { return valid_port(port) && hba ? prd(port, PxSSTS) : 0; }
u32 ctlr_AHCI::read_serror(int port) { return valid_port(port) && hba ? prd(port, PxSERR) : 0; }
void ctlr_AHCI::write_serror(int port, u32 value) {
    if (valid_port(port) && hba) pwr(port, PxSERR, value);
}
u32 ctlr_AHCI::read_scontrol(int port) { return valid_port(port) && hba ? prd(port, PxSCTL) : 0; }
void ctlr_AHCI::write_scontrol(int port, u32 value) {
    if (valid_port(port) && hba) pwr(port, PxSCTL, value);
}
bool ctlr_AHCI::phy_ready(int port) { return (read_sstatus(port) & PxSSTS_DET_MASK) == 3; }
int ctlr_AHCI::port_channel(int port) { return port; }
int ctlr_AHCI::port_at(int ch, int) { return ch; }
int ctlr_AHCI::hotplug_supported() { return 0; }
int ctlr_AHCI::hotplug_state(int) { return 0; }
void ctlr_AHCI::ack_hotplug(int) {}
void ctlr_AHCI::init_phy() {}
int ctlr_AHCI::physical_port(int port) { return port; }

const char* ctlr_AHCI::class_name() const { return "Ctlr_AHCI"; }
int ctlr_AHCI::class_name_length() const { return 9; }
ctlr_AHCI* ctlr_AHCI::as_ctlr_AHCI() { return this; }
