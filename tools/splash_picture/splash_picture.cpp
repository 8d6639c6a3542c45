// splash_picture <source.pcx> <palette.bin> <planes.bin>
// Turns the 320 x 400, 256-colour source picture into the splash program's
// 768-byte DAC palette and its four 32000-byte planes.
#include <cstdio>
#include <exception>

#include "tools/splash_picture/pcx_image.h"
#include "tools/splash_picture/splash_planes.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: splash_picture <source.pcx> <palette.bin> <planes.bin>\n");
        return 2;
    }
    try {
        using namespace splash_picture;
        const indexed_image image = read_pcx(read_file(argv[1]));
        const std::vector<uint8_t> planes = to_planes(image);
        const dac_palette dac = to_dac_palette(image.palette);
        write_file(argv[2], std::vector<uint8_t>(dac.begin(), dac.end()));
        write_file(argv[3], planes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "splash_picture: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
