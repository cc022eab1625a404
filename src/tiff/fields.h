// What varies between two headers of the same layout: width, height (twice)
// and the strip byte count, each at its own offset.
#pragma once

#include <cstdint>

#include "le_bytes.h"

struct HeaderFields {
    std::size_t width;
    std::size_t height;
    std::size_t rows_per_strip;
    std::size_t strip_bytes;
};

// The strip byte count is width x height x bytes per pixel, keeping its
// low 32 bits.
inline void put_header_fields(unsigned char* dst, const HeaderFields& at, std::uint16_t width,
                              std::uint16_t height, std::uint32_t bytes_per_pixel)
{
    put_le16(dst + at.width, width);
    put_le16(dst + at.height, height);
    put_le16(dst + at.rows_per_strip, height);
    put_le32(dst + at.strip_bytes, static_cast<std::uint32_t>(width) * height * bytes_per_pixel);
}
