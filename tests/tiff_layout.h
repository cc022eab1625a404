// Both TIFF headers as their layouts say, written out as tables of IFD
// entries and values and built here, without the program's header code:
// what the tests compare the program's headers and whole outputs against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tim_builder.h"

namespace tiff_layout {

// File offset where the pixel data starts, so entry 273 in header15() must hold the same number.
constexpr std::size_t header15_size = 512;
constexpr std::size_t header24_size = 494;

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;  // 1 BYTE, 3 SHORT, 4 LONG, 5 RATIONAL
    std::uint32_t count;
    std::uint32_t value;  // a SHORT or LONG, or the offset of the values
};

// Appends the low n bytes of v, lowest first; higher bits are dropped, so le(b, 0x1234, 2) adds 34
// 12.
inline void le(Bytes& b, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

inline void be(Bytes& b, std::uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Size is 8 + 2 + 12 per entry + 4, so the 15 entries of either header end at byte 194. Offsets in
// the entries are literals and go stale if an entry is added or removed. Entries are written in
// the order given, and TIFF wants ascending tags.
inline Bytes ifd(const std::vector<Entry>& entries)
{
    Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
    le(b, static_cast<std::uint32_t>(entries.size()), 2);
    for (const Entry& e : entries) {
        le(b, e.tag, 2);
        le(b, e.type, 2);
        le(b, e.count, 4);
        // A SHORT fills the first two bytes of the field and zeros the rest. An offset such as 194
        // for three SHORTs still reads back correctly as a little-endian LONG.
        le(b, e.value, e.type == 3 ? 2 : 4);
        if (e.type == 3)
            le(b, 0, 2);
    }
    // Next-IFD offset: zero ends the chain.
    le(b, 0, 4);
    return b;
}

// The 16-bit grey header of modes 0, 1 and 2.
inline Bytes header15(std::uint16_t w, std::uint16_t h)
{
    // Widened first because w * h in int can overflow; the cast then keeps the low 32 bits.
    const std::uint32_t count = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w) * h * 2);
    Bytes b = ifd({
        {254, 4, 1, 0}, {256, 3, 1, w}, {257, 3, 1, h}, {258, 3, 1, 16}, {259, 3, 1, 1},
        {262, 3, 1, 1}, {266, 3, 1, 1}, {273, 4, 1, 512}, {277, 3, 1, 1}, {278, 3, 1, h},
        {279, 4, 1, count}, {281, 3, 1, 32767}, {282, 5, 1, 448}, {283, 5, 1, 456}, {284, 3, 1, 1},
    });
    // Zeros from 194 up to 448, where entry 282 points; the two 8-byte rationals then land at 448
    // and 456.
    b.resize(448, 0);
    le(b, 54, 4);
    le(b, 1, 4);
    le(b, 72, 4);
    le(b, 1, 4);
    b.resize(header15_size, 0);
    return b;
}

// One Photoshop resource: "8BIM", ID, empty name, size, data.
inline void resource(Bytes& b, std::uint16_t id, const Bytes& data)
{
    b.insert(b.end(), {'8', 'B', 'I', 'M'});
    be(b, id, 2);
    be(b, 0, 2);
    // Size of the data alone, without the 12 bytes before it. No pad byte follows, so data must
    // have an even length.
    be(b, static_cast<std::uint32_t>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
}

// Big-endian throughout, unlike the IFD around it. The resources take 28 + 20 + 22 + 84 + 124 =
// 278 bytes, the count in entry 34377.
inline Bytes resource_block()
{
    Bytes b;
    Bytes resolution;
    for (int axis = 0; axis < 2; ++axis) {
        be(resolution, 72u << 16, 4);  // 72.0 in 16.16
        be(resolution, 1, 2);
        be(resolution, 2, 2);
    }
    resource(b, 1005, resolution);
    resource(b, 1011, Bytes(8, 0));
    resource(b, 10000, {0, 1, 0, 0, 0, 0, 0, 0, 0, 2});
    Bytes halftone;
    // Pairs in 16.16: 0x002F6666 is 47 + 0x6666 / 65536, about 47.4.
    const std::uint32_t screens[4][2] = {
        {0x002F6666, 0x006C6666}, {0x002F6666, 0x00A1999A}, {0x00320000, 0x005A0000}, {0x00350000, 0x002D0000}};
    for (const auto& s : screens) {
        be(halftone, s[0], 4);
        be(halftone, 1, 2);
        be(halftone, s[1], 4);
        be(halftone, 6, 2);
        be(halftone, 0, 4);
        halftone.push_back(0);
        halftone.push_back(1);
    }
    resource(b, 1013, halftone);
    Bytes transfer;
    // Four records of 28 bytes each: 13 values, then a zero word.
    for (int r = 0; r < 4; ++r) {
        be(transfer, 0, 2);
        for (int i = 0; i < 11; ++i)
            be(transfer, 0xFFFF, 2);
        be(transfer, 1000, 2);
        be(transfer, 0, 2);
    }
    resource(b, 1016, transfer);
    return b;
}

// The RGB header of mode 3.
inline Bytes header24(std::uint16_t w, std::uint16_t h)
{
    const std::uint32_t count = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w) * h * 3);
    Bytes b = ifd({
        {254, 4, 1, 0}, {256, 3, 1, w}, {257, 3, 1, h}, {258, 3, 3, 194}, {259, 3, 1, 1},
        {262, 3, 1, 2}, {273, 4, 1, 494}, {277, 3, 1, 3}, {278, 3, 1, h}, {279, 4, 1, count},
        {282, 5, 1, 200}, {283, 5, 1, 208}, {284, 3, 1, 1}, {296, 3, 1, 2}, {34377, 1, 278, 216},
    });
    // The values follow the IFD with no gaps, in offset order: 194, 200, 208, then the block at
    // 216, ending at 494.
    for (int i = 0; i < 3; ++i)
        le(b, 8, 2);
    for (int i = 0; i < 2; ++i) {
        le(b, 720000, 4);
        le(b, 10000, 4);
    }
    const Bytes block = resource_block();
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

}  // namespace tiff_layout
