// One of the maker's drives at an IDE channel position (also on serial-ATA
// chips run as IDE): a dev_ATA with the vendor command set, whose builders
// here also issue the block they fill, and the TFSL serial link.
//
// Discovery first creates a plain dev_ATA, reads IDENTIFY and, when the
// recognition accepts the drive, re-creates it as this class with the
// conversion constructor, which keeps controller, position, slave flag and
// IDENTIFY data.
//
// The link runs polled, with device interrupts off: every receive and send
// step fetches what the drive has sent into the receive ring first.  Waits
// that the console protocol leaves open are given the limits below.
#pragma once

#include "ata/cmd_TFSL.h"
#include "ata/vk_issuing_drive.h"

class timer;
struct timer_mark;

class dev_ATA_VK : public vk_issuing_drive, public virtual cmd_TFSL {
public:
    static constexpr u32 rx_ring_bytes = 16384;
    static constexpr unsigned banner_capacity = 81;

    // Limits of the waits that have none of their own.
    static constexpr u32 wake_reply_limit_ms = 10000;   // each reply to the wake bytes of a start
    static constexpr u32 read_limit_ms = 10000;         // read_byte and peek_byte on an open link
    static constexpr u32 answer_byte_limit_ms = 1000;   // each byte of the answer before a table upload
    static constexpr u32 close_reset_limit_s = 32;      // the reset after leaving the link
    static constexpr u32 close_identify_limit_s = 15;   // and the IDENTIFY after it
    // A start whose console never answered its wake bytes.
    static constexpr tfsl_session_result session_no_reply = 3;

    dev_ATA_VK(int index, const char* name, ctlr_ATA* controller, int port, bool slave);
    dev_ATA_VK(int index, const char* name, dev_ATA* existing);

    // Virtual operations, in slot order.
    ~dev_ATA_VK() override;
    const char* class_name() const override;
    int class_name_length() const override;
    // While the link is open an interrupt is only quieted (nIEN set) and
    // claimed; otherwise dev_ATA's handling answers.
    int on_interrupt() override;
    dev_ATA_VK* as_dev_ATA_VK() override;


    const char* banner() override;
    int is_active() override;
    bool rx_empty() override;
    cmd_TFSL* flush_rx() override;
    cmd_TFSL* accept_scanned() override;
    tfsl_session_result start_or_close(int start, text_callback text, u32 timeout_ms) override;
    int send_byte(char byte) override;
    int send_string(const char* text) override;
    char read_byte() override;
    char peek_byte() override;
    wait_result wait_for_byte(char byte, u32 timeout_ms, text_callback text, echo_callback echo) override;
    wait_result wait_for_string(const char* pattern, u32 timeout_ms, text_callback text,
                                echo_callback echo) override;
    wait_result wait_for_count(int count, u32 timeout_ms, text_callback text, echo_callback echo) override;
    int synchronize() override;
    upload_result upload_blocks(const u8* data, u32 length, text_callback text) override;
    upload_result upload_and_flash(const u8* data, u32 length, text_callback text) override;
    upload_result upload(const u8* data, u32 length, text_callback text) override;
    upload_result upload_and_acknowledge(const u8* data, u32 length, text_callback text) override;
    config_upload_result upload_echoed(const u8* data, u32 length, text_callback text) override;
    upload_result upload_after_response(const u8* data, u32 length, text_callback text) override;

    virtual int poll_receive();
    virtual int send_wire_byte(char byte);

protected:
    // Polls until a byte is in the ring or limit_ms have passed (at once on
    // a closed link with an empty ring); true when one is there.
    bool byte_arrives(u32 limit_ms);
    u32 ring_used() const { return (rx_write - rx_read) & (rx_ring_bytes - 1); }
    const timer& link_timer() const;

    // The two halves of start_or_close once the drive is selected.
    tfsl_session_result open_link(text_callback text, u32 link_timeout_ms);
    tfsl_session_result close_link(text_callback text);
    // Leaves a link whose console never answered, as the start found it.
    void leave_unanswered();
    // Until `seconds` whole seconds have passed since mark, reports the label
    // with the seconds left whenever that number changes (silent without a
    // callback, but the time passes all the same).
    void count_down(const timer_mark& mark, u32 seconds, const char* label, text_callback text);
    // Serves a block while it is pending, for at most limit_s whole seconds.
    void serve_for(command_block& block, u32 limit_s);

    u32 saved_timeout_ms;
    volatile u32 tfsl_active;  // read by the interrupt dispatcher
    u32 rx_write;
    u32 rx_read;
    u32 rx_scan;
    u8 rx_ring[rx_ring_bytes];
    u32 char_delay_ms;
    char banner_text[banner_capacity];
};
