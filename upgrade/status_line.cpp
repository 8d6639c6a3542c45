/*
 * Does nothing without a message stream; null text blanks the line.
 */
#include "upgrade/status_line.h"

#include "upgrade/message_stream.h"

void show_status(const char* text) {
    if (!message_stream_set()) return;
    message_print("\r%-79s\r", text ? text : "");
    message_flush();
}
