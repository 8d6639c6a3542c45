// The maker's drive model seen from the bus: its IDENTIFY marks, the four
// ways of answering the vendor identity, keyed pages and reads under the
// access code in force, the keyed vendor commands, the clear sector in both
// layouts, and refusals of what a drive does not offer.
#include "tests/maker_model/maker_fixture.h"

namespace {

using namespace idetest;
using namespace sim::ata;

json maker(json extra = json::object()) {
    json d = R"({"model": "maker_disk", "model_text": "CORVANE VK4000", "serial": "VKS0001",
                 "firmware": "KRP4M500", "sectors": 1000000})"_json;
    for (auto& [k, v] : extra.items()) d[k] = v;
    return d;
}

struct MakerDisk : maker_model::maker_fixture {
    // A PIO-in command with the given registers; the data, or nothing when the drive refused.
    std::vector<u8> read(u8 cmd, u8 features, u8 count, u8 low, u8 mid, u8 high) {
        host x = h();
        x.select(0);
        x.set(1, features);
        x.set(2, count);
        x.set(3, low);
        x.set(4, mid);
        x.set(5, high);
        x.command(cmd);
        if (!x.wait_drq()) {
            x.status();
            return {};
        }
        std::vector<u8> data = x.read_block(512);
        x.wait_ready();
        x.status();
        return data;
    }
    std::vector<u8> keyed_page(u8 page) {
        return read(0xEC, page, 1, k.vendor_access_code[0], k.vendor_access_code[1], k.vendor_access_code[2]);
    }
    u8 non_data(u8 cmd, u8 features, u8 count, u8 low, u8 mid, u8 high) {
        host x = h();
        x.select(0);
        x.set(1, features);
        x.set(2, count);
        x.set(3, low);
        x.set(4, mid);
        x.set(5, high);
        return x.non_data(cmd);
    }
    u8 write(u8 cmd, u8 features, u8 count, u8 low, u8 mid, u8 high, const std::vector<u8>& data) {
        host x = h();
        x.select(0);
        x.set(1, features);
        x.set(2, count);
        x.set(3, low);
        x.set(4, mid);
        x.set(5, high);
        return x.pio_out(cmd, data, 512);
    }
};

// Low byte first: word 133 is made of bytes 266 and 267 of the page.
u16 word(const std::vector<u8>& id, int w) { return static_cast<u16>(id[2 * w] | id[2 * w + 1] << 8); }

TEST_F(MakerDisk, IdentifyCarriesTheMakersMarks) {
    make(maker(R"({"family": 45, "family_low": 7, "word133": "XY", "word243": "0x4000", "word150": "0x1010"})"_json));
    std::vector<u8> id = read(0xEC, 0, 1, 1, 0, 0);  // a plain IDENTIFY as the driver sends it
    ASSERT_EQ(id.size(), 512u);
    EXPECT_EQ(word(id, 133), 0x5859);
    EXPECT_EQ(word(id, 137) >> 8, 'P') << "kind pages_p marks itself";
    EXPECT_EQ(word(id, 158), 0x2D07);
    EXPECT_EQ(word(id, 243), 0x4000);
    EXPECT_EQ(word(id, 150), 0x1010);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&id[54]), 4), "OCVR");
    make(maker(R"({"identity": "pages"})"_json));
    EXPECT_EQ(word(read(0xEC, 0, 1, 0, 0, 0), 137) >> 8, 0);
    EXPECT_EQ(word(read(0xEC, 0, 1, 0, 0, 0), 133), 0x2020) << "two blanks by default";
}

// The standard leaves the features, count and LBA registers of IDENTIFY
// DEVICE unused: without the access code the drive answers whatever they hold.
TEST_F(MakerDisk, IdentifyWithoutTheAccessCodeIgnoresTheOtherRegisters) {
    make(maker(R"({"pages": {"1": {"model": "VK4000"}}})"_json));
    const std::vector<u8> plain = read(0xEC, 0, 0, 0, 0, 0);
    ASSERT_EQ(plain.size(), 512u);
    EXPECT_EQ(word(plain, 0), 0x0C5A) << "the maker's IDENTIFY data starts with the no-page marker";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&plain[54]), 4), "OCVR");
    struct row {
        const char* name;
        u8 features, count, low, mid, high;
    } rows[] = {
        {"count and LBA low 1", 0, 1, 1, 0, 0}, {"features set", 0x5A, 0, 0, 0, 0},
        {"LBA mid and high", 0, 0, 0, 0x4F, 0xC2}, {"all ones", 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {"a page number with a wrong code", 1, 1, u8(k.vendor_access_code[0] ^ 1), k.vendor_access_code[1],
         k.vendor_access_code[2]},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(read(0xEC, r.features, r.count, r.low, r.mid, r.high), plain);
        EXPECT_EQ(d->last_command()->status & SR_ERR, 0);
    }
}

