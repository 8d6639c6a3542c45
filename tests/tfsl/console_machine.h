// Machine descriptions, as JSON text, with one of the maker's drives and its
// serial console at the primary master of the default machine's layout.
#pragma once

#include <string>

namespace tfsl_test {

// The drive object: the maker's drive with the model text given and `more`
// fields (its console first of all).
inline std::string maker_drive(const std::string& model_text, const std::string& more) {
    return R"({"model": "maker_disk", "model_text": ")" + model_text +
           R"(", "serial": "VKPM0001", "firmware": "3.04", "sectors": 1000000, "identity": "read_c1")" +
           (more.empty() ? std::string() : ", " + more) + "}";
}

// The default machine's layout with `drive` as primary master.
inline std::string machine_text(const std::string& drive) {
    return R"({"name": "console test", "pci": [
  {"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x1237",
   "class": "0x06", "subclass": "0x00", "header_type": "0x00"},
  {"bus": 0, "device": 1, "function": 0, "vendor_id": "0x8086", "device_id": "0x7110",
   "class": "0x06", "subclass": "0x01", "header_type": "0x80"},
  {"bus": 0, "device": 1, "function": 1, "vendor_id": "0x8086", "device_id": "0x7111",
   "class": "0x01", "subclass": "0x01", "prog_if": "0x8A",
   "bars": [0, 0, 0, 0, {"value": "0xF001", "size": 16}],
   "interrupt_line": 14, "interrupt_pin": 1, "model": "pci_ide",
   "channels": [{"master": )" +
           drive + R"(, "slave": null}, null]}]})";
}

}  // namespace tfsl_test
