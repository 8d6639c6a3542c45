/*
 * Keeps the display name as a private heap copy and gives the optional queries a default answer of
 * zero or null, so a derived class overrides just the casts and hooks that apply to it.
 */
#include "ata/dev.h"

#include <cstring>
#include <new>

namespace {

char* copy_text(const char* text) {
    std::size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

dev::dev(int index, const char* name) : index(index), name(name ? copy_text(name) : nullptr) {}

dev::~dev() { delete[] name; }

const char* dev::set_name(const char* new_name) {
    if (!new_name) return name;
    // Copying before freeing lets a failed allocation keep the old name, and lets a caller pass
    // the current name back in.
    char* copy = copy_text(new_name);
    if (copy) {
        delete[] name;
        name = copy;
    }
    return name;
}

ctlr* dev::controller() { return nullptr; }
int dev::on_interrupt() { return 0; }
cmd_ATA* dev::as_cmd_ATA() { return nullptr; }
cmd_ATA_VK* dev::as_cmd_ATA_VK() { return nullptr; }
cmd_TFSL* dev::as_cmd_TFSL() { return nullptr; }
void* dev::reserved_cast_1() { return nullptr; }
void* dev::reserved_cast_2() { return nullptr; }
dev_ATA* dev::as_dev_ATA() { return nullptr; }
dev_ATA_VK* dev::as_dev_ATA_VK() { return nullptr; }
dev_SA* dev::as_dev_SA() { return nullptr; }
dev_SA_VK* dev::as_dev_SA_VK() { return nullptr; }
