// Builds TIM files in memory: the project's own test data, examples,
// benchmark inputs and fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct TimImage {
    int flags = 0;                    // first flags byte: mode in bits 0-2, CLUT flag 0x08
    std::vector<std::uint16_t> clut;  // written as a CLUT block when not empty
    std::uint16_t stored_width = 0;   // in 16-bit units
    std::uint16_t height = 0;
    Bytes pixels;
};

// The whole file: ID, flags, the CLUT block (when there is a CLUT) and the
// image block with correct block lengths.
Bytes tim_bytes(const TimImage& image);

// A recognisable picture of the given mode (0-3) and pixel size: colour bars
// for the CLUT modes, a red/green/blue gradient for the direct modes. The
// pixel width must fill whole 16-bit units (a multiple of 4, 2, 1 and 2).
TimImage tim_pattern(int mode, std::uint16_t pixel_width, std::uint16_t height);

// Deterministic pseudo-random bytes.
Bytes random_bytes(std::size_t n, std::uint32_t seed);

bool write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
