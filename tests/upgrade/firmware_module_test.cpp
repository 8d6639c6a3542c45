/*
 * Builds firmware module files from a module_plan, parses them and compares the result with the
 * plan or with an expected error. A plan comes from plan_of and has single fields changed;
 * package_tool turns it into bytes, which the parser reads from memory or from a FILE. The
 * failures tested here still yield a module object, so its error field must be none before the
 * other fields mean anything. After parsing from memory the payload points into the caller's
 * bytes, which therefore have to live as long as the module.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tests/upgrade/module_fixture.h"

namespace {

using package_tool::kind;
using package_tool::module_plan;
using test_support::parse_bytes;
using test_support::parse_plan;
using test_support::plan_of;

// Pairs the builder's kind with the parser's module_type, two separate enums that need not be
// numbered alike.
struct kind_case {
    kind k;
    module_type expected;
};

const kind_case every_kind[] = {
    {kind::flash, module_type::flash},         {kind::overlay, module_type::overlay},
    {kind::cert, module_type::cert},           {kind::drvcfg, module_type::drvcfg},
    {kind::cert_tables, module_type::cert_tables}, {kind::app, module_type::app},
    {kind::rom, module_type::rom},
};

TEST(FirmwareModule, EveryTypeParsesInBothFormatsWithItsPayload) {
    for (u8 format : {1, 2}) {
        for (const auto& c : every_kind) {
            module_plan s = plan_of(c.k, 700, format);
            s.gap = 9;  // the payload offset is honoured, not assumed
            auto p = parse_plan(s);
            const firmware_module& m = *p.module;
            SCOPED_TRACE(std::string(package_tool::default_type_name(c.k)) + " format " + std::to_string(format));
            ASSERT_EQ(m.error, module_error::none) << m.error_text();
            EXPECT_EQ(m.module_type, c.expected);
            EXPECT_EQ(m.header_length, static_cast<s32>(package_tool::header_length_of(s)));
            // Fatal, because the comparison below reads 700 bytes through payload.
            ASSERT_EQ(m.payload_length, 700u);
            // The pointer itself is compared: the payload is a view into the parsed bytes, not a
            // copy, and starts behind the 9-byte gap.
            ASSERT_EQ(m.payload, p.bytes.data() + package_tool::payload_position_of(s));
            EXPECT_EQ(0, std::memcmp(m.payload, s.payload.data(), 700));
        }
    }
}

TEST(FirmwareModule, ReadsTheSubHeaderFields) {
    module_plan flash = plan_of(kind::flash);
    // The blanks around the revision must come through; the parser does not trim them.
    flash.revision = " 3.04 ";
    // The two bytes differ, so reading them in the wrong order would give 0xEFBE and fail the
    // check.
    flash.flash_id = 0xBEEF;
    auto f = parse_plan(flash);
    EXPECT_STREQ(f.module->revision, " 3.04 ");
    EXPECT_EQ(f.module->flash_id, 0xBEEF);

    module_plan ovl = plan_of(kind::overlay);
    ovl.overlay_number = 7;
    ovl.flash_revision = "3.10AB";
    ovl.flash_id = 0x4321;
    ovl.overlay_parameter = 0x5C;
    auto o = parse_plan(ovl);
    EXPECT_EQ(o.module->overlay_number, 7);
    EXPECT_STREQ(o.module->flash_revision, "3.10AB");
    EXPECT_EQ(o.module->flash_id, 0x4321);
    EXPECT_EQ(o.module->overlay_parameter, 0x5C);

    module_plan cfg = plan_of(kind::drvcfg, 512, 2);
    cfg.config_name = "VK8080A-CFG";
    cfg.config_code = 0x0A0B;
    auto d = parse_plan(cfg);
    ASSERT_EQ(d.module->error, module_error::none);
    EXPECT_STREQ(d.module->config_name, "VK8080A-CFG");
    EXPECT_EQ(d.module->config_code, 0x0A0B);

    module_plan cert = plan_of(kind::cert);
    // The cert type is accepted in version 2, while version 3 is refused in the error cases below.
    cert.type_version = 2;
    cert.cert_word = 0x01020304;
    auto c = parse_plan(cert);
    ASSERT_EQ(c.module->error, module_error::none);
    EXPECT_EQ(c.module->cert_word, 0x01020304u);

    module_plan app = plan_of(kind::app);
    app.list1 = {"VK8040A", "VK8080A", "VK8160A"};
    app.list2 = {};
    auto a = parse_plan(app);
    ASSERT_EQ(a.module->error, module_error::none);
    // Fatal, because the next lines index the pieces up to 2.
    ASSERT_EQ(a.module->list1_count, 3);
    EXPECT_STREQ(a.module->list1_pieces[0], "VK8040A");
    EXPECT_STREQ(a.module->list1_pieces[2], "VK8160A");
    EXPECT_EQ(a.module->list2_count, 1);  // an empty list is one empty piece
    EXPECT_STREQ(a.module->list2_pieces[0], "");
}

// One row per way a file can be wrong, built from a sound module of the kind.
struct error_case {
    const char* what;
    kind k;
    u8 format;
    // Runs before the file is built, so the damage can be a field that contradicts the rest of the
    // plan. Null when the row does not use it.
    std::function<void(module_plan&)> change_plan;
    // Runs on the finished bytes, where nothing is recomputed afterwards. Null when the row does
    // not use it.
    std::function<void(std::vector<u8>&)> change_bytes;
    module_error expected;
};

// Takes the bytes by value, so the caller's vector stays intact for the next variation.
std::vector<u8> with_byte(std::vector<u8> b, std::size_t at, u8 v) {
    b[at] = v;
    return b;
}

TEST(FirmwareModule, RefusesDamagedFilesWithTheirError) {
    // Byte 0 is the format version, and the file checksum starts at byte 1, low byte first;
    // setting b[3] touches its high half, which must be zero. The wrapping rows use sums that look
    // small in 32 bits: 0xFFFFFF00 + 0x200 becomes 0x100, which lies inside a file with a 600-byte
    // payload, so the range check has to notice the overflow itself.
    const error_case cases[] = {
        {"format version 3", kind::flash, 1, nullptr, [](auto& b) { b[0] = 3; }, module_error::unsupported_version},
        {"format version 0", kind::flash, 1, nullptr, [](auto& b) { b[0] = 0; }, module_error::unsupported_version},
        {"ten bytes of format 1", kind::flash, 1, nullptr, [](auto& b) { b.resize(10); }, module_error::unsupported_format},
        {"fourteen bytes of format 2", kind::flash, 2, nullptr, [](auto& b) { b.resize(14); }, module_error::unsupported_format},
        {"type name cut", kind::flash, 1, [](auto& s) { s.truncate = 12; }, nullptr, module_error::unsupported_format},
        {"free text cut", kind::flash, 1, [](auto& s) { s.free_text = std::string(200, 't'); s.truncate = 100; }, nullptr, module_error::unsupported_format},
        {"lower-case type name", kind::flash, 1, [](auto& s) { s.type_name = "flash module"; }, nullptr, module_error::unsupported_type},
        {"unknown type name", kind::flash, 2, [](auto& s) { s.type_name = "Boot Module"; }, nullptr, module_error::unsupported_type},
        {"cert version 3", kind::cert, 1, [](auto& s) { s.type_version = 3; }, nullptr, module_error::unsupported_version},
        {"overlay version 1", kind::overlay, 1, [](auto& s) { s.type_version = 1; }, nullptr, module_error::unsupported_version},
        {"flash version 2", kind::flash, 1, [](auto& s) { s.type_version = 2; }, nullptr, module_error::unsupported_version},
        {"sub-header cut", kind::overlay, 1, [](auto& s) { s.payload.clear(); s.truncate = package_tool::header_length_of(s) + 20; }, nullptr, module_error::unsupported_format},
        {"configuration name past the end", kind::drvcfg, 1, [](auto& s) { s.payload.clear(); s.config_name = std::string(40, 'n'); s.truncate = package_tool::header_length_of(s) + 30; }, nullptr, module_error::unsupported_format},
        {"text list past the end", kind::app, 1, [](auto& s) { s.payload.clear(); s.list1 = {std::string(60, 'x')}; s.truncate = package_tool::header_length_of(s) + 50; }, nullptr, module_error::unsupported_format},
        {"payload past the end", kind::flash, 1, [](auto& s) { s.payload_length = 2000; }, nullptr, module_error::unsupported_format},
        {"format 2 data length past the end", kind::flash, 2, [](auto& s) { s.data_length = 5000; }, nullptr, module_error::unsupported_format},
        {"format 2 payload past the end, data length inside", kind::app, 2, [](auto& s) { s.payload_length = 4000; s.data_length = 100; }, nullptr, module_error::unsupported_format},
        {"offset plus length wraps 32 bits", kind::flash, 1, [](auto& s) { s.payload_offset = 0xFFFFFF00; s.payload_length = 0x200; }, nullptr, module_error::unsupported_format},
        {"format 2 offset plus length wraps", kind::overlay, 2, [](auto& s) { s.payload_offset = 0xFFFFFFF0; s.payload_length = 0x100; s.data_length = 64; }, nullptr, module_error::unsupported_format},
        {"tables length wraps 32 bits", kind::cert_tables, 1, [](auto& s) { s.payload_length = 0xFFFFFFF8; }, nullptr, module_error::unsupported_format},
        {"last data byte changed", kind::flash, 1, nullptr, [](auto& b) { b.back() ^= 0x01; }, module_error::checksum_failure},
        {"stored checksum with a high half", kind::flash, 1, nullptr, [](auto& b) { b[3] = 0x01; }, module_error::checksum_failure},
        {"configuration payload altered, file sum redone", kind::drvcfg, 1, [](auto& s) { s.config_checksum = 0x1234; }, nullptr, module_error::checksum_failure},
        {"configuration checksum with a high half", kind::drvcfg, 2, [](auto& s) {
            // Built once without an override, to learn the right configuration checksum for this
            // plan.
            module_plan sound = s;
            auto b = package_tool::build_module(sound);
            // The stored configuration checksum lies 1 + name length + 10 bytes behind the header,
            // low byte first.
            u32 at = package_tool::header_length_of(s) + 1 + static_cast<u32>(s.config_name.size()) + 10;
            // The low 16 bits stay right and bit 16 is set, so a parser that compared just the low
            // half would accept the file.
            s.config_checksum = (b[at] | b[at + 1] << 8) | 0x10000u;
         }, nullptr, module_error::checksum_failure},
        {"file checksum off by one", kind::cert, 1, [](auto& s) {
            auto b = package_tool::build_module(s);
            // Flipping the lowest bit moves the sum by exactly one, up from an even value and down
            // from an odd one.
            s.checksum = (b[1] | b[2] << 8) ^ 1u;
         }, nullptr, module_error::checksum_failure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows measure against these 600 payload bytes: a claimed length of 2000, 4000 or 5000
        // runs past the end of the file.
        module_plan s = plan_of(c.k, 600, c.format);
        // Calling an empty std::function throws, so the change a row leaves out has to be skipped.
        if (c.change_plan) c.change_plan(s);
        auto bytes = package_tool::build_module(s);
        if (c.change_bytes) c.change_bytes(bytes);
        auto p = parse_bytes(bytes);
        EXPECT_EQ(p.module->error, c.expected) << p.module->error_text();
    }
}

TEST(FirmwareModule, AcceptsWhatTheFormatAllows) {
    // A type name with its zero byte inside the counted length.
    module_plan zero_name = plan_of(kind::flash);
    // Twelve characters and the appended zero make a counted length of 13, and the name must still
    // be recognised as the flash type.
    zero_name.type_name = std::string("Flash Module", 12) + '\0';
    auto z = parse_plan(zero_name);
    EXPECT_EQ(z.module->error, module_error::none);
    EXPECT_EQ(z.module->module_type, module_type::flash);
    EXPECT_EQ(z.module->type_name_length, 13);

    // Bytes behind the data are outside the checksum.
    module_plan tail = plan_of(kind::overlay);
    tail.trailing = 64;
    auto bytes = package_tool::build_module(tail);
    EXPECT_EQ(parse_bytes(with_byte(bytes, bytes.size() - 1, 0x00)).module->error, module_error::none);
    // The tail is the last 64 bytes, so index size - 65 is the last byte the checksum covers. XOR
    // with 0xFF is certain to change it, whatever its value.
    EXPECT_EQ(parse_bytes(with_byte(bytes, bytes.size() - 65, bytes[bytes.size() - 65] ^ 0xFF)).module->error,
              module_error::checksum_failure);

    // Format 2: the data length decides what is summed and the payload may
    // lie anywhere inside the image.
    module_plan f2 = plan_of(kind::rom, 256, 2);
    f2.trailing = 32;
    // Covers the stretch from the end of the header to the payload, the 256 payload bytes and the
    // 32 trailing bytes, so here the bytes behind the payload are part of the sum.
    f2.data_length = package_tool::payload_position_of(f2) - package_tool::header_length_of(f2) + 256 + 32;
    EXPECT_EQ(parse_plan(f2).module->error, module_error::none);

    // An empty payload.
    EXPECT_EQ(parse_plan(plan_of(kind::cert_tables, 0)).module->error, module_error::none);
}

TEST(FirmwareModule, EmptyOrMissingImages) {
    u8 byte = 0;
    // A valid pointer with length 0 is an image too short to have a format. The null pointer
    // further down is reported as a failed read instead, even though its length says 10.
    std::unique_ptr<firmware_module> empty(firmware_module::from_memory(&byte, 0));
    EXPECT_EQ(empty->error, module_error::unsupported_format);
    std::FILE* f = std::tmpfile();
    // Size 0 asks for the rest of the file, which is nothing here, so the error matches that of
    // the empty memory image.
    std::unique_ptr<firmware_module> empty_file(firmware_module::from_file(f, 0));
    std::fclose(f);
    EXPECT_EQ(empty_file->error, module_error::unsupported_format);
    std::unique_ptr<firmware_module> none(firmware_module::from_memory(nullptr, 10));
    EXPECT_EQ(none->error, module_error::file_read_failure);
    std::unique_ptr<firmware_module> no_file(firmware_module::from_file(nullptr, 0));
    EXPECT_EQ(no_file->error, module_error::file_read_failure);
}

TEST(FirmwareModule, ReadsAFileWholeFromItsPosition) {
    // 1536 is a whole multiple of 512 and 1553 has 17 bytes over, so a reader working in such
    // blocks must also fetch the partial last one.
    for (u32 target : {512u * 3, 512u * 3 + 17}) {
        module_plan s = plan_of(kind::flash, 0);
        // The size with an empty payload is the cost of everything else; taking it off the target
        // gives the payload length that makes the file exactly as long as wanted.
        u32 fixed = static_cast<u32>(package_tool::build_module(s).size());
        s.payload = package_tool::generated_bytes(target - fixed, 3);
        auto bytes = package_tool::build_module(s);
        ASSERT_EQ(bytes.size(), target);

        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs("lead", f);  // the module starts behind this
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // Steps over the four lead bytes. The C library also requires a reposition or flush
        // between writing to a stream and reading from it.
        std::fseek(f, 4, SEEK_SET);
        std::unique_ptr<firmware_module> m(firmware_module::from_file(f, 0));
        // The read has to stop right behind the module, counted from the start of the file and so
        // including the lead.
        EXPECT_EQ(std::ftell(f), static_cast<long>(4 + target));
        std::fclose(f);
        EXPECT_EQ(m->error, module_error::none) << m->error_text();
        EXPECT_EQ(m->image_size, static_cast<s32>(target));
        EXPECT_EQ(m->owns_image, 1);
        // The file is closed by now, so the payload must come from memory that the module owns.
        EXPECT_EQ(0, std::memcmp(m->payload, s.payload.data(), s.payload.size()));
    }

    // A size larger than the rest of the file is a short read.
    std::FILE* f = std::tmpfile();
    // Five bytes stand against the 100 asked for below, and the module must report the shortfall
    // rather than parse what it got.
    std::fputs("short", f);
    std::rewind(f);
    std::unique_ptr<firmware_module> m(firmware_module::from_file(f, 100));
    std::fclose(f);
    EXPECT_EQ(m->error, module_error::file_read_failure);
}

TEST(FirmwareModule, ErrorTexts) {
    const char* texts[] = {"No error",          "Unsupported version", "Unsupported format", "Checksum failure",
                           "File read failure", "Not enough memory",   "Unsupported type",   "Unknown"};
    // The array index is the numeric value of module_error, so inserting or reordering enumerators
    // breaks this test. The value 200 shows that numbers beyond the list also get a text.
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(firmware_module::error_text(static_cast<module_error>(i)), texts[i]);
    EXPECT_STREQ(firmware_module::error_text(static_cast<module_error>(200)), "Unknown");
}

}  // namespace
