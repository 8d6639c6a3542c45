/*
 * Passes printf-style diagnostics on to the platform's output, or drops them while no target is
 * set.
 */
#include "upgrade/message_stream.h"

#include <cstdarg>

#include "platform/platform.h"

stream_target message_stream = stream_target::none;

void message_print(const char* format, ...) {
    if (!message_stream_set()) return;
    va_list args;
    va_start(args, format);
    platform::vprint(format, args);
    va_end(args);
}

void message_flush() {}
