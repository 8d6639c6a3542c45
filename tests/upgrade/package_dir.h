// A scratch folder of firmware module files written by the package tool, and
// a backend that keeps what reaches standard output, with the message stream
// pointed at it, for the tests of the package checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/platform.h"
#include "tests/platform/null_backend.h"
#include "tools/package_writer.h"
#include "upgrade/message_stream.h"

namespace test_support {

class package_dir {
public:
    package_dir() {
        char pattern[] = "/tmp/dv-package-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "/tmp";
    }
    ~package_dir() {
        std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << path_;
    }
    package_dir(const package_dir&) = delete;
    package_dir& operator=(const package_dir&) = delete;

    // The full path of a file name in the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::string prefix(const std::string& stem = "fw") const { return *this / stem; }

    void write(const std::string& name, const package_tool::module_plan& plan) const {
        ASSERT_TRUE(package_tool::write_file(*this / name, package_tool::build_module(plan))) << name;
    }
    void write_bytes(const std::string& name, const std::vector<u8>& bytes) const {
        ASSERT_TRUE(package_tool::write_file(*this / name, bytes)) << name;
    }

private:
    std::string path_;
};

inline package_tool::module_plan module_of(package_tool::kind k, u32 bytes = 1024, u32 seed = 1) {
    package_tool::module_plan s;
    s.type = k;
    s.payload = package_tool::generated_bytes(bytes, seed);
    return s;
}

// Standard output kept in a string; the message stream set for the test.
struct captured_output : null_backend {
    std::string out;
    void write_stdout(const char* t, std::size_t n) override { out.append(t, n); }

    captured_output() {
        platform::install(this);
        message_stream = stream_target::standard_output;
    }
    ~captured_output() override {
        message_stream = stream_target::none;
        platform::install(nullptr);
    }
    bool saw(const std::string& text) const { return out.find(text) != std::string::npos; }
};

}  // namespace test_support
