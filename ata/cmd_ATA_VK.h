// The maker's vendor command set: the builders of the vendor commands (and of
// the SMART log, SMART vendor and trusted-computing commands that only the
// maker's drives are sent), and the readers of a drive's vendor identity.
//
// The maker's drives answer their vendor identity either through a vendor
// identity read (0xC1, or 0xC0 on some) or through keyed IDENTIFY pages; the
// first reader that needs to know probes the drive once and keeps the answer.
//
// Abstract: the execution of `cmd_ATA` and the type names of `dev` come from
// the vendor drive classes (dev_ATA_VK, dev_SA_VK), which also override every
// builder here with one that issues the block it fills.  The readers call the
// builders through the virtual table and so run their commands themselves.
//
// Texts are copied into the caller's buffer of `capacity` bytes, terminator
// included, and cut when they do not fit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "ata/cmd_ATA.h"

enum class vendor_interface_kind : u16 {
    none = 0,              // not probed yet, or the last probe could not be issued
    read_c1 = 1,           // completes the vendor identity read 0xC1
    read_c0 = 2,           // fails 0xC1, completes 0xC0
    identify_pages = 3,    // fails both; keyed IDENTIFY pages
    identify_pages_p = 4,  // as identify_pages, with the vendor byte 'P' in word 137
};

class cmd_ATA_VK : public virtual cmd_ATA {
public:
    // One vendor reply page.
    static constexpr unsigned page_bytes = 512;
    static constexpr unsigned page_words = page_bytes / 2;
    // Keyed IDENTIFY pages.
    static constexpr u8 page_designation = 0;
    static constexpr u8 page_model = 1;
    static constexpr u8 page_extra = 2;
    static constexpr u8 page_firmware = 11;
    // First word of a keyed page that holds no vendor data.
    static constexpr u16 no_page_marker = 0x0C5A;
    // Longest results, without the terminator.
    static constexpr std::size_t full_firmware_limit = 44;
    static constexpr std::size_t unique_id_length = 3;
    static constexpr std::size_t page1_text_length = 20;
    // The designation copy that unique_id works on: 39 characters.
    static constexpr std::size_t designation_copy_capacity = 40;

    // Virtual operations, in slot order.
    ~cmd_ATA_VK() override;
    virtual bool uses_identify_pages();
    virtual bool uses_vendor_reads();
    bool has_p_signature() override;
    virtual int matches_firmware_family();
    cmd_ATA_VK* as_cmd_ATA_VK() override;
    virtual u16 family_word();
    virtual char* firmware_qualifier(char* out, std::size_t capacity);
    virtual char* full_firmware_string(char* out, std::size_t capacity);
    virtual char* unique_id(char* out, std::size_t capacity);
    // `record` holds 256 words.
    virtual u16* identify_page2(u16* record);
    virtual char* vendor_version(char* out, std::size_t capacity);
    virtual char* identify_page1_text(char* out, std::size_t capacity);

    virtual command_block& build_vendor_write_aa(command_block& block, u16* buffer);
    virtual command_block& build_vendor_read_ab(command_block& block, u16* buffer);
    // `data` is a text: its bytes up to the first zero byte (at most one
    // sector) go into a sector of this object that stays valid until the next
    // call of this builder; null sends a zero sector.
    virtual command_block& build_vendor_write_9a(command_block& block, const char* data);
    virtual command_block& build_vendor_mode_f7(command_block& block, bool enable);
    virtual command_block& build_vendor_identify(command_block& block, u16* buffer);
    virtual command_block& build_keyed_vendor_read(command_block& block, u16* buffer, u8 page);
    virtual command_block& build_keyed_identify_page(command_block& block, u16* buffer, u8 page);
    virtual command_block& build_vendor_read_cf(command_block& block, u16* buffer);
    virtual command_block& build_vendor_command_55(command_block& block, u8 features);
    virtual command_block& build_vendor_read_fa(command_block& block, u16* buffer, u8 lba_low);
    virtual command_block& build_vendor_write_fb(command_block& block, u16* buffer, u8 lba_low);
    virtual command_block& build_smart_write_log_sector(command_block& block, u16* buffer, u8 count,
                                                        u8 log_address);
    virtual command_block& build_smart_read_log_sector(command_block& block, u16* buffer, u8 count,
                                                       u8 log_address);
    // The five further bytes do not enter the block: it always carries
    // security protocol 0xFF, a count of 1 and an LBA of 0.
    virtual command_block& build_trusted_send(command_block& block, u16* buffer, u8 a, u8 b, u8 c, u8 d, u8 e);
    virtual command_block& build_trusted_receive(command_block& block, u16* buffer, u8 a, u8 b, u8 c, u8 d,
                                                 u8 e);
    virtual command_block& build_vendor_transfer_8e(command_block& block, u16* buffer, bool write);
    virtual command_block& build_smart_vendor_e0(command_block& block);

    vendor_interface_kind get_interface_kind() const { return interface_kind; }

protected:
    // The virtual bases are built by the most derived class; these
    // initialisers only satisfy the language.
    cmd_ATA_VK();

private:
    // A 512-byte reply page kept on the reader's stack.
    struct page {
        u16 words[page_words];
        const u8* bytes() const { return reinterpret_cast<const u8*>(words); }
        u16 word(unsigned n) const { return words[n]; }
    };

    command_block& start_vendor(command_block& block, u8 opcode, command_protocol protocol, u16* buffer,
                                u32 length_words, register_mask write);
    // A one-sector read keyed by the access code in the LBA bytes, the page
    // number in the features register.
    command_block& start_keyed_read(command_block& block, u8 opcode, u16* buffer, u8 page);
    // The words of a one-sector vendor transfer: a sector, but never more
    // than the reader's page holds (the drive's longer sectors are drained,
    // their tail not stored).
    u32 one_sector() const { return std::min<u32>(sector_words, page_words); }
    // Runs a builder's block that has just been built and issued: true when
    // it completed without ERR (a block still pending at the time-out counts
    // as no answer).
    bool finished(command_block& block);
    bool run_keyed_page(page& reply, u8 page_number);
    bool designation(std::string& text);
    bool full_firmware(std::string& text);
    bool version(std::string& text);

    vendor_interface_kind interface_kind;
    std::vector<u16> write_9a_copy;
};
