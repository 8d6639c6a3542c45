// The name, version and notice that a program shows at start.  Each program
// fills one static record of its own.
#pragma once

struct banner_info {
    const char* title;
    const char* version_prefix;  // printed right before the version, "v"
    const char* version;
    float version_number;
    const char* notice;          // the maker's one-line notice
};
