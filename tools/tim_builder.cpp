/*
 * Generates a test picture as a TimImage and serialises it to the bytes of a TIM file, with a
 * seeded byte generator and whole-file reading and writing beside it. tim_pattern sizes its rows
 * through tim_stored_width; tim_bytes then emits the fields in file order, low byte first. Block
 * lengths come from the vectors' sizes, while flags, stored_width and height are written as given,
 * so whoever fills a TimImage must keep them in agreement.
 */
#include "tim_builder.h"

#include <fstream>
#include <iterator>
#ifdef _WIN32
#include <filesystem>
#endif

namespace {

void put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void put32(Bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

std::uint16_t tim_colour(unsigned r, unsigned g, unsigned b)
{
    // Red takes the lowest five bits: (31, 0, 0) gives 0x001F and (0, 0, 31) gives 0x7C00. Bit 15
    // stays 0.
    return static_cast<std::uint16_t>((r & 31) | ((g & 31) << 5) | ((b & 31) << 10));
}

}  // namespace

Bytes tim_bytes(const TimImage& image)
{
    Bytes b{0x10, 0x00, 0x00, 0x00};
    put32(b, static_cast<std::uint32_t>(image.flags));
    if (!image.clut.empty()) {
        // The length counts itself and the four 16-bit fields after it, 4 + 8 = 12 bytes, so 16
        // colours give 44.
        put32(b, static_cast<std::uint32_t>(12 + 2 * image.clut.size()));
        put16(b, 0);  // DX
        put16(b, 480);  // DY
        put16(b, static_cast<std::uint32_t>(image.clut.size()));
        put16(b, 1);
        for (std::uint16_t c : image.clut)
            put16(b, c);
    }
    put32(b, static_cast<std::uint32_t>(12 + image.pixels.size()));
    put16(b, 320);  // DX
    put16(b, 0);    // DY
    put16(b, image.stored_width);
    put16(b, image.height);
    b.insert(b.end(), image.pixels.begin(), image.pixels.end());
    return b;
}

std::uint16_t tim_stored_width(int mode, std::uint32_t pixel_width)
{
    const std::uint32_t w = pixel_width;
    const std::uint32_t units = mode == 0 ? (w + 3) / 4 : mode == 1 ? (w + 1) / 2 : mode == 2 ? w : (3 * w + 1) / 2;
    return static_cast<std::uint16_t>(units);
}

TimImage tim_pattern(int mode, std::uint16_t pixel_width, std::uint16_t height)
{
    TimImage t;
    // The CLUT bit must be set for the same modes that fill clut below, since tim_bytes decides on
    // the block by clut alone.
    t.flags = mode | (mode < 2 ? 0x08 : 0);
    t.height = height;
    t.stored_width = tim_stored_width(mode, pixel_width);
    const unsigned w = pixel_width;
    // Each row is stored_width 16-bit units; what the pixels leave of the
    // last unit is padding: CLUT index 0, or a zero fill byte in mode 3.
    const std::size_t row_bytes = 2u * t.stored_width;
    // With a width or height of 0 the pixel loops do not run, so the divisions by w and height
    // never meet a zero.
    for (unsigned y = 0; y < height; ++y) {
        const std::size_t row_start = t.pixels.size();
        if (mode == 0) {
            for (unsigned x = 0; x < w; x += 2) {
                const unsigned a = (x * 16 / w + y / 8) % 16;
                const unsigned c = x + 1 < w ? ((x + 1) * 16 / w + y / 8) % 16 : 0;
                // The left pixel goes in the low four bits: indices 1 then 2 give 0x21.
                t.pixels.push_back(static_cast<unsigned char>(a | (c << 4)));
            }
        } else if (mode == 1) {
            for (unsigned x = 0; x < w; ++x)
                t.pixels.push_back(static_cast<unsigned char>((x * 256 / w + y) & 0xFF));
        } else if (mode == 2) {
            for (unsigned x = 0; x < w; ++x) {
                const std::uint16_t c = tim_colour(x * 32 / w, y * 32 / height, 31 - x * 32 / w);
                t.pixels.push_back(static_cast<unsigned char>(c & 0xFF));
                t.pixels.push_back(static_cast<unsigned char>(c >> 8));
            }
        } else {
            for (unsigned x = 0; x < w; ++x) {
                t.pixels.push_back(static_cast<unsigned char>(x * 256 / w));
                t.pixels.push_back(static_cast<unsigned char>(y * 256 / height));
                t.pixels.push_back(static_cast<unsigned char>(255 - x * 256 / w));
            }
        }
        // Mode 0 with width 5 has pushed 3 bytes of a 4-byte row, so one zero byte is added.
        t.pixels.resize(row_start + row_bytes, 0);
    }
    if (mode == 0) {
        for (unsigned i = 0; i < 16; ++i)
            t.clut.push_back(tim_colour(i * 2, 31 - i * 2, (i * 5) % 32));
    } else if (mode == 1) {
        // Green reaches 95 before tim_colour keeps its low five bits, so it climbs from 0 to 31
        // three times.
        for (unsigned i = 0; i < 256; ++i)
            t.clut.push_back(tim_colour(i / 8, (i * 3) / 8, 31 - i / 8));
    }
    return t;
}

Bytes random_bytes(std::size_t n, std::uint32_t seed)
{
    Bytes b(n);
    // The + 1 starts seed 0 from 1; a zero state would stay zero through the shifts and xors.
    std::uint32_t s = seed * 2654435761u + 1;
    for (auto& c : b) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        c = static_cast<unsigned char>(s >> 24);
    }
    return b;
}

namespace {

// On Windows a path is UTF-8 here, as the program holds names there; the
// stream would read it in the ANSI code page.
#ifdef _WIN32
std::filesystem::path file_path(const std::string& path)
{
    return std::filesystem::u8path(path);
}
#else
const std::string& file_path(const std::string& path)
{
    return path;
}
#endif

}  // namespace

bool write_file(const std::string& path, const Bytes& bytes)
{
    std::ofstream f(file_path(path), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so the write does nothing and this gives
    // false.
    return static_cast<bool>(f);
}

Bytes read_file(const std::string& path)
{
    std::ifstream f(file_path(path), std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
