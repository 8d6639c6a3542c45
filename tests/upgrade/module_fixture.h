// Helpers that turn a package_tool::module_plan into a parsed module, so a
// test reads as the fields it sets and the result it expects.
#pragma once

#include <memory>
#include <vector>

#include "tools/package_writer.h"
#include "upgrade/firmware_module.h"

namespace test_support {

struct parsed_module {
    std::vector<u8> bytes;  // kept alive: the module does not own them
    std::unique_ptr<firmware_module> module;
};

inline parsed_module parse_bytes(std::vector<u8> bytes) {
    parsed_module p;
    p.bytes = std::move(bytes);
    p.module.reset(firmware_module::from_memory(p.bytes.data(), static_cast<u32>(p.bytes.size())));
    return p;
}

inline parsed_module parse_plan(const package_tool::module_plan& plan) {
    return parse_bytes(package_tool::build_module(plan));
}

inline package_tool::module_plan plan_of(package_tool::kind k, u32 payload_bytes = 1024, u8 format = 1) {
    package_tool::module_plan s;
    s.type = k;
    s.format = format;
    s.payload = package_tool::generated_bytes(payload_bytes, static_cast<u32>(k) + 7);
    return s;
}

}  // namespace test_support
