// One of the maker's drives at an IDE channel position (also on serial-ATA
// chips run as IDE): a dev_ATA with the vendor command set, whose builders
// here also issue the block they fill, and the TFSL serial link.
//
// Discovery first creates a plain dev_ATA, reads IDENTIFY and, when the
// recognition accepts the drive, re-creates it as this class with the
// conversion constructor, which keeps controller, position, slave flag and
// IDENTIFY data.
//
// The link operations answer, until the console is built, as a drive
// without a console does: the start is refused ("TFSL not supported") and
// nothing is sent.
#pragma once

#include "ata/cmd_TFSL.h"
#include "ata/vk_issuing_drive.h"

class dev_ATA_VK : public vk_issuing_drive, public virtual cmd_TFSL {
public:
    static constexpr u32 rx_ring_bytes = 16384;
    static constexpr unsigned banner_capacity = 81;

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
    u32 saved_timeout_ms;
    volatile u32 tfsl_active;  // read by the interrupt dispatcher
    u32 rx_write;
    u32 rx_read;
    u32 rx_scan;
    u8 rx_ring[rx_ring_bytes];
    u32 char_delay_ms;
    char banner_text[banner_capacity];
};
