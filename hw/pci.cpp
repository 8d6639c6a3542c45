/*
 * Reads PCI configuration space by writing an address to one port and taking the data from
 * another. pci_scan probes each bus, device and function in turn, snapshots those that answer
 * through pci_read_header, and lets the bridges it meets raise the number of buses still to visit.
 * The snapshots are copied at the end into one array with a closing record. pci_record_create
 * reads a single function into a heap record that the caller owns.
 */
#include "hw/pci.h"

#include <new>
#include <vector>

#include "platform/platform.h"

u32 pci_config_address(u16 bus, u16 device, u8 function) {
    // Bus 1, device 3, function 2 gives 0x80000000 + 0x10000 + 0x1800 + 0x200 = 0x80011A00. The
    // low byte stays 0 for the register offset.
    return pci::config_enable | static_cast<u32>(bus) << 16 | static_cast<u32>(device & 0x1F) << 11 |
           static_cast<u32>(function & 7) << 8;
}

pci_record* pci_read_header(pci_record* record) {
    if (!record) return nullptr;
    for (u32 i = 0; i < 16; ++i) {
        platform::outl(pci::config_address_port, record->config_address + 4 * i);
        record->header[i] = platform::inl(pci::config_data_port);
    }
    // Clears the enable bit, so that later accesses to the data port no longer reach configuration
    // space.
    platform::outl(pci::config_address_port, 0);
    record->header_type = record->config_byte(pci::offset_header_type);
    return record;
}

pci_record* pci_record_create(u8 bus, u8 device, u8 function) {
    pci_record* r = new pci_record;
    r->bus = bus;
    r->device = device;
    r->function = function;
    r->config_address = pci_config_address(bus, device, function);
    return pci_read_header(r);
}

pci_record* pci_scan() {
    u32 bus_count = 1;
    bool host_bridge_seen = false;
    std::vector<pci_record> found;
    // bus_count can grow inside the loop, which is how buses behind bridges get their turn.
    for (u32 bus = 0; bus < bus_count; ++bus) {
        for (u8 device = 0; device < 32; ++device) {
            for (u8 function = 0; function < 8; ++function) {
                u32 address = pci_config_address(static_cast<u16>(bus), device, function);
                platform::outl(pci::config_address_port, address);
                u32 id = platform::inl(pci::config_data_port);
                platform::outl(pci::config_address_port, 0);
                if ((id & 0xFFFF) == pci::vendor_none) {
                    // Function 0 must exist on a present device, so its absence skips the device;
                    // gaps among the higher functions are merely passed over.
                    if (function == 0) break;
                    continue;
                }
                pci_record r;
                r.bus = static_cast<u8>(bus);
                r.device = device;
                r.function = function;
                r.config_address = address;
                pci_read_header(&r);
                found.push_back(r);

                if (r.base_class() == pci::class_bridge) {
                    u8 layout = r.header_type & pci::header_layout_mask;
                    bool pci_bridge = r.subclass() == pci::subclass_pci_bridge;
                    if (pci_bridge && layout == 1) {
                        u32 subordinate = r.config_byte(pci::offset_subordinate_bus);
                        // A subordinate bus of 3 makes the count 4. The count never shrinks,
                        // whatever order bridges are found in.
                        if (subordinate >= bus_count) bus_count = subordinate + 1;
                    } else if ((pci_bridge && layout == 0) || r.subclass() == pci::subclass_host_bridge) {
                        // Each host bridge after the first roots one more bus.
                        if (!host_bridge_seen)
                            host_bridge_seen = true;
                        else if (bus_count <= 255)
                            ++bus_count;
                    }
                }
                if (function == 0 && !(r.header_type & pci::header_multi_function)) break;
            }
        }
    }
    pci_record* out = new (std::nothrow) pci_record[found.size() + 1];
    if (!out) return nullptr;
    for (std::size_t i = 0; i < found.size(); ++i) out[i] = found[i];
    // A default record has vendor id 0, so the closing mark must be set explicitly.
    out[found.size()].header[0] = pci::vendor_none;
    return out;
}
