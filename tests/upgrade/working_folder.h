// Makes a folder the working folder for its lifetime: the program looks for
// its list, segment and module files there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace test_support {

class working_folder {
public:
    explicit working_folder(const std::string& path) {
        char here[4096];
        if (getcwd(here, sizeof here)) previous_ = here;
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~working_folder() {
        if (!previous_.empty() && chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << previous_;
    }
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;

private:
    std::string previous_;
};

}  // namespace test_support
