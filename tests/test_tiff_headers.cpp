// Both headers, byte for byte, against their layouts written out here as
// tables of IFD entries and values.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support.h"
#include "tiff.h"

namespace {

// One 12-byte directory entry before it is written out. Nothing here marks whether value is the
// datum or an offset: up to four bytes fit in the field itself, while anything larger, such as
// three SHORTs or a RATIONAL, lies elsewhere in the header.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;  // 1 BYTE, 3 SHORT, 4 LONG, 5 RATIONAL
    std::uint32_t count;
    std::uint32_t value;  // a SHORT or LONG, or the offset of the values
};

// Appends the low n bytes of v, lowest first: 300 in two bytes gives 2C 01. Higher bytes are
// dropped silently, and n must not exceed 4, since shifting a 32-bit value by 32 is undefined.
void le(Bytes& b, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Highest byte first, for the resource block, whose numbers stay big-endian inside a little-endian
// TIFF: 1005 gives 03 ED.
void be(Bytes& b, std::uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// With the 15 entries both layouts pass, the result is 8 + 2 + 15 * 12 + 4 = 194 bytes long. Entry
// i, counted from 0, has its value field at 18 + 12 * i.
Bytes ifd(const std::vector<Entry>& entries)
{
    Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
    le(b, static_cast<std::uint32_t>(entries.size()), 2);
    for (const Entry& e : entries) {
        le(b, e.tag, 2);
        le(b, e.type, 2);
        le(b, e.count, 4);
        // A SHORT fills the first half of the field and the zeros after it complete the four
        // bytes. The three-SHORT entry takes this path too, although its value is an offset; 194
        // fits in 16 bits, so the bytes equal those of a LONG.
        le(b, e.value, e.type == 3 ? 2 : 4);
        if (e.type == 3)
            le(b, 0, 2);
    }
    // A next-directory offset of zero ends the chain.
    le(b, 0, 4);
    return b;
}

Bytes expected15(std::uint16_t w, std::uint16_t h)
{
    // Widened before multiplying, because 16-bit operands would be promoted to int and could
    // overflow it. The outer cast keeps the low 32 bits: 65535 x 65535 gives 0x1FFFC0002, stored
    // as 0xFFFC0002.
    const std::uint32_t count = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w) * h * 2);
    Bytes b = ifd({
        {254, 4, 1, 0}, {256, 3, 1, w}, {257, 3, 1, h}, {258, 3, 1, 16}, {259, 3, 1, 1},
        {262, 3, 1, 1}, {266, 3, 1, 1}, {273, 4, 1, 512}, {277, 3, 1, 1}, {278, 3, 1, h},
        {279, 4, 1, count}, {281, 3, 1, 32767}, {282, 5, 1, 448}, {283, 5, 1, 456}, {284, 3, 1, 1},
    });
    // Zeros fill 194 to 448, so that the two RATIONALs, 54/1 and 72/1, land on the offsets 448 and
    // 456 named in the directory.
    b.resize(448, 0);
    le(b, 54, 4);
    le(b, 1, 4);
    le(b, 72, 4);
    le(b, 1, 4);
    b.resize(512, 0);
    return b;
}

// One Photoshop resource: "8BIM", ID, empty name, size, data.
void resource(Bytes& b, std::uint16_t id, const Bytes& data)
{
    b.insert(b.end(), {'8', 'B', 'I', 'M'});
    be(b, id, 2);
    be(b, 0, 2);
    be(b, static_cast<std::uint32_t>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
}

// Each resource adds 12 bytes to its data: 28 + 20 + 22 + 84 + 124 = 278, the count that
// expected24 writes for tag 34377. A change of any length here moves the pixel data and must be
// matched there.
Bytes resource_block()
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

Bytes expected24(std::uint16_t w, std::uint16_t h)
{
    const std::uint32_t count = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w) * h * 3);
    Bytes b = ifd({
        {254, 4, 1, 0}, {256, 3, 1, w}, {257, 3, 1, h}, {258, 3, 3, 194}, {259, 3, 1, 1},
        {262, 3, 1, 2}, {273, 4, 1, 494}, {277, 3, 1, 3}, {278, 3, 1, h}, {279, 4, 1, count},
        {282, 5, 1, 200}, {283, 5, 1, 208}, {284, 3, 1, 1}, {296, 3, 1, 2}, {34377, 1, 278, 216},
    });
    // From 194 the values run without gaps: three SHORTs to 200, two RATIONALs to 216, then the
    // resource block to 494, where the strip starts.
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

// Widths and heights above 32767 show up signed arithmetic, 65535 x 65535 overflows the 32-bit
// byte count, and the zeros give empty strips.
const std::pair<std::uint16_t, std::uint16_t> sizes[] = {
    {300, 200}, {320, 240}, {40000, 1}, {1, 40000}, {65535, 65535}, {0, 0}, {0, 17}, {17, 0}, {1, 1},
};

