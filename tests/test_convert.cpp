/*
 * Checks the pixel conversion from TIM to TIFF and the prediction of its output size. Small inputs
 * with hand-worked results fix the rules for each mode, then random input is compared with a plain
 * reference implementation. Modes 0 and 1 look colours up in the global palette_area, so a test
 * that compares their pixels fills it before converting. The size tests compare the predicted
 * number of bytes with what the conversion really writes, and the failure tests use streams that
 * can't be read or written.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tim/pipeline.h"
#include "reference_convert.h"
#include "support.h"
#include "tim.h"

namespace {

TEST(ConvertColour, MovesTheFieldsAndDropsBit15)
{
    // Each five-bit field moves up by five bits and the top one wraps to the bottom: 001F becomes
    // 03E0, 03E0 becomes 7C00, 7C00 becomes 001F. 8000 has bit 15 alone and so becomes 0.
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {
        {0x001F, 0x03E0}, {0x03E0, 0x7C00}, {0x7C00, 0x001F},
        {0x7FFF, 0x7FFF}, {0x8000, 0x0000}, {0xFFFF, 0x7FFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convert_colour(c.first), c.second) << std::hex << c.first;
    // The counter is wider than 16 bits on purpose: a uint16_t would wrap from FFFF to 0 and the
    // loop would never end.
    for (unsigned v = 0; v < 0x10000; ++v)
        ASSERT_EQ(convert_colour(static_cast<std::uint16_t>(v)), reference_colour(static_cast<std::uint16_t>(v))) << v;
}

// For modes 0 and 1 the result depends on the palette last set, so set_palette comes first
// wherever the pixel values matter.
Bytes convert(int mode, std::uint16_t stored_width, const Bytes& in)
{
    std::FILE* fin = stream_of(in);
    std::FILE* fout = scratch_stream();
    EXPECT_EQ(convert_pixels(mode, stored_width, fin, fout), convert_ok);
    Bytes out = stream_contents(fout);
    std::fclose(fin);
    std::fclose(fout);
    return out;
}

void set_palette(const Bytes& p)
{
    // Clearing first makes entries beyond p read as 0 instead of keeping an earlier test's
    // colours. The copy has no bounds check: p may hold at most palette_size bytes.
    std::memset(palette_area, 0, palette_size);
    std::memcpy(palette_area, p.data(), p.size());
}

TEST(ConvertPixels, SmallFixtures)
{
    // CLUT: entry 1 = red, entry 2 = blue with bit 15, entry 3 = white.
    set_palette({0x00, 0x00, 0x1F, 0x00, 0x00, 0xFC, 0xFF, 0x7F});
    // 0x21 is entry 1, then entry 2. Entry 1 is 001F and becomes 03E0, stored low byte first as E0
    // 03; entry 2 is FC00, loses bit 15 and becomes 001F, stored as 1F 00.
    EXPECT_EQ(convert(0, 1, {0x21}), (Bytes{0xE0, 0x03, 0x1F, 0x00})) << "low nibble first";
    EXPECT_EQ(convert(0, 1, {0x9F}), (Bytes{0x00, 0x00, 0x00, 0x00})) << "entries not supplied are 0";
    EXPECT_EQ(convert(1, 1, {0x03, 0x01, 0xFF}), (Bytes{0xFF, 0x7F, 0xE0, 0x03, 0x00, 0x00}));
    EXPECT_EQ(convert(2, 1, {0x1F, 0x00, 0xFF, 0xFF}), (Bytes{0xE0, 0x03, 0xFF, 0x7F}));
    EXPECT_EQ(convert(2, 1, {0xFF, 0xFF, 0x1F}), (Bytes{0xFF, 0x7F, 0xE0, 0x03})) << "lone byte, high byte 0";
    // W = 3 makes rows of 6 bytes, exactly two pixels with no fill. The seventh byte starts an
    // unfinished row and is kept.
    EXPECT_EQ(convert(3, 3, {1, 2, 3, 4, 5, 6, 7}), (Bytes{1, 2, 3, 4, 5, 6, 7})) << "whole rows copy as they are";
    for (int mode = 0; mode < 4; ++mode)
        EXPECT_TRUE(convert(mode, 8, {}).empty()) << "mode " << mode;
}

TEST(ConvertPixels, RgbRowsDropTheirFillBytes)
{
    // W = 5: rows of 10 bytes, 3 pixels (9 bytes) and one fill byte each.
    Bytes in;
    for (int i = 0; i < 25; ++i)
        in.push_back(static_cast<unsigned char>(i));
    // Bytes 9 and 19 are the fill. The third row stops after 5 bytes, before its fill byte, so 20
    // to 24 all stay.
    const Bytes want{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24};
    EXPECT_EQ(convert(3, 5, in), want);
    // W = 1: a row of 2 bytes holds no pixel at all.
    EXPECT_TRUE(convert(3, 1, {1, 2, 3, 4}).empty());
}

// The chunked conversion against the byte-at-a-time statement of it, on
// lengths around the chunk size and at random.
TEST(ConvertPixels, MatchesTheReferenceOnRandomInput)
{
    const std::size_t chunk = 64 * 1024;
    // Odd lengths and those just off a multiple of the chunk leave a lone byte in mode 2 and an
    // unfinished row in mode 3.
    std::vector<std::size_t> lengths{0, 1, 2, 3, 4, 5, chunk - 1, chunk, chunk + 1, 2 * chunk + 3, 4 * chunk - 1};
    const Bytes seeds = random_bytes(8, 99);
    for (unsigned char s : seeds)
        lengths.push_back(static_cast<std::size_t>(s) * 1237 + 11);
    const std::uint16_t widths[] = {0, 1, 2, 3, 5, 160, 481, 0x8000, 0xFFFF};
    std::uint32_t seed = 1;
    for (int mode = 0; mode < 4; ++mode)
        for (std::size_t n : lengths) {
            const Bytes palette = random_bytes(palette_size, seed++);
            const Bytes in = random_bytes(n, seed++);
            // The seed has grown by two since the last pick, and two shares no factor with the
            // nine widths, so nine rounds in a row visit every width. With at least eleven
            // lengths, each mode meets them all.
            const std::uint16_t w = widths[seed % (sizeof widths / sizeof widths[0])];
            set_palette(palette);
            const Bytes want = reference_pixels(mode, w, in, palette.data());
            ASSERT_EQ(convert(mode, w, in), want) << "mode " << mode << " length " << n << " W " << w;
        }
}

TEST(ConvertPixels, WordsHaveBit15Clear)
{
    // Every palette entry is FFFF, so a clear bit 15 in modes 0 and 1 can come only from the
    // conversion.
    set_palette(Bytes(palette_size, 0xFF));
    const Bytes in = random_bytes(4096, 5);
    for (int mode = 0; mode < 3; ++mode) {
        const Bytes out = convert(mode, 1, in);
        // Words are stored low byte first, so the odd offsets hold bit 15. Mode 3 is left out
        // because it copies bytes, not words.
        for (std::size_t i = 1; i < out.size(); i += 2)
            ASSERT_EQ(out[i] & 0x80, 0) << "mode " << mode << " byte " << i;
    }
}

TEST(ConvertPixels, ReportsAFailingOutput)
{
    // In every mode; in mode 2 also when all there is to write is the
    // word that a lone last byte makes.
    const std::pair<int, std::size_t> cases[] = {{0, 1000}, {1, 1000}, {2, 1000}, {2, 1001}, {2, 1}, {3, 1000}};
    for (const auto& c : cases) {
        std::FILE* fin = stream_of(random_bytes(c.second, 3));
        std::FILE* full = unwritable_stream();
        ASSERT_NE(full, nullptr);
        // Without a buffer the write itself fails. Otherwise a small output, such as the two bytes
        // from {2, 1}, could sit in the buffer until fclose. setvbuf has to come before any other
        // use of the stream.
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_EQ(convert_pixels(c.first, 10, fin, full), convert_write_error) << c.first << " " << c.second;
        std::fclose(full);
        std::fclose(fin);
    }
}

TEST(ConvertPixels, ReportsAReadError)
{
#ifdef _WIN32
    GTEST_SKIP() << "a folder cannot be opened as a stream on Windows, and nothing else fails to read on demand";
#endif
    // Reading a directory fails with an error, not an end of file.
    std::FILE* dir = std::fopen("/", "rb");
    ASSERT_NE(dir, nullptr);
    std::FILE* fout = scratch_stream();
    EXPECT_EQ(convert_pixels(1, 10, dir, fout), convert_read_error);
    std::fclose(fout);
    std::fclose(dir);
}

}  // namespace

// The size of the TIFF is known before it is written again in place: it
// must be exactly what the conversion writes, whatever the row shape.
TEST(ConvertedSize, IsWhatTheConversionWrites)
{
    // 7FFF, 8000 and 8001 surround the point where a row of 2 * W bytes no longer fits in 16 bits.
    const std::uint16_t widths[] = {0, 1, 2, 3, 5, 6, 0x7FFF, 0x8000, 0x8001, 0xFFFF};
    const std::size_t lengths[] = {0, 1, 2, 3, 4, 5, 9, 10, 11, 65535, 65536, 65537, 200001};
    for (int mode = 0; mode < 4; ++mode)
        for (std::uint16_t w : widths)
            for (std::size_t n : lengths) {
                const Bytes in = random_bytes(n, static_cast<std::uint32_t>(n + w));
                // Only lengths are compared, so it doesn't matter which palette an earlier test
                // left behind.
                ASSERT_EQ(converted_size(mode, w, n), convert(mode, w, in).size())
                    << "mode " << mode << " W " << w << " bytes " << n;
            }
    // Beyond what fits in memory: rows of 10 bytes keep 9.
    EXPECT_EQ(converted_size(3, 5, 50000000000ULL + 7), 45000000000ULL + 7);
    // In mode 0 a byte holds two pixels of two bytes each, so the size grows fourfold, here far
    // beyond 32 bits.
    EXPECT_EQ(converted_size(0, 1, 1ULL << 40), 1ULL << 42);
}

TEST(ConvertedSize, OfTheWholeTiffCountsFromTheFirstPixelAndLeavesTheInputThere)
{
    // The extra bytes follow the image data, and the prediction has to treat them just as the
    // writer does; 70000 of them reach past one 64 KiB chunk.
    for (int mode = 0; mode < 4; ++mode)
        for (std::size_t extra : {0, 1, 7, 70000}) {
            const TimImage image = tim_pattern(mode, 20, 3);
            Bytes file = tim_bytes(image);
            const Bytes tail = random_bytes(extra, 5);
            file.insert(file.end(), tail.begin(), tail.end());
            std::FILE* in = stream_of(file);
            TimInfo info{};
            ASSERT_EQ(identify_tim(in, &info), identify_ok);
            const long first_pixel = std::ftell(in);
            std::uint64_t size = 0;
            ASSERT_TRUE(tiff_size(info, in, &size));
            // Puts the stream back at the first pixel, so that write_tiff starts there wherever
            // counting left it.
            ASSERT_EQ(std::fseek(in, first_pixel, SEEK_SET), 0);
            std::FILE* out = scratch_stream();
            ASSERT_EQ(write_tiff(info, in, out), convert_ok);
            EXPECT_EQ(size, stream_contents(out).size()) << "mode " << mode << " extra " << extra;
            std::fclose(out);
            std::fclose(in);
        }
}

TEST(ConvertedSize, ReportsAReadError)
{
#ifdef _WIN32
    GTEST_SKIP() << "a folder cannot be opened as a stream on Windows, and nothing else fails to read on demand";
#endif
    std::FILE* dir = std::fopen("/", "rb");
    ASSERT_NE(dir, nullptr);
    std::uint64_t n = 0;
    // A failed read must be reported, not taken for the end of the input, or a count that is too
    // small would pass as the size.
    EXPECT_FALSE(count_to_end(dir, &n));
    std::fclose(dir);
}
