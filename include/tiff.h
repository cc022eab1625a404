// TIFF output: the two fixed headers that precede the pixel data.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr std::size_t tiff_header15_size = 512;
constexpr std::size_t tiff_header24_size = 494;

// Fills dst with the header for one 16-bit sample per pixel (modes 0-2).
void tiff_build_header15(std::uint16_t width, std::uint16_t height, unsigned char* dst);
// Fills dst with the 8-8-8 RGB header and its image resource block (mode 3).
void tiff_build_header24(std::uint16_t width, std::uint16_t height, unsigned char* dst);

// Write the header at the stream's position; true when every byte was written.
bool tiff_write_header15(std::uint16_t width, std::uint16_t height, std::FILE* out);
bool tiff_write_header24(std::uint16_t width, std::uint16_t height, std::FILE* out);