Bytes built15(std::uint16_t w, std::uint16_t h)
{
    // Comparing vectors compares their lengths as well, so a wrong header size constant fails the
    // layout test.
    Bytes b(tiff_header15_size);
    tiff_build_header15(w, h, b.data());
    return b;
}

Bytes built24(std::uint16_t w, std::uint16_t h)
{
    Bytes b(tiff_header24_size);
    tiff_build_header24(w, h, b.data());
    return b;
}

TEST(TiffHeader15, MatchesTheLayout)
{
    for (const auto& s : sizes)
        EXPECT_EQ(built15(s.first, s.second), expected15(s.first, s.second)) << s.first << "x" << s.second;
}

TEST(TiffHeader24, MatchesTheLayout)
{
    // Checked first, since expected24 has the block's length and end written in as plain numbers.
    const Bytes block = resource_block();
    ASSERT_EQ(block.size(), 278u);
    for (const auto& s : sizes)
        EXPECT_EQ(built24(s.first, s.second), expected24(s.first, s.second)) << s.first << "x" << s.second;
}

Bytes at(const Bytes& b, std::size_t offset, std::size_t n)
{
    return Bytes(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + n));
}

TEST(TiffHeaders, VariableFieldsForKnownSizes)
{
    // The offsets and bytes below are literals, so a mistake shared by ifd and the builder would
    // still show. Height appears twice, as the image length and as the rows per strip.
    const Bytes a = built15(300, 200);
    EXPECT_EQ(at(a, 30, 2), (Bytes{0x2C, 0x01}));
    EXPECT_EQ(at(a, 42, 2), (Bytes{0xC8, 0x00}));
    EXPECT_EQ(at(a, 126, 2), (Bytes{0xC8, 0x00}));
    EXPECT_EQ(at(a, 138, 4), (Bytes{0xC0, 0xD4, 0x01, 0x00}));
    EXPECT_EQ(at(built15(320, 240), 138, 4), (Bytes{0x00, 0x58, 0x02, 0x00}));
    EXPECT_EQ(at(built15(40000, 1), 30, 2), (Bytes{0x40, 0x9C}));
    EXPECT_EQ(at(built15(40000, 1), 138, 4), (Bytes{0x80, 0x38, 0x01, 0x00}));
    EXPECT_EQ(at(built15(1, 40000), 138, 4), (Bytes{0x80, 0x38, 0x01, 0x00}));
    EXPECT_EQ(at(built15(65535, 65535), 138, 4), (Bytes{0x02, 0x00, 0xFC, 0xFF}));

    const Bytes b = built24(320, 240);
    EXPECT_EQ(at(b, 30, 2), (Bytes{0x40, 0x01}));
    EXPECT_EQ(at(b, 42, 2), (Bytes{0xF0, 0x00}));
    EXPECT_EQ(at(b, 114, 2), (Bytes{0xF0, 0x00}));
    EXPECT_EQ(at(b, 126, 4), (Bytes{0x00, 0x84, 0x03, 0x00}));
    EXPECT_EQ(at(built24(300, 200), 126, 4), (Bytes{0x20, 0xBF, 0x02, 0x00}));
}

TEST(TiffHeader24, ResourceBlockHoldsFiveResourcesEndingAt494)
{
    const Bytes b = built24(5, 5);
    std::vector<unsigned> ids;
    std::size_t p = 216;
    while (p < b.size()) {
        ASSERT_EQ(at(b, p, 4), (Bytes{'8', 'B', 'I', 'M'})) << p;
        ids.push_back(static_cast<unsigned>(b[p + 4] << 8 | b[p + 5]));
        ASSERT_EQ(b[p + 6], 0);  // empty name, padded to two bytes
        const std::size_t size = static_cast<std::size_t>(b[p + 8]) << 24 | b[p + 9] << 16 | b[p + 10] << 8 | b[p + 11];
        // The step below adds no padding byte, which holds only while every data length is even.
        ASSERT_EQ(size % 2, 0u);
        p += 12 + size;
    }
    EXPECT_EQ(p, 494u);
    EXPECT_EQ(ids, (std::vector<unsigned>{1005, 1011, 10000, 1013, 1016}));
}

TEST(TiffHeaders, WritersPutExactlyTheHeaderOnTheStream)
{
    std::FILE* f = scratch_stream();
    ASSERT_TRUE(tiff_write_header15(300, 200, f));
    EXPECT_EQ(stream_contents(f), expected15(300, 200));
    std::fclose(f);
    f = scratch_stream();
    ASSERT_TRUE(tiff_write_header24(320, 240, f));
    EXPECT_EQ(stream_contents(f), expected24(320, 240));
    std::fclose(f);

    std::FILE* full = unwritable_stream();
    ASSERT_NE(full, nullptr);
    // Without a buffer the failure reaches the write call itself; a buffered header could appear
    // written and fail only at fclose. This must come before the first write.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(tiff_write_header15(1, 1, full));
    EXPECT_FALSE(tiff_write_header24(1, 1, full));
    std::fclose(full);
}

}  // namespace
