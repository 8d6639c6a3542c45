// A scratch folder for list files and firmware images, written by the list
// writer from readable text, and a backend that keeps standard output and
// answers key reads from a script.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/null_backend.h"
#include "tools/list_writer.h"
#include "upgrade/config_list.h"
#include "upgrade/message_stream.h"

namespace list_test {

class scratch_dir {
public:
    scratch_dir() {
        char pattern[] = "/tmp/dv-lists-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "/tmp";
    }
    ~scratch_dir() {
        std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << path_;
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

    void write(const std::string& name, const std::string& bytes) const {
        std::FILE* f = std::fopen((*this / name).c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    void write(const std::string& name, const std::vector<u8>& bytes) const {
        write(name, std::string(bytes.begin(), bytes.end()));
    }
    // A "-h" list of the lines, scrambled in the scheme.
    void write_list(const std::string& name, const std::string& text,
                    list_tool::scheme s = list_tool::scheme::newer) const {
        std::vector<u8> bytes;
        std::string error;
        ASSERT_TRUE(list_tool::scramble_list(text, s, &bytes, &error)) << error;
        write(name, bytes);
    }

private:
    std::string path_;
};

// Standard output kept in a string; keys from a script ('c' once it runs out).
struct console : test_support::null_backend {
    std::string out;
    std::deque<int> keys;
    int keys_read = 0;
    void write_stdout(const char* t, std::size_t n) override { out.append(t, n); }
    int get_key() override {
        ++keys_read;
        if (keys.empty()) return 'c';
        int k = keys.front();
        keys.pop_front();
        return k;
    }
    console() { platform::install(this); }
    ~console() override {
        message_stream = stream_target::none;
        platform::install(nullptr);
    }
    bool saw(const std::string& text) const { return out.find(text) != std::string::npos; }
};

// Entries are dropped after every test that loads a list.
struct loaded_list {
    ~loaded_list() { release_config_list(); }
};

}  // namespace list_test
