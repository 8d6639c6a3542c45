// The IDE channel serves REP INSW and REP OUTSW at its data port itself:
// the words, the virtual instant of each access and what the drive ends
// with must be those of one IN or OUT per word, also when the link drops in
// the middle of a block.
#include "tests/sim_devices/ide_helpers.h"

namespace {

using namespace idetest;

enum class io { single, string };

struct run_result {
    std::vector<u16> words;  // read back, or the reads of the read run
    std::vector<u64> block_ends;  // virtual time after each block's words
    u64 end_ns = 0;
    std::vector<sim::command_record> records;
};

constexpr u32 block_words = 256;
constexpr int blocks = 3;

void read_words(io how, u16* out, u32 n) {
    if (how == io::string) {
        platform::insw(0x1F0, out, n);
    } else {
        for (u32 i = 0; i < n; ++i) out[i] = platform::inw(0x1F0);
    }
}

void write_words(io how, const u16* in, u32 n) {
    if (how == io::string) {
        platform::outsw(0x1F0, in, n);
    } else {
        for (u32 i = 0; i < n; ++i) platform::outw(0x1F0, in[i]);
    }
}

// READ SECTORS of three sectors; when `cut` is set, the link is lost for
// three word times from just after word 100 of the second block.
run_result read_run(io how, bool cut) {
    auto m = build(json::array({channel(disk("STRING", 1000))}));
    sim::installed_machine on(*m);
    host x(*m);
    sim::ata_disk& d = disk_at(*m, 0, 0);
    run_result r;
    r.words.resize(blocks * block_words);
    x.task(0, blocks, 10);
    x.command(0x20);
    for (int b = 0; b < blocks; ++b) {
        EXPECT_TRUE(x.wait_drq());
        x.status();
        if (cut && b == 1) d.lose_link_at(m->clock().now() + 100 * m->config().port_ns + 500, 3 * m->config().port_ns);
        read_words(how, r.words.data() + b * block_words, block_words);
        r.block_ends.push_back(m->clock().now());
    }
    x.wait_ready();
    r.end_ns = m->clock().now();
    r.records = d.commands();
    return r;
}

// WRITE SECTORS of three sectors, then the sectors read back word by word.
run_result write_run(io how) {
    auto m = build(json::array({channel(disk("STRING", 1000))}));
    sim::installed_machine on(*m);
    host x(*m);
    sim::ata_disk& d = disk_at(*m, 0, 0);
    std::vector<u16> data(blocks * block_words);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u16>(i * 7919 + 3);
    run_result r;
    x.task(0, blocks, 20);
    x.command(0x30);
    for (int b = 0; b < blocks; ++b) {
        EXPECT_TRUE(x.wait_drq());
        x.status();
        write_words(how, data.data() + b * block_words, block_words);
        r.block_ends.push_back(m->clock().now());
    }
    x.wait_ready();
    EXPECT_EQ(x.status() & 0x01, 0);
    r.end_ns = m->clock().now();
    x.task(0, blocks, 20);
    x.command(0x20);
    r.words.resize(data.size());
    for (int b = 0; b < blocks; ++b) {
        EXPECT_TRUE(x.wait_drq());
        x.status();
        read_words(io::single, r.words.data() + b * block_words, block_words);
    }
    EXPECT_EQ(r.words, data);
    r.records = d.commands();
    return r;
}

void expect_same(const run_result& single, const run_result& string) {
    EXPECT_EQ(string.words, single.words);
    EXPECT_EQ(string.block_ends, single.block_ends);
    EXPECT_EQ(string.end_ns, single.end_ns);
    ASSERT_EQ(string.records.size(), single.records.size());
    for (size_t i = 0; i < single.records.size(); ++i) {
        EXPECT_EQ(string.records[i].command, single.records[i].command);
        EXPECT_EQ(string.records[i].status, single.records[i].status);
        EXPECT_EQ(string.records[i].bytes, single.records[i].bytes);
        EXPECT_EQ(string.records[i].finished_ns, single.records[i].finished_ns);
    }
}

TEST(IdeStringIo, ReadsMatchSingleAccessesWordForWord) {
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "link lost mid-block" : "whole blocks");
        const run_result single = read_run(io::single, cut);
        const run_result string = read_run(io::string, cut);
        expect_same(single, string);
        if (cut) {
            // The loss begins between words 100 and 101 of the second block.
            // Words 101 and 102 read the lost link; a read that moves no
            // data is a poll, so word 102 costs twice and word 103 comes
            // when the link is back.
            const size_t first = block_words + 101;
            for (size_t i = first - 2; i < first + 5; ++i)
                EXPECT_EQ(string.words[i] == 0x7F7F, i >= first && i < first + 2) << "word " << i;
        }
    }
}

TEST(IdeStringIo, WritesMatchSingleAccessesWordForWord) { expect_same(write_run(io::single), write_run(io::string)); }

}  // namespace