TEST_F(MakerDisk, VendorIdentityReadsByKind) {
    struct row {
        const char* identity;
        bool c1, c0;
    } rows[] = {
        {"read_c1", true, false},
        {"read_c0", false, true},
        {"pages", false, false},
        {"pages_p", false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.identity);
        json drive = R"({"identity_reply": {"fields": [{"at": 30, "text": "VK-1234"}]}})"_json;
        drive["identity"] = r.identity;
        make(maker(drive));
        std::vector<u8> c1 = read(0xC1, 0, 1, 0, 0, 0);
        EXPECT_EQ(!c1.empty(), r.c1);
        if (r.c1) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c1[30]), 7), "VK-1234");
        } else {
            EXPECT_EQ(int(d->last_command()->error), ER_ABRT);
        }
        EXPECT_EQ(!read(0xC0, 0, 1, 0, 0, 0).empty(), r.c0);
    }
}

TEST_F(MakerDisk, KeyedPagesUnderTheAccessCodeInForce) {
    json drive = R"({"pages": {"1": {"model": "CORVANE VK4000"}}, "vendor_pages": {"0": {"text": "VREAD"}}})"_json;
    drive["pages"]["11"]["text"] = std::string(512, 'T');
    make(maker(drive));
    std::vector<u8> p1 = keyed_page(1);
    ASSERT_EQ(p1.size(), 512u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p1[22]), 14), "CORVANE VK4000");
    std::vector<u8> p11 = keyed_page(11);
    ASSERT_EQ(p11.size(), 512u);
    EXPECT_EQ(std::string(p11.begin(), p11.end()), std::string(512, 'T')) << "no terminator is added";
    EXPECT_TRUE(keyed_page(2).empty()) << "a page the drive lacks ends with ERR";
    std::vector<u8> vr = read(0xC1, 0, 1, k.vendor_access_code[0], k.vendor_access_code[1], k.vendor_access_code[2]);
    ASSERT_EQ(vr.size(), 512u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vr.data())), "VREAD");
    // A wrong access code gets no page, page 0 included: the drive takes it
    // as IDENTIFY DEVICE and answers its IDENTIFY data.
    const std::vector<u8> plain = read(0xEC, 0, 1, 1, 0, 0);
    EXPECT_EQ(word(plain, 137) >> 8, 'P');
    EXPECT_EQ(read(0xEC, 1, 1, 0x11, 0x22, 0x33), plain);
    EXPECT_EQ(read(0xEC, 0, 1, 0x11, 0x22, 0x33), plain);

    // The machine's setting moves the access code; the old one gets no page.
    m->set_env("VK_ACCESS_CODE", "A1B2C3");
    EXPECT_EQ(keyed_page(1), plain);
    EXPECT_EQ(read(0xEC, 1, 1, 0xA1, 0xB2, 0xC3).size(), 512u);
}

TEST_F(MakerDisk, ADriveOfItsOwnKeyRefusesTheMachinesOne) {
    make(maker(R"({"settings": {"VK_ACCESS_CODE": "0A0B0C"}, "pages": {"1": {"model": "VK1"}}})"_json));
    EXPECT_EQ(word(keyed_page(1), 0), 0x0C5A) << "IDENTIFY data, not the page";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&read(0xEC, 1, 1, 0x0A, 0x0B, 0x0C)[22]), 3), "VK1");
}

// Each command carries its key in other registers, and each refusal differs from the accepted form
// only in the key. The swapped keys prove something only while their two bytes differ.
TEST_F(MakerDisk, KeyedVendorCommands) {
    make(maker());
    const auto& mk = k.vendor_mode_key;
    // The four key bytes go in count, LBA low, mid and high; four zeros leave the mode again and
    // need no key.
    EXPECT_EQ(non_data(0xF7, 0, mk[0], mk[1], mk[2], mk[3]) & SR_ERR, 0);
    EXPECT_TRUE(d->vendor_mode());
    EXPECT_EQ(non_data(0xF7, 0, 0, 0, 0, 0) & SR_ERR, 0);
    EXPECT_FALSE(d->vendor_mode());
    // One flipped bit in the last byte is enough for a refusal.
    EXPECT_EQ(non_data(0xF7, 0, mk[0], mk[1], mk[2], u8(mk[3] ^ 1)) & SR_ERR, SR_ERR);
    // 0x4F and 0xC2 are the signature that SMART commands carry in LBA mid and high, so the key
    // has only count and LBA low left.
    EXPECT_EQ(non_data(0xB0, 0xE0, k.smart_e0_key[0], k.smart_e0_key[1], 0x4F, 0xC2) & SR_ERR, 0);
    EXPECT_EQ(non_data(0xB0, 0xE0, k.smart_e0_key[1], k.smart_e0_key[0], 0x4F, 0xC2) & SR_ERR, SR_ERR);
    std::vector<u8> sector = pattern(512, 3);
    // LBA low selects sector 9, with the key in LBA mid and high. The read that follows must
    // return the same 512 bytes.
    EXPECT_EQ(write(0xFB, 0, 0, 9, k.vendor_sector_key[0], k.vendor_sector_key[1], sector) & SR_ERR, 0);
    EXPECT_EQ(read(0xFA, 0, 0, 9, k.vendor_sector_key[0], k.vendor_sector_key[1]), sector);
    EXPECT_TRUE(read(0xFA, 0, 0, 9, k.vendor_sector_key[1], k.vendor_sector_key[0]).empty());
}

