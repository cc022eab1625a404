// A plain, byte-at-a-time statement of the pixel conversion, kept to check
// the chunked one against.
#pragma once

#include <cstdint>

#include "tim_builder.h"

// The output word for a TIM colour, field by field.
std::uint16_t reference_colour(std::uint16_t tim);

// The pixel bytes written behind the header for pixel data `in` of `mode`,
// with `palette` the 512 CLUT bytes.
Bytes reference_pixels(int mode, std::uint16_t stored_width, const Bytes& in, const unsigned char* palette);

enum ReferenceVerdict { reference_not_tim, reference_bad_structure, reference_ok };

// The headers of a whole TIM file, read from the layout alone: a file shorter
// than its headers is refused, a CLUT block shorter than its own header is
// damaged, and only the first 512 bytes of CLUT data count.
struct ReferenceHeaders {
    ReferenceVerdict verdict = reference_not_tim;
    int mode = 0;
    std::uint16_t stored_width = 0;
    std::uint16_t height = 0;
    std::size_t pixels_at = 0;  // offset of the first pixel byte
    unsigned char palette[512] = {};
};

ReferenceHeaders reference_headers(const unsigned char* data, std::size_t size);
