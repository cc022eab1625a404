/*
 * Checks the TIM reading functions against byte sequences built in memory and handed over as
 * streams. Tables cover the mode arithmetic and the file header; further tests take the CLUT block
 * and the image header one at a time, and identify_tim is run over whole and truncated files.
 * Besides the result, the tests check where a successful read leaves the stream, because each
 * block is read from where the one before it ended. tim_read_clut delivers its entries through the
 * shared palette_area, which keeps its contents from one test to the next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support.h"
#include "tim.h"

namespace {

// Modes 4 to 7 have no depth of their own and give 255.
TEST(ModeTable, BitDepths)
{
    const int depth[8] = {4, 8, 15, 24, 255, 255, 255, 255};
    for (int mode = 0; mode < 8; ++mode)
        EXPECT_EQ(tim_bit_depth(mode), depth[mode]) << "mode " << mode;
}

// The stored width counts 16-bit units: mode 0 has four pixels in each, mode 1 two, mode 3 two
// thirds of one, and the other modes one. Products wrap at 16 bits, and in mode 3 they do so
// before the division: 0xFFFF * 2 becomes 65534, and a third of that is 21844.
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

// The mode is the low three bits of the flags, so 0x09 gives 1 and 0x0C gives 4. All eight bytes
// must be present, even though the last three do not affect the mode.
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
            // The next block starts right after the eight header bytes.
            EXPECT_EQ(std::ftell(f), 8) << c.name;
        }
        std::fclose(f);
    }
}

#ifndef _WIN32
// What is left in the stream after identify_tim.
Bytes rest_of(std::FILE* f)
{
    Bytes rest;
    unsigned char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        rest.insert(rest.end(), chunk, chunk + n);
    return rest;
}

// A pipe is read as a file holding the same bytes is: the same outcome, the
// same header, the same pixel bytes left, whole or cut short at any byte.
// (Windows reads nothing but disk files.)
TEST(TimReader, APipeReadsAsAFileWouldWholeOrCutShort)
{
    TimImage long_clut = tim_pattern(1, 4, 2);
    long_clut.clut.resize(300, 0x1234);  // more than 256 entries: the rest is passed over
    const Bytes files[] = {
        tim_bytes(tim_pattern(0, 8, 2)),
        tim_bytes(long_clut),
        tim_bytes(tim_pattern(2, 3, 2)),
        tim_bytes(tim_pattern(3, 2, 2)),
    };
    for (const Bytes& whole : files) {
        // Runs from the empty stream up to and including the whole file.
        for (std::size_t size = 0; size <= whole.size(); ++size) {
            const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            std::FILE* file = stream_of(bytes);
            std::FILE* pipe = unseekable_stream_of(bytes);
            ASSERT_NE(file, nullptr);
            ASSERT_NE(pipe, nullptr);
            // If the pipe could seek, the comparison would only set one file against another.
            ASSERT_NE(std::fseek(pipe, 1, SEEK_CUR), 0) << "the pipe seeks";
            // Zeroed alike, so that fields a failed call leaves unset still compare equal.
            TimInfo from_file{};
            TimInfo from_pipe{};
            const IdentifyResult file_result = identify_tim(file, &from_file);
            const IdentifyResult pipe_result = identify_tim(pipe, &from_pipe);
            EXPECT_EQ(pipe_result, file_result) << size << " of " << whole.size();
            EXPECT_EQ(from_pipe.mode, from_file.mode) << size;
            EXPECT_EQ(from_pipe.stored_width, from_file.stored_width) << size;
            EXPECT_EQ(from_pipe.height, from_file.height) << size;
            // After a failure the two streams may stand at different places.
            if (file_result == identify_ok) {
                EXPECT_EQ(rest_of(pipe), rest_of(file)) << size;
            }
            std::fclose(file);
            std::fclose(pipe);
        }
        // Whole, it is a TIM file.
        std::FILE* pipe = unseekable_stream_of(whole);
        // Rules out the case where both streams agree merely because both are refused.
        TimInfo info{};
        EXPECT_EQ(identify_tim(pipe, &info), identify_ok);
        std::fclose(pipe);
    }
}
#endif

// The length is written as given, whatever the size of data, so that a test can make it false. It
// counts the block's own 12 bytes; the 1 to 8 after it are filler.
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
    // A byte beyond the block, so that reading too far would move the position past 44.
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
    // Exactly full, one byte over, and far over: the surplus is dropped from the palette but still
    // consumed from the stream.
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
    // The 64 data bytes make sure that the length causes the refusal, not the end of the stream.
    // Taking 12 from an unsigned 11 would wrap to 0xFFFFFFFF.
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
    // Length, position, then width 0x0010 and height 0x0040. The length of 32 does not suit a 16 x
    // 64 image and is accepted all the same; 0x77 stands for the first pixel byte and must stay
    // unread.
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
    // Stops at 11 bytes, one short of a complete header.
    for (std::size_t n = 0; n < full.size(); ++n) {
        std::FILE* f = stream_of(Bytes(full.begin(), full.begin() + static_cast<long>(n)));
        std::uint16_t w = 0;
        std::uint16_t h = 0;
        EXPECT_EQ(tim_read_image_header(f, &w, &h), -1) << n << " bytes";
        std::fclose(f);
    }
}

}  // namespace
