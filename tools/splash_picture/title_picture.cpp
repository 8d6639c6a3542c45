// title_picture <out.pcx>
// Draws the splash source picture: a drive platter with its head arm above
// the maker's name.  Run once and commit the result; the build converts the
// committed picture, it does not redraw it.
//
// The picture is shown in 320 x 400 on a 4:3 screen, so a pixel is 5/3 as
// wide as it is tall: shapes are laid out in "column units" and stretched by
// that ratio vertically.  Colours are flat or change row by row so the run-
// length encoded file stays small.
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "tools/splash_picture/pcx_image.h"
#include "tools/splash_picture/splash_planes.h"

namespace {

using splash_picture::indexed_image;

constexpr double aspect = (4.0 / 320) / (3.0 / 400);   // pixel width / height
constexpr double pi = 3.14159265358979323846;

// Palette ranges.
constexpr int sky_first = 1, sky_count = 64;            // background, top to bottom
constexpr int metal_first = 65, metal_count = 32;       // platter and arm, dark to light
constexpr int gold_first = 97, gold_count = 32;         // title letters, top to bottom
constexpr int shadow = 129;
constexpr int accent = 130;
constexpr int subtitle = 131;
constexpr int white = 255;

struct rgb { double r, g, b; };

rgb mix(rgb a, rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

void set_colour(indexed_image& im, int index, rgb c) {
    auto clamp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); };
    im.palette[index * 3 + 0] = clamp(c.r);
    im.palette[index * 3 + 1] = clamp(c.g);
    im.palette[index * 3 + 2] = clamp(c.b);
}

void make_palette(indexed_image& im) {
    for (int i = 0; i < sky_count; ++i)
        set_colour(im, sky_first + i, mix({16, 36, 92}, {0, 4, 20}, i / double(sky_count - 1)));
    for (int i = 0; i < metal_count; ++i)
        set_colour(im, metal_first + i, mix({40, 46, 58}, {236, 240, 248}, i / double(metal_count - 1)));
    for (int i = 0; i < gold_count; ++i) {
        const double t = i / double(gold_count - 1);
        set_colour(im, gold_first + i, t < 0.5 ? mix({255, 244, 190}, {250, 186, 40}, t * 2)
                                               : mix({250, 186, 40}, {170, 90, 10}, (t - 0.5) * 2));
    }
    set_colour(im, shadow, {0, 0, 10});
    set_colour(im, accent, {40, 150, 220});
    set_colour(im, subtitle, {190, 214, 240});
    set_colour(im, white, {255, 255, 255});
}

int metal(double t) {
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return metal_first + static_cast<int>(std::lround(t * (metal_count - 1)));
}

void plot(indexed_image& im, int x, int y, int colour) {
    if (x >= 0 && y >= 0 && x < im.width && y < im.height) im.pixels[static_cast<size_t>(y) * im.width + x] = static_cast<uint8_t>(colour);
}

// Platter centre and size in column units.
constexpr double cx = 160, cy = 140 / aspect, radius = 66;

void draw_platter(indexed_image& im) {
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const double dx = x + 0.5 - cx, dy = (y + 0.5) / aspect - cy;
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r > radius) continue;
            const double theta = std::atan2(dy, dx);
            double shade = 0.5 + 0.32 * std::cos(2 * (theta + 0.7));   // the brushed sheen
            if (static_cast<int>(r) % 9 == 0) shade -= 0.08;            // recording zones
            if (r > radius - 2.5) shade = 0.22;                         // rim
            if (r < 19) shade = 0.78;                                   // clamp ring
            if (r < 19 && r > 16.5) shade = 0.35;
            if (r < 6) shade = 0.1;                                     // spindle
            plot(im, x, y, metal(shade));
        }
}

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    const double vx = bx - ax, vy = by - ay;
    double t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const double qx = ax + t * vx - px, qy = ay + t * vy - py;
    return std::sqrt(qx * qx + qy * qy);
}

