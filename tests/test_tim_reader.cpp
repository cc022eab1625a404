#include <gtest/gtest.h>

#include <cstring>

#include "support.h"
#include "tim.h"

namespace {

TEST(ModeTable, BitDepths)
{
    const int depth[8] = {4, 8, 15, 24, 255, 255, 255, 255};
    for (int mode = 0; mode < 8; ++mode)
        EXPECT_EQ(tim_bit_depth(mode), depth[mode]) << "mode " << mode;
}

struct WidthCase {
    TimMode mode;
    std::uint16_t stored;
    std::uint16_t pixels;
};

const WidthCase width_cases[] = {
    {0, 16, 64},    {0, 0x4000, 0}, {0, 8192, 32768}, {1, 160, 320}, {1, 0x8000, 0},
    {2, 640, 640},  {2, 65535, 65535},
    {3, 480, 320},  {3, 1, 0},      {3, 5, 3},        {3, 10, 6},    {3, 11, 7},
    {3, 0x8000, 0}, {3, 0xFFFF, 21844},
    {4, 123, 123},  {7, 65535, 65535},
};

TEST(ModeTable, PixelWidths)
{
    for (const auto& c : width_cases)
        EXPECT_EQ(tim_pixel_width(c.mode, c.stored), c.pixels) << "mode " << c.mode << " W " << c.stored;
}

struct HeaderCase {
    const char* name;
    Bytes bytes;
    int mode;  // or -1
};

const HeaderCase header_cases[] = {
    {"plain mode 1", {0x10, 0, 0, 0, 0x09, 0, 0, 0}, 1},
    {"version bytes ignored", {0x10, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0}, 2},
    {"CLUT flag, mode 0", {0x10, 0, 0, 0, 0x08, 0, 0, 0}, 0},
    {"0x0B is mode 3", {0x10, 0, 0, 0, 0x0B, 0xFF, 0xFF, 0xFF}, 3},
    {"0x0C is mode 4", {0x10, 0, 0, 0, 0x0C, 0, 0, 0}, 4},
    {"0x07 is mode 7", {0x10, 0, 0, 0, 0x07, 0, 0, 0}, 7},
    {"wrong ID", {0x11, 0, 0, 0, 0x02, 0, 0, 0}, -1},
    {"empty", {}, -1},
    {"ID only", {0x10}, -1},
    {"ends in the flags", {0x10, 0, 0, 0, 0x02, 0, 0}, -1},
};

TEST(TimReader, Header)
{
    for (const auto& c : header_cases) {
        std::FILE* f = stream_of(c.bytes);
        EXPECT_EQ(tim_read_header(f), c.mode) << c.name;
        if (c.mode >= 0) {
            EXPECT_EQ(std::ftell(f), 8) << c.name;
        }
        std::fclose(f);
    }
}

TEST(TimReader, HeaderOnAStreamThatCannotSeekIsRefused)
{
    std::FILE* f = unseekable_stream_of({0x10, 0, 0, 0, 0x02, 0, 0, 0});
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(tim_read_header(f), -1);
    std::fclose(f);
}

Bytes clut_block(std::uint32_t bnum, const Bytes& data)
{
    Bytes b{static_cast<unsigned char>(bnum), static_cast<unsigned char>(bnum >> 8),
            static_cast<unsigned char>(bnum >> 16), static_cast<unsigned char>(bnum >> 24),
            1, 2, 3, 4, 5, 6, 7, 8};
    for (unsigned char c : data)
        b.push_back(c);
    return b;
}

TEST(TimReader, ShortClutLeavesTheOtherEntriesZero)
{
    // A previous image's palette must not show through.
    std::memset(palette_area, 0xAB, palette_size);
    const Bytes data = random_bytes(32, 1);
    Bytes file = clut_block(12 + 32, data);
    file.push_back(0xEE);
    std::FILE* f = stream_of(file);
    ASSERT_EQ(tim_read_clut(f), 0);
    EXPECT_EQ(std::ftell(f), 12 + 32);
    EXPECT_EQ(Bytes(palette_area, palette_area + 32), data);
    for (std::size_t i = 32; i < palette_size; ++i)
        ASSERT_EQ(palette_area[i], 0) << i;
    std::fclose(f);
}

TEST(TimReader, LongClutKeepsTheFirst512BytesAndEndsAtTheBlockEnd)
{
    for (std::uint32_t data_length : {512u, 513u, 2048u}) {
        const Bytes data = random_bytes(data_length, data_length);
        Bytes file = clut_block(12 + data_length, data);
        file.push_back(0xEE);
        std::FILE* f = stream_of(file);
        ASSERT_EQ(tim_read_clut(f), 0);
        EXPECT_EQ(std::ftell(f), static_cast<long>(12 + data_length));
        EXPECT_EQ(Bytes(palette_area, palette_area + palette_size), Bytes(data.begin(), data.begin() + 512));
        std::fclose(f);
    }
}

TEST(TimReader, ClutBlockShorterThanItsHeaderIsRefused)
{
    for (std::uint32_t bnum : {0u, 11u}) {
        std::FILE* f = stream_of(clut_block(bnum, Bytes(64, 1)));
        EXPECT_EQ(tim_read_clut(f), -1) << bnum;
        std::fclose(f);
    }
    std::FILE* f = stream_of({12, 0, 0});
    EXPECT_EQ(tim_read_clut(f), -1) << "length field cut short";
    std::fclose(f);
}

TEST(TimReader, ImageHeader)
{
    std::FILE* f = stream_of({0x20, 0, 0, 0, 9, 9, 9, 9, 0x10, 0x00, 0x40, 0x00, 0x77});
    std::uint16_t w = 0;
    std::uint16_t h = 0;
    ASSERT_EQ(tim_read_image_header(f, &w, &h), 0);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(std::ftell(f), 12);
    std::fclose(f);
}

TEST(TimReader, ImageHeaderCutShortIsRefused)
{
    const Bytes full{0x20, 0, 0, 0, 9, 9, 9, 9, 0x10, 0x00, 0x40, 0x00};
    for (std::size_t n = 0; n < full.size(); ++n) {
        std::FILE* f = stream_of(Bytes(full.begin(), full.begin() + static_cast<long>(n)));
        std::uint16_t w = 0;
        std::uint16_t h = 0;
        EXPECT_EQ(tim_read_image_header(f, &w, &h), -1) << n << " bytes";
        std::fclose(f);
    }
}

}  // namespace
