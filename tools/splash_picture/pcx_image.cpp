/*
 * Converts between PCX file bytes and an indexed_image, and moves whole files in and out of
 * memory. Reading checks the header and the palette marker before decoding, then unpacks all lines
 * into one buffer and copies the visible part of each row. Writing encodes each row on its own and
 * puts the palette last. Problems surface as std::runtime_error.
 */
#include "tools/splash_picture/pcx_image.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace splash_picture {

namespace {

constexpr size_t palette_tail = 1 + 768;    // marker and palette

// Always throws, and the checks below rely on that: code after a failed one is not reached.
void fail(const std::string& why) { throw std::runtime_error("not a 256-colour PCX picture: " + why); }

}  // namespace

indexed_image read_pcx(const std::vector<uint8_t>& file) {
    if (file.size() < sizeof(pcx_header) + palette_tail) fail("file too short");
    pcx_header h;
    std::memcpy(&h, file.data(), sizeof h);
    if (h.manufacturer != pcx_manufacturer) fail("bad signature byte");
    if (h.encoding != pcx_encoding_rle) fail("not run-length encoded");
    if (h.bits_per_pixel != 8 || h.planes != 1) fail("not 8 bits per pixel in one plane");
    if (h.x_max < h.x_min || h.y_max < h.y_min) fail("bad picture window");
    indexed_image image;
    // Both window edges are inclusive, so 0 to 319 gives 320. The check above keeps width and
    // height at 1 or more.
    image.width = h.x_max - h.x_min + 1;
    image.height = h.y_max - h.y_min + 1;
    if (h.bytes_per_line < image.width) fail("line shorter than the picture width");

    // Picture data must end here, so the decoder never takes marker or palette bytes for pixels.
    const size_t data_end = file.size() - palette_tail;
    if (file[data_end] != pcx_palette_marker) fail("no 256-colour palette at the end");
    std::memcpy(image.palette.data(), &file[data_end + 1], image.palette.size());

    // Runs may cross line ends (older writers do that), so decode the whole
    // stream of lines and keep the first `width` bytes of each.
    const size_t line = h.bytes_per_line;
    std::vector<uint8_t> lines(line * image.height);
    size_t in = sizeof(pcx_header), out = 0;
    while (out < lines.size()) {
        if (in >= data_end) fail("picture data ends early");
        uint8_t b = file[in++];
        size_t count = 1;
        // With both top bits set, the low six bits are a count and the next byte is the value: C5
        // 07 gives five bytes of 07. A count of zero uses up both bytes and writes nothing.
        if ((b & pcx_run_flag) == pcx_run_flag) {
            count = b & pcx_run_max;
            if (in >= data_end) fail("picture data ends early");
            b = file[in++];
        }
        // Compared with the space left, so the memset below stays inside the buffer.
        if (count > lines.size() - out) fail("run goes past the last line");
        std::memset(&lines[out], b, count);
        out += count;
    }
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(&image.pixels[static_cast<size_t>(y) * image.width], &lines[y * line], image.width);
    return image;
}

std::vector<uint8_t> write_pcx(const indexed_image& image) {
    pcx_header h{};
    h.manufacturer = pcx_manufacturer;
    h.version = pcx_version_256;
    h.encoding = pcx_encoding_rle;
    h.bits_per_pixel = 8;
    h.x_max = static_cast<uint16_t>(image.width - 1);
    h.y_max = static_cast<uint16_t>(image.height - 1);
    h.h_dpi = h.v_dpi = 72;
    h.planes = 1;
    // A width of 319 gives 320 and 320 stays 320; an odd row ends in one zero byte, which the
    // reader drops.
    h.bytes_per_line = static_cast<uint16_t>((image.width + 1) & ~1);  // even by convention
    h.palette_info = 1;
    std::vector<uint8_t> out(sizeof h);
    std::memcpy(out.data(), &h, sizeof h);
    for (int y = 0; y < image.height; ++y) {
        std::vector<uint8_t> row(h.bytes_per_line, 0);
        for (int x = 0; x < image.width; ++x) row[x] = image.at(x, y);
        for (size_t x = 0; x < row.size();) {
            size_t run = 1;
            while (x + run < row.size() && run < pcx_run_max && row[x + run] == row[x]) ++run;
            // A single byte of C0 or more would be read as a count, so it needs a run of one: C8
            // becomes C1 C8. A single 05 is written as it is.
            if (run > 1 || (row[x] & pcx_run_flag) == pcx_run_flag)
                out.push_back(static_cast<uint8_t>(pcx_run_flag | run));
            out.push_back(row[x]);
            x += run;
        }
    }
    out.push_back(pcx_palette_marker);
    out.insert(out.end(), image.palette.begin(), image.palette.end());
    return out;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends up here, since writing to an unopened stream leaves it in a failed
    // state.
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace splash_picture