// The head arm from its pivot, beside the platter, to a point over the disk.
void draw_arm(indexed_image& im, double off_x, double off_y, bool as_shadow) {
    const double px = 262, py = 240 / aspect, hx = 196, hy = 92 / aspect;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const double ux = x + 0.5 - off_x, uy = (y + 0.5 - off_y) / aspect;
            const double d_arm = segment_distance(ux, uy, px, py, hx, hy);
            const double d_pivot = std::hypot(ux - px, uy - py);
            const double d_head = std::hypot(ux - hx, uy - hy);
            int colour = -1;
            if (d_arm < 5) colour = metal(d_arm < 2 ? 0.92 : 0.7);
            if (d_head < 7) colour = metal(0.45);
            if (d_pivot < 15) colour = metal(d_pivot < 6 ? 0.3 : d_pivot > 13 ? 0.4 : 0.85);
            if (colour < 0) continue;
            plot(im, x, y, as_shadow ? shadow : colour);
        }
}

// 5 x 7 capitals, as many as the picture's words need.
const std::map<char, const char*> glyphs = {
    {'A', ".###.#...##...#######...##...##...#"}, {'C', ".###.#...##....#....#....#...#.###."},
    {'D', "####.#...##...##...##...##...#####."}, {'E', "######....#....####.#....#....#####"},
    {'I', ".###...#....#....#....#....#...###."}, {'L', "#....#....#....#....#....#....#####"},
    {'N', "#...###..##.#.##..###...##...##...#"}, {'O', ".###.#...##...##...##...##...#.###."},
    {'R', "####.#...##...#####.#.#..#..#.#...#"}, {'S', ".#####....#.....###.....#....#####."},
    {'T', "#####..#....#....#....#....#....#.."}, {'U', "#...##...##...##...##...##...#.###."},
    {'V', "#...##...##...##...##...#.#.#...#.."}, {' ', "..................................."},
};

// Draws `text` centred (then moved `shift` columns) at row `top` with font
// pixels of sx columns by sy rows; colour_at(row in the text, rows) picks the
// colour.
template <class Colour>
void draw_text(indexed_image& im, const std::string& text, int top, int sx, int sy, Colour colour_at, int shift = 0) {
    const int cell = 6 * sx;
    const int left = (im.width - (static_cast<int>(text.size()) * cell - sx)) / 2 + shift;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* g = glyphs.at(text[i]);
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx) {
                if (g[gy * 5 + gx] != '#') continue;
                for (int y = 0; y < sy; ++y)
                    for (int x = 0; x < sx; ++x)
                        plot(im, left + static_cast<int>(i) * cell + gx * sx + x, top + gy * sy + y,
                             colour_at(gy * sy + y, 7 * sy));
            }
    }
}

void draw_rule(indexed_image& im, int row, int colour) {
    for (int x = 16; x < im.width - 16; ++x) plot(im, x, row, colour);
}

indexed_image draw_title() {
    indexed_image im;
    im.width = splash_picture::screen_width;
    im.height = splash_picture::screen_height;
    im.pixels.resize(static_cast<size_t>(im.width) * im.height);
    make_palette(im);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) plot(im, x, y, sky_first + y * sky_count / im.height);

    draw_platter(im);
    draw_arm(im, 4, 7, true);
    draw_arm(im, 0, 0, false);

    draw_rule(im, 14, accent);
    draw_rule(im, 15, accent);
    auto gold = [](int row, int rows) { return gold_first + row * gold_count / rows; };
    draw_text(im, "CORVANE", 272 + 5, 6, 10, [](int, int) { return shadow; }, 3);
    draw_text(im, "CORVANE", 272, 6, 10, gold);
    draw_rule(im, 352, accent);
    draw_text(im, "DRIVE UTILITIES", 360, 2, 3, [](int, int) { return subtitle; });
    draw_rule(im, 388, accent);
    draw_rule(im, 389, accent);
    return im;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: title_picture <out.pcx>\n");
        return 2;
    }
    try {
        splash_picture::write_file(argv[1], splash_picture::write_pcx(draw_title()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "title_picture: %s\n", e.what());
        return 1;
    }
    return 0;
}
