// splash_render <splash.exe> <out.png>
// Draws what the built splash program puts on the screen, from the palette
// and the planes in its image, at 640 x 480: every pixel doubled across and
// every fifth row repeated, so the picture keeps the shape it has on a 4:3
// screen.
#include <cstdio>
#include <exception>

#include "tools/splash_picture/mz_header.h"
#include "tools/splash_picture/png_writer.h"
#include "tools/splash_picture/splash_planes.h"

namespace {

constexpr size_t palette_at = 0xF0;
constexpr size_t planes_at = 0x3F0;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: splash_render <splash.exe> <out.png>\n");
        return 2;
    }
    try {
        using namespace splash_picture;
        const std::vector<uint8_t> image = load_image(read_file(argv[1]));
        if (image.size() < planes_at + plane_count * plane_size) throw std::runtime_error("image too short");
        dac_palette dac;
        std::copy(image.begin() + palette_at, image.begin() + palette_at + dac.size(), dac.begin());
        const indexed_image screen =
            from_planes(std::vector<uint8_t>(image.begin() + planes_at, image.begin() + planes_at + plane_count * plane_size), dac);
        indexed_image wide;
        wide.width = screen.width * 2;
        wide.height = screen.height * 6 / 5;
        wide.palette = screen.palette;
        wide.pixels.reserve(static_cast<size_t>(wide.width) * wide.height);
        for (int y = 0; y < wide.height; ++y)
            for (int x = 0; x < wide.width; ++x) wide.pixels.push_back(screen.at(x / 2, y * 5 / 6));
        write_file(argv[2], write_png(wide));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "splash_render: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
