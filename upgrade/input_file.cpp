#include "upgrade/input_file.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

input_file check_input_file(const char* name, u32* size) {
    *size = 0;
    if (!name || !*name) return input_file::missing;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(name, error);
    if (status.type() == fs::file_type::not_found) return input_file::missing;
    if (error) {
        platform::print("Cannot read the file %s\n", name);
        return input_file::refused;
    }
    if (status.type() != fs::file_type::regular) {
        platform::print("%s is not a file that can be read\n", name);
        return input_file::refused;
    }
    const std::uintmax_t bytes = fs::file_size(name, error);
    if (error) {
        platform::print("Cannot read the file %s\n", name);
        return input_file::refused;
    }
    if (bytes > input_file_limit) {
        platform::print("%s is larger than one download can carry (%llu bytes, at most %lu)\n", name,
                        static_cast<unsigned long long>(bytes), static_cast<unsigned long>(input_file_limit));
        return input_file::refused;
    }
    *size = static_cast<u32>(bytes);
    return input_file::readable;
}