TEST_F(MakerDisk, ClearSectorInBothLayouts) {
    auto sector = [](std::vector<u16> words) {
        std::vector<u8> s(512, 0);
        for (std::size_t i = 0; i < words.size(); ++i) {
            s[2 * i] = static_cast<u8>(words[i]);
            s[2 * i + 1] = static_cast<u8>(words[i] >> 8);
        }
        return s;
    };
    std::vector<u8> guarded =
        sector({0xC000, k.clear_sector_guard_1, 0, 7, 6, 0, 0x3002, 2, k.clear_sector_guard_2});
    std::vector<u8> wrong_guard = sector({0xC000, u16(k.clear_sector_guard_1 ^ 1), 0, 7, 6, 0, 0x3002, 2,
                                          k.clear_sector_guard_2});
    std::vector<u8> short_form = sector({0xC100});
    struct row {
        const char* name;
        int family;
        std::vector<u8> data;
        bool accepted;
    } rows[] = {
        {"guarded sector, family 3", 3, guarded, true},
        {"wrong first guard", 3, wrong_guard, false},
        {"short sector on family 3", 3, short_form, false},
        // The short sector belongs to the family the upgrade program calls
        // 45, told by its family code; a drive whose code is 45 (2Dh) is
        // not of it.
        {"short sector, short-clear family", maker::short_clear_family_code, short_form, true},
        {"guarded sector on the short-clear family", maker::short_clear_family_code, guarded, false},
        {"guarded sector, family code 45", 45, guarded, true},
        {"short sector on family code 45", 45, short_form, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        json drive;
        drive["family"] = r.family;
        make(maker(drive));
        u8 status = write(0xB0, 0xD6, 1, 0xE0, 0x4F, 0xC2, r.data);
        EXPECT_EQ(status & SR_ERR, r.accepted ? 0 : SR_ERR);
        ASSERT_EQ(d->clears().size(), 1u);
        EXPECT_EQ(d->clears()[0].accepted, r.accepted);
        EXPECT_EQ(d->clears()[0].action, word(r.data, 0));
    }
    // The guard words follow the machine's settings.
    make(maker());
    m->set_env("VK_CLEAR_GUARD_2", "1234");
    EXPECT_EQ(write(0xB0, 0xD6, 1, 0xE0, 0x4F, 0xC2, guarded) & SR_ERR, SR_ERR);
    EXPECT_EQ(write(0xB0, 0xD6, 1, 0xE0, 0x4F, 0xC2,
                    sector({0xC000, k.clear_sector_guard_1, 0, 7, 6, 0, 0x3002, 2, 0x1234})) &
                  SR_ERR,
              0);
}

TEST_F(MakerDisk, RefusesWhatItDoesNotOffer) {
    make(maker(R"({"identity": "read_c1", "refuses": ["cf", "f7", "clear_log"]})"_json));
    EXPECT_TRUE(read(0xCF, 0, 1, 0, 0, 0).empty());
    const auto& mk = k.vendor_mode_key;
    EXPECT_EQ(non_data(0xF7, 0, mk[0], mk[1], mk[2], mk[3]) & SR_ERR, SR_ERR);
    EXPECT_EQ(non_data(0xFE, 0, 1, 2, 3, 4) & SR_ERR, SR_ERR) << "no console";
    EXPECT_TRUE(read(0x5C, 0xFF, 1, 0, 0, 0).empty()) << "no security application";
    EXPECT_EQ(d->last_command()->error, ER_ABRT);
    make(maker(R"({"version_reply": {"text": "3.1.4"}})"_json));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read(0xCF, 0, 1, 0, 0, 0).data())), "3.1.4");
    EXPECT_THROW(make(maker(R"({"refuses": ["everything"]})"_json)), sim::stop);
    EXPECT_THROW(make(maker(R"({"identity": "telepathy"})"_json)), sim::stop);
}

}  // namespace
