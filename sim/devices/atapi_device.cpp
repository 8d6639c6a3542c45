/*
 * Answers a packet drive's small command set: identity data built on demand, a few commands that
 * finish at once, and an abort for the rest. execute() does its work through the base class's
 * register and completion helpers, and the three strings read by the constructor are the only
 * state kept here.
 */
#include "sim/devices/atapi_device.h"

#include <nlohmann/json.hpp>

namespace sim {

using namespace ata;

atapi_device::atapi_device(machine& m, std::string name, const nlohmann::json& d)
    : ata_device(m, std::move(name), d, true) {
    model_ = d.value("model_text", std::string("GENERIC ATAPI CD-ROM"));
    serial_ = d.value("serial", std::string("SIMCD00001"));
    firmware_ = d.value("firmware", std::string("1.00"));
}

void atapi_device::build_identify(identify_data& id) const {
    auto& w = id.words;
    // Packet device, CD-ROM, removable, DRQ within 50 us, 12-byte packets.
    w[idw::GENERAL] = 0x85C0;
    id.set_text(idw::SERIAL, idw::SERIAL_WORDS, serial_);
    id.set_text(idw::FIRMWARE, idw::FIRMWARE_WORDS, firmware_);
    id.set_text(idw::MODEL, idw::MODEL_WORDS, model_);
    w[idw::CAPABILITIES] = 0x0F00;
    w[idw::VALIDITY] = 0x0006;
    w[idw::MWDMA] = 0x0007;
    w[idw::PIO_MODES] = 0x0003;
    w[idw::MAJOR_VERSION] = 0x007E;
    w[idw::SUPPORTED1] = 0x4210;  // DEVICE RESET, PACKET feature set, NOP
    w[idw::SUPPORTED2] = 0x4000;
    w[idw::SUPPORTED3] = 0x4000;
    w[idw::ENABLED1] = 0x4210;
    w[idw::ENABLED3] = 0x4000;
    w[idw::UDMA] = 0x0007;
}

identify_data atapi_device::identify() const {
    identify_data id;
    build_identify(id);
    // Sealed last, so the words an overriding build_identify() adds are in place by then.
    id.seal();
    return id;
}

void atapi_device::execute(u8 code) {
    switch (code) {
    case CMD_IDENTIFY_PACKET_DEVICE: return start_pio_in(identify().bytes(), SECTOR_BYTES);
    case CMD_IDENTIFY_DEVICE: {
        // Read before the signature goes in, then only the DEV bit is put back: 0xF0 returns as
        // 0x10, so the drive keeps its position.
        u8 dev = device_reg();
        set_signature();
        set_device_reg(static_cast<u8>(dev & DEV_DEV));
        return abort();
    }
    case CMD_DEVICE_RESET: {
        if (command_record* r = current_record()) r->protocol = ata_protocol::device_reset;
        u8 dev = device_reg();
        set_signature();
        set_device_reg(static_cast<u8>(dev & DEV_DEV));
        return end_quietly(DIAG_PASSED);
    }
    case CMD_SET_FEATURES:
        return features() == SF_SET_TRANSFER_MODE ? complete() : abort();
    case CMD_CHECK_POWER_MODE:
        // 0xFF means active or idle, and it is the answer even after STANDBY IMMEDIATE, which
        // changes no state here.
        set_reg(REG_COUNT, 0xFF);
        return complete();
    case CMD_STANDBY_IMMEDIATE:
    case CMD_IDLE_IMMEDIATE: return complete();
    default: return abort();
    }
}

}  // namespace sim
