// Readers of the two text record formats that firmware images are also
// handed out in: Intel HEX and Motorola S-records.  Offered beside the
// module files; the upgrade program itself sends module files only.
#pragma once

#include <cstdio>

#include "hw/types.h"

// Results of the readers.
constexpr int record_done = 0;
constexpr int record_no_buffer = -1;   // Intel HEX: no output pointer or no memory
constexpr int record_not_s_line = -1;  // S-record: a line that does not start with 'S'
constexpr int record_bad_line = -2;    // a line of the wrong length or form
constexpr int record_bad_checksum = -3;
constexpr int record_no_end = -4;      // the file ended before an end record

// Intel HEX: ':' count, address, type, data and checksum per line, each line
// ended by CR LF.  Data records (type 0) go to their address in a new[]
// buffer handed out in *out (the caller delete[]s it); *length receives the
// number of bytes the records cover.  A type-1 record ends the file.
int read_intel_hex(std::FILE* file, u8** out, u32* length);

// S-records: S3 data records with 32-bit addresses go to buffer[address -
// base] when they fall inside the buffer and are skipped otherwise; S0 is a
// header, S4 to S6 are skipped, S7 to S9 end the file.  S1 and S2 records are
// not supported: the answer is then 1 or 2.
int read_srecord(std::FILE* file, u8* buffer, u32 buffer_length, u32 base);
