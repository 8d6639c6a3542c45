// The files the splash build made, and loading the program the way DOS does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/splash/real_mode_machine.h"

namespace splash_test {

// Offsets in the load image.
constexpr uint16_t hook_at = 0x00;
constexpr uint16_t far_jump_at = 0x2A;
constexpr uint16_t previous_vector_at = 0x2B;
constexpr uint16_t show_splash_at = 0x58;
constexpr uint16_t palette_at = 0xF0;
constexpr uint16_t planes_at = 0x3F0;
constexpr size_t palette_size = 768;
constexpr size_t plane_size = 32000;
constexpr size_t image_size = planes_at + 4 * plane_size;
constexpr uint16_t resident_paragraphs = 0x16;

std::vector<uint8_t> file_bytes(const std::string& path);
const std::vector<uint8_t>& built_splash();     // splash.exe
const std::vector<uint8_t>& built_palette();    // the converter's palette.bin
const std::vector<uint8_t>& built_planes();     // the converter's planes.bin

// Copies the load image to psp + 10h and answers the registers DOS starts
// the program with (DS = ES = PSP, CS:IP and SS:SP from the header).
registers load_splash(real_mode_machine& m, uint16_t psp);

}  // namespace splash_test
