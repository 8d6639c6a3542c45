/*
 * Loads the build's output files and lays the program out in the emulated machine the way DOS
 * would. The built files are read on first use and kept, so later calls share the same bytes and a
 * missing file throws at the first access. load_splash writes memory but leaves the CPU alone: its
 * result has to be handed to the machine's run().
 */
#include "tests/splash/splash_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tools/splash_picture/mz_header.h"

namespace splash_test {

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::vector<uint8_t>& built_splash() {
    static const std::vector<uint8_t> bytes = file_bytes(SPLASH_EXE);
    return bytes;
}

const std::vector<uint8_t>& built_palette() {
    static const std::vector<uint8_t> bytes = file_bytes(SPLASH_PICTURE_DIR "/palette.bin");
    return bytes;
}

const std::vector<uint8_t>& built_planes() {
    static const std::vector<uint8_t> bytes = file_bytes(SPLASH_PICTURE_DIR "/planes.bin");
    return bytes;
}

registers load_splash(real_mode_machine& m, uint16_t psp) {
    const auto h = splash_picture::read_mz_header(built_splash());
    const uint16_t image = static_cast<uint16_t>(psp + 0x10);
    m.write(linear(psp, 0), {0xCD, 0x20});   // the PSP starts with INT 20h
    m.write(linear(image, 0), splash_picture::load_image(built_splash()));
    registers r;
    r.ds = r.es = psp;
    // The header's CS and SS count paragraphs from the image, not from address 0.
    r.cs = static_cast<uint16_t>(image + h.initial_cs);
    r.ip = h.initial_ip;
    r.ss = static_cast<uint16_t>(image + h.initial_ss);
    r.sp = h.initial_sp;
    r.flags = 0x0202;
    return r;
}

}  // namespace splash_test
