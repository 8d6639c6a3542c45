// The TFSL serial link of the maker's drives: a byte-serial console tunnelled
// through the task-file registers of an IDE position, and the image uploads
// over it.  Only dev_ATA_VK implements it; programs reach it through
// dev::as_cmd_TFSL.  Every operation that reports progress takes the
// caller's text callback; a null callback makes it silent.
#pragma once

#include "ata/dev.h"
#include "hw/types.h"

// A routine taking one message text.
using text_callback = void (*)(const char* text);
// A routine taking the link and one received byte; the waits call it for
// every byte they examine.
using echo_callback = void (*)(cmd_TFSL* link, char byte);

// 0 done, 1 bus busy, 2 refused (start: the drive rejected the entry
// command; close: the reset after leaving could not be issued).
using tfsl_session_result = int;
// 0 received, 1 timed out, 2 bad argument.
using wait_result = int;
// 0 complete; 1 link closed, drive not selectable or length not a whole
// number of blocks; 2 could not synchronise; 3 too many retries; 4 final
// acknowledge missing; 5 a byte was not taken; the variants reuse 5 and 6.
using upload_result = int;
// The drive's result byte (0-5, other values unknown), or 6 no result byte,
// 7 no echo, -1 link closed, drive not selectable or a byte not taken.
using config_upload_result = int;

class cmd_TFSL : public virtual dev {
public:
    // Virtual operations, in slot order.
    ~cmd_TFSL() override;
    cmd_TFSL* as_cmd_TFSL() override;
    virtual const char* banner() = 0;
    virtual int is_active() = 0;
    virtual bool rx_empty() = 0;
    virtual cmd_TFSL* flush_rx() = 0;
    virtual cmd_TFSL* accept_scanned() = 0;
    virtual tfsl_session_result start_or_close(int start, text_callback text, u32 timeout_ms) = 0;
    virtual int send_byte(char byte) = 0;
    virtual int send_string(const char* text) = 0;
    virtual char read_byte() = 0;
    virtual char peek_byte() = 0;
    virtual wait_result wait_for_byte(char byte, u32 timeout_ms, text_callback text, echo_callback echo) = 0;
    virtual wait_result wait_for_string(const char* pattern, u32 timeout_ms, text_callback text,
                                        echo_callback echo) = 0;
    virtual wait_result wait_for_count(int count, u32 timeout_ms, text_callback text, echo_callback echo) = 0;
    virtual int synchronize() = 0;
    virtual upload_result upload_blocks(const u8* data, u32 length, text_callback text) = 0;
    virtual upload_result upload_and_flash(const u8* data, u32 length, text_callback text) = 0;
    virtual upload_result upload(const u8* data, u32 length, text_callback text) = 0;
    virtual upload_result upload_and_acknowledge(const u8* data, u32 length, text_callback text) = 0;
    virtual config_upload_result upload_echoed(const u8* data, u32 length, text_callback text) = 0;
    virtual upload_result upload_after_response(const u8* data, u32 length, text_callback text) = 0;

protected:
    // The virtual base is built by the most derived class.
    cmd_TFSL() : dev(0, nullptr) {}
};
