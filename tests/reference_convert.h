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
