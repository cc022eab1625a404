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

// The 16-bit units a row of pixel_width pixels of mode 0-3 takes: a row is
// padded to a whole unit. Fits in 16 bits up to tim_max_pixel_width(mode).
std::uint16_t tim_stored_width(int mode, std::uint32_t pixel_width);

// The widest row whose pixel width the stored width still gives back (a TIM
// reader computes 4 W, 2 W, W and 2 W / 3 in 16 bits).
constexpr std::uint16_t tim_max_pixel_width(int mode)
{
    return mode == 0 ? 65532 : mode == 1 ? 65534 : mode == 2 ? 65535 : 21844;
}

// A recognisable picture of the given mode (0-3) and pixel size: colour bars
// for the CLUT modes, a red/green/blue gradient for the direct modes. Rows
// are padded to whole 16-bit units (CLUT index 0, or a zero fill byte), so
// a mode 0 row shows a multiple of 4 pixels and a mode 1 row an even number.
// pixel_width at most tim_max_pixel_width(mode).
TimImage tim_pattern(int mode, std::uint16_t pixel_width, std::uint16_t height);

// Deterministic pseudo-random bytes.
Bytes random_bytes(std::size_t n, std::uint32_t seed);

// The path is UTF-8 on Windows.
bool write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
