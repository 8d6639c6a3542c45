// Writes the seed corpus of the TFSL session fuzz target into the folder
// named on the command line: scripts of a drive that refuses the entry,
// one that takes the entry and then answers nothing, and ones whose fetches
// deliver the bytes a session waits for (the prompt, the synchronisation
// replies, the acknowledge).
#include <cstdio>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

bool write(const std::string& path, const bytes& b) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

// Fetch answers delivering `text`, each byte with the count of those left.
bytes delivering(const std::string& text) {
    bytes out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(0x01);
        out.push_back(static_cast<unsigned char>(text[i]));
        out.push_back(static_cast<unsigned char>(text.size() - i));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tfsl_seed_corpus <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<bytes> seeds = {{0x01}, {0x00}, bytes(64, 0x00)};
    // Entry taken, the poll before it refused, then replies to the wake and
    // a banner, and the bytes of a session in turn.
    bytes good = {0x00, 0x00};
    for (const std::string& part : {std::string("\r\n"), std::string("Hadra-0310 ready\r\n"), std::string("\r\n>"),
                                    std::string("w"), std::string("\x88"), std::string("\x06"), std::string("Z>ok")}) {
        const bytes d = delivering(part);
        good.insert(good.end(), d.begin(), d.end());
        good.push_back(0x00);  // a byte taken, then a fetch with nothing
        good.push_back(0x00);
    }
    seeds.push_back(good);
    bytes repeated;
    for (int i = 0; i < 40; ++i) {
        const bytes d = delivering(i % 2 ? "w" : "\x88\x06");
        repeated.insert(repeated.end(), d.begin(), d.end());
    }
    seeds.push_back(repeated);
    unsigned x = 12345;
    bytes noise(1024);
    for (unsigned char& b : noise) b = static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 16);
    seeds.push_back(noise);
    for (std::size_t i = 0; i < seeds.size(); ++i)
        if (!write(folder + "/tfsl" + std::to_string(i), seeds[i])) return 1;
    return 0;
}
