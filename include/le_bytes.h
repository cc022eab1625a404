// Little-endian byte access. Every multi-byte number in a TIM file and in
// the TIFF structures goes through these, so byte order lives in one place.
#pragma once

#include <cstdint>

inline void put_le16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void put_le32(unsigned char* p, std::uint32_t v)
{
    put_le16(p, static_cast<std::uint16_t>(v & 0xFFFF));
    put_le16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

inline std::uint16_t get_le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t get_le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(get_le16(p)) |
           (static_cast<std::uint32_t>(get_le16(p + 2)) << 16);
}
