// Fuzz target: the module file reader over arbitrary bytes, and the
// download descriptor over whatever it accepts.  Every accepted module must
// keep its payload inside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "upgrade/download_descriptor.h"
#include "upgrade/firmware_module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input, so that any read past it is seen.
    std::vector<u8> image(data, data + size);
    std::unique_ptr<firmware_module> m(
        firmware_module::from_memory(image.empty() ? data : image.data(), static_cast<u32>(size)));
    if (!m || m->error != module_error::none) return 0;

    const u8* begin = image.data();
    const u8* end = begin + image.size();
    if (m->payload < begin || m->payload > end || m->payload_length > static_cast<u32>(end - m->payload)) std::abort();
    volatile u32 sum = 0;
    for (u32 i = 0; i < m->payload_length; ++i) sum = sum + m->payload[i];

    for (u16 format : {0, 1}) {
        module_set set;
        set.slots[slot_app] = m.get();
        set.slots[slot_overlay0] = m.get();
        download_descriptor d{};
        d.words[0] = format;
        build_download_descriptor(&d, &set);
    }
    return 0;
}
