// The test for EMM386: under it the program's pages are remapped behind the
// DPMI host's back, so DMA buffers with known physical addresses cannot work.
#pragma once

namespace emm386 {
constexpr unsigned char vector = 0x67;
constexpr unsigned install_check = 0xFFA5;  // AX in
constexpr unsigned installed = 0x845A;      // AX out when EMM386 answers
}  // namespace emm386

// An interrupt 67h handler is present and answers the install check.
bool emm386_loaded();
inline bool emm386_absent() { return !emm386_loaded(); }
