// The upgrade program's diagnostics stream.  It starts unset and is pointed
// at standard output only when the command line was refused, so the lines
// written to it while it is unset are dropped.  The status line and the
// package checks write here.
#pragma once

enum class stream_target { none, standard_output };

extern stream_target message_stream;

inline bool message_stream_set() { return message_stream != stream_target::none; }

// Formatted output to the stream; nothing while it is unset.
void message_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Output reaches standard output as it is written; kept so callers say where
// the stream is meant to be flushed.
void message_flush();
