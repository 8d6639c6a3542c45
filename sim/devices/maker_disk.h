// One of the maker's drives: the standard ATA drive with the maker's marks in
// its IDENTIFY data, the vendor identity it answers in one of four ways, the
// keyed IDENTIFY pages and keyed vendor reads, the vendor read 0xCF, the
// keyed vendor commands, SMART vendor subcommand 0xE0 and the SMART log write
// of the clear sector to log 0xE0.  Whatever a drive does not offer ends with
// ERR (ABRT).
//
// The guard constants come from the neutral constants module under the
// machine's environment, read afresh for every command; a drive description
// may set its own ("settings") to play a drive keyed differently.
//
// The serial console (0xFE, 0xFF; maker_console.h) is there when the
// description has a "console" object, and TRUSTED SEND and RECEIVE reach the
// security application (security_application.h) when it has a "security"
// object; without them the commands are refused, as a drive without them does.
//
// Description (model "maker_disk"), beside the fields of "ata_disk":
//   "identity": "read_c1" | "read_c0" | "pages" | "pages_p"   (default "pages_p")
//   "vendor_byte": high byte of word 137 (default 'P' for "pages_p", else 0)
//   "family": high byte of word 158, "family_low": its low byte
//   "word133": two characters, "word243": and "word150": numbers
//   "identity_reply", "version_reply": pages of the reads 0xC1/0xC0 and 0xCF
//   "pages": {"<n>": page} keyed IDENTIFY pages; "vendor_pages": keyed reads
//   "refuses": names among "c1", "c0", "cf", "f7", "fa_fb", "e0", "clear_log",
//              "aa_ab", "9a", "55", "8e"
//   "settings": {"VK_...": value} the drive's own guard constants
//   "security": the security application (security_application.h)
//   "console": the serial console (maker_console.h)
// A page: {"text": at 0, "model": at 22, "layout": byte 32, "extra": at 32,
//   "version": at 128, "suffix": at 464, "no_page": word 0 = 0x0C5A,
//   "fields": [{"at": n, "text": s}]}.  Texts go in as they stand, without a
//   terminator, so a page text may fill the page.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "maker/maker_constants.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/security_application.h"
#include "sim/devices/maker_console.h"

namespace sim {

enum class vendor_identity { read_c1, read_c0, pages, pages_p };

// One SMART log write of the clear sector as the drive judged it.
struct clear_record {
    u16 action = 0;        // word 0 of the sector
    bool accepted = false;
};

class maker_disk : public ata_disk {
public:
    using page = std::array<u8, 512>;

    static constexpr u8 CMD_VK_WRITE_9A = 0x9A, CMD_VK_WRITE_AA = 0xAA, CMD_VK_READ_AB = 0xAB,
                        CMD_VK_IDENTITY_C0 = 0xC0, CMD_VK_IDENTITY_C1 = 0xC1, CMD_VK_READ_CF = 0xCF,
                        CMD_VK_COMMAND_55 = 0x55, CMD_VK_MODE_F7 = 0xF7, CMD_VK_READ_FA = 0xFA,
                        CMD_VK_WRITE_FB = 0xFB, CMD_VK_TRANSFER_8E = 0x8E, CMD_TFSL_ENTER = 0xFE,
                        CMD_TFSL_FETCH = 0xFF, CMD_TRUSTED_RECEIVE = 0x5C, CMD_TRUSTED_SEND = 0x5E;
    static constexpr u8 TRANSFER_8E_WRITE = 0xED, TRANSFER_8E_READ = 0xEC;
    static constexpr u8 SMART_VENDOR_E0 = 0xE0, SMART_LOG_CLEAR = 0xE0;
    static constexpr u16 NO_PAGE_MARKER = 0x0C5A;
    static constexpr u16 CLEAR_ACTION = 0xC000, CLEAR_ACTION_SHORT = 0xC100;
    static constexpr int WORD_GENERAL = 0, WORD_SUFFIX = 133, WORD_VENDOR = 137, WORD_FLAGS_150 = 150, WORD_FAMILY = 158,
                         WORD_FLAGS_243 = 243;

    maker_disk(machine& m, std::string name, const nlohmann::json& description);
    ~maker_disk() override;

    // The constants the drive compares now.
    maker::guard_constants constants() const;
    vendor_identity identity() const { return identity_; }

    // --- for tests
    std::map<int, page>& pages() { return pages_; }
    std::map<int, page>& vendor_pages() { return vendor_pages_; }
    page& identity_reply() { return identity_reply_; }
    const std::vector<clear_record>& clears() const { return clears_; }
    bool vendor_mode() const { return vendor_mode_; }
    const std::map<u8, std::vector<u8>>& vendor_sectors() const { return vendor_sectors_; }
    security_application* security() { return security_.get(); }
    maker_console* console() { return console_.get(); }
    const maker_console* console() const { return console_.get(); }

    // Builds a page from its description.
    static page make_page(const nlohmann::json& description);

protected:
    void execute(u8 code) override;
    void build_identify(identify_data& id) const override;
    // The serial console and the security application; false refuses.
    virtual bool console_command(u8 code);
    virtual bool security_command(u8 code);
    void status_read(u8 status) override;
    void reset_started() override;
    bool keeps_record(u8 code) const override;

    bool offers(const char* what) const { return !refused_.count(what); }

private:
    friend class maker_console;

    bool keyed(const maker::guard_constants& c) const;
    void identify_command(const maker::guard_constants& c);
    void identity_read(u8 code, const maker::guard_constants& c);
    void smart_command(const maker::guard_constants& c);
    void clear_sector(const std::vector<u8>& data, const maker::guard_constants& c);
    void answer_page(const std::map<int, page>& from, int number);
    void trusted_send(int exchange);
    void trusted_receive(int exchange);

    vendor_identity identity_ = vendor_identity::pages_p;
    u8 vendor_byte_ = 'P';
    u16 family_word_ = 0;
    u16 word133_ = 0x2020;
    u16 word150_ = 0;
    u16 word243_ = 0;
    page identity_reply_{};
    page version_reply_{};
    std::map<int, page> pages_;
    std::map<int, page> vendor_pages_;
    std::set<std::string> refused_;
    std::map<std::string, std::string> settings_;

    bool vendor_mode_ = false;
    std::vector<u8> aa_data_ = std::vector<u8>(1024, 0);
    std::vector<u8> transfer_data_ = std::vector<u8>(512, 0);
    std::vector<u8> note_9a_;
    std::map<u8, std::vector<u8>> vendor_sectors_;
    std::vector<clear_record> clears_;
    std::unique_ptr<security_application> security_;
    u64 busy_after_ns_ = 0;  // busy this long once the host has seen the exchange end
    std::unique_ptr<maker_console> console_;
};

// Registers the drive model "maker_disk".
void register_maker_models();

}  // namespace sim
