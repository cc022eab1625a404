// Both headers, byte for byte, against their layouts written out as tables
// of IFD entries and values (tiff_layout.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support.h"
#include "tiff.h"
#include "tiff_layout.h"

namespace {

using tiff_layout::header15;
using tiff_layout::header24;
using tiff_layout::resource_block;

// Sides of 0 make the byte count zero, 40000 does not fit a signed 16-bit value, and 65535 by
// 65535 overflows a 32-bit byte count.
const std::pair<std::uint16_t, std::uint16_t> sizes[] = {
    {300, 200}, {320, 240}, {40000, 1}, {1, 40000}, {65535, 65535}, {0, 0}, {0, 17}, {17, 0}, {1, 1},
};

Bytes built15(std::uint16_t w, std::uint16_t h)
{
    // The builder is given only a pointer, so the buffer must already have the full header size.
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
        EXPECT_EQ(built15(s.first, s.second), header15(s.first, s.second)) << s.first << "x" << s.second;
}

TEST(TiffHeader24, MatchesTheLayout)
{
    const Bytes block = resource_block();
    // 278 bytes from offset 216 end at 494, the end the resource walk below expects.
    ASSERT_EQ(block.size(), 278u);
    for (const auto& s : sizes)
        EXPECT_EQ(built24(s.first, s.second), header24(s.first, s.second)) << s.first << "x" << s.second;
}

Bytes at(const Bytes& b, std::size_t offset, std::size_t n)
{
    // Nothing checks the range: offset + n must not pass the end of b.
    return Bytes(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + n));
}

TEST(TiffHeaders, VariableFieldsForKnownSizes)
{
    const Bytes a = built15(300, 200);
    // Low byte first: 300 is 0x012C, stored as 2C 01.
    EXPECT_EQ(at(a, 30, 2), (Bytes{0x2C, 0x01}));
    EXPECT_EQ(at(a, 42, 2), (Bytes{0xC8, 0x00}));
    EXPECT_EQ(at(a, 126, 2), (Bytes{0xC8, 0x00}));
    // Two bytes a pixel: 300 * 200 * 2 = 120000 = 0x0001D4C0.
    EXPECT_EQ(at(a, 138, 4), (Bytes{0xC0, 0xD4, 0x01, 0x00}));
    EXPECT_EQ(at(built15(320, 240), 138, 4), (Bytes{0x00, 0x58, 0x02, 0x00}));
    EXPECT_EQ(at(built15(40000, 1), 30, 2), (Bytes{0x40, 0x9C}));
    EXPECT_EQ(at(built15(40000, 1), 138, 4), (Bytes{0x80, 0x38, 0x01, 0x00}));
    EXPECT_EQ(at(built15(1, 40000), 138, 4), (Bytes{0x80, 0x38, 0x01, 0x00}));
    // The product wraps modulo 2^32: 65535 * 65535 * 2 leaves 0xFFFC0002.
    EXPECT_EQ(at(built15(65535, 65535), 138, 4), (Bytes{0x02, 0x00, 0xFC, 0xFF}));

    const Bytes b = built24(320, 240);
    EXPECT_EQ(at(b, 30, 2), (Bytes{0x40, 0x01}));
    EXPECT_EQ(at(b, 42, 2), (Bytes{0xF0, 0x00}));
    EXPECT_EQ(at(b, 114, 2), (Bytes{0xF0, 0x00}));
    // Three bytes a pixel here: 320 * 240 * 3 = 230400 = 0x00038400.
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
        // Resource fields are high byte first, unlike the TIFF fields above: 03 ED gives 1005.
        ids.push_back(static_cast<unsigned>(b[p + 4] << 8 | b[p + 5]));
        ASSERT_EQ(b[p + 6], 0);  // empty name, padded to two bytes
        // The top byte is widened before its shift, as an int shifted by 24 could reach the sign
        // bit.
        const std::size_t size = static_cast<std::size_t>(b[p + 8]) << 24 | b[p + 9] << 16 | b[p + 10] << 8 | b[p + 11];
        ASSERT_EQ(size % 2, 0u);
        // Signature 4, id 2, name 2 and size 4 make 12 bytes; the even size checked above means no
        // padding byte has to be skipped.
        p += 12 + size;
    }
    EXPECT_EQ(p, 494u);
    EXPECT_EQ(ids, (std::vector<unsigned>{1005, 1011, 10000, 1013, 1016}));
}

TEST(TiffHeaders, WritersPutExactlyTheHeaderOnTheStream)
{
    std::FILE* f = scratch_stream();
    ASSERT_TRUE(tiff_write_header15(300, 200, f));
    EXPECT_EQ(stream_contents(f), header15(300, 200));
    std::fclose(f);
    f = scratch_stream();
    ASSERT_TRUE(tiff_write_header24(320, 240, f));
    EXPECT_EQ(stream_contents(f), header24(320, 240));
    std::fclose(f);

    std::FILE* full = unwritable_stream();
    ASSERT_NE(full, nullptr);
    // Unbuffered, so a failed write shows inside the writer's call instead of waiting for fclose.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(tiff_write_header15(1, 1, full));
    EXPECT_FALSE(tiff_write_header24(1, 1, full));
    std::fclose(full);
}

}  // namespace
