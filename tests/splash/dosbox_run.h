// Runs DOS programs in DOSBox, headless: no window (SDL's dummy video
// driver), no sound, fixed cycles, an autoexec that mounts a fresh folder as
// C:, runs one command line and exits, all under a hard time limit.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace splash_test {

class dosbox_run {
public:
    // A fresh folder under the test's temporary directory, one per process.
    explicit dosbox_run(const std::string& name);
    ~dosbox_run();
    dosbox_run(const dosbox_run&) = delete;
    dosbox_run& operator=(const dosbox_run&) = delete;

    void add_file(const std::string& dos_name, const std::vector<uint8_t>& bytes);
    // Runs `command` in DOSBox; true when DOSBox ran and exited in time.
    bool run(const std::string& command, int time_limit_s = 30);

    bool has_file(const std::string& dos_name) const;
    std::vector<uint8_t> file(const std::string& dos_name) const;
    std::string log() const;        // what DOSBox printed
    const std::string& folder() const { return dir_; }

    // Empty when DOSBox starts here and runs a command; otherwise why not.
    // Probed once per process.
    static const std::string& why_unavailable();

private:
    std::string dir_;
};

// RESULT.TXT lines "key=value".
std::map<std::string, std::string> parse_results(const std::vector<uint8_t>& text);

}  // namespace splash_test
