/*
 * Works out from whole byte arrays what a conversion should give, so that a test can compare
 * results. reference_headers walks a file's headers by offset and yields mode, stored width,
 * palette and the offset of the pixels; reference_pixels takes these with the pixel bytes and
 * builds the output. Modes below 2 look up a palette word first, mode 2 joins two bytes into a
 * word, and both end in reference_colour; other modes copy bytes. No state is kept between calls.
 */
#include "reference_convert.h"

std::uint16_t reference_colour(std::uint16_t tim)
{
    const unsigned red = tim & 31;
    const unsigned green = (tim >> 5) & 31;
    const unsigned blue = (tim >> 10) & 31;
    return static_cast<std::uint16_t>(blue | (red << 5) | (green << 10));
}

namespace {

void put_word(Bytes& out, std::uint16_t w)
{
    out.push_back(static_cast<unsigned char>(w & 0xFF));
    out.push_back(static_cast<unsigned char>(w >> 8));
}

std::uint16_t entry(const unsigned char* palette, unsigned i)
{
    return static_cast<std::uint16_t>(palette[2 * i] | (palette[2 * i + 1] << 8));
}

}  // namespace

Bytes reference_pixels(int mode, std::uint16_t stored_width, const Bytes& in, const unsigned char* palette)
{
    Bytes out;
    if (mode == 0) {
        for (unsigned char b : in) {
            // The low half of the byte is the left pixel: 0x21 gives entry 1, then entry 2.
            put_word(out, reference_colour(entry(palette, b & 15)));
            put_word(out, reference_colour(entry(palette, b >> 4)));
        }
    } else if (mode == 1) {
        for (unsigned char b : in)
            put_word(out, reference_colour(entry(palette, b)));
    } else if (mode == 2) {
        for (std::size_t i = 0; i < in.size(); i += 2) {
            // A last byte without a partner becomes a word whose high byte is 0.
            const unsigned hi = i + 1 < in.size() ? in[i + 1] : 0;
            put_word(out, reference_colour(static_cast<std::uint16_t>(in[i] | (hi << 8))));
        }
    } else {
        const std::size_t row = 2u * stored_width;
        // Whole RGB pixels of each row, counted without 16-bit wrap-around.
        const std::size_t pixels_per_row = row / 3;
        // A stored width of 2 makes 4-byte rows holding one pixel, so every fourth byte is
        // dropped. Testing row % 3 first also keeps a width of 0 from dividing by zero.
        for (std::size_t i = 0; i < in.size(); ++i)
            if (row % 3 == 0 || i % row < 3 * pixels_per_row)
                out.push_back(in[i]);
    }
    return out;
}

namespace {

std::uint32_t le(const unsigned char* p, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

}  // namespace

ReferenceHeaders reference_headers(const unsigned char* d, std::size_t n)
{
    ReferenceHeaders e;
    if (n < 8 || d[0] != 0x10)
        return e;
    e.mode = d[4] & 7;
    e.verdict = reference_bad_structure;
    // 64 bits wide, so that adding a block length near 4 GiB cannot wrap round and pass the size
    // checks.
    std::uint64_t at = 8;
    if (e.mode < 2) {
        if (n < at + 12)
            return e;
        const std::uint32_t bnum = le(d + at, 4);
        if (bnum < 12)
            return e;
        const std::uint64_t data_end = at + bnum;
        for (std::uint64_t i = at + 12; i < data_end && i < n && i - at - 12 < 512; ++i)
            e.palette[i - at - 12] = d[i];
        at = data_end;
    }
    if (n < at + 12)
        return e;
    e.stored_width = static_cast<std::uint16_t>(le(d + at + 8, 2));
    e.height = static_cast<std::uint16_t>(le(d + at + 10, 2));
    e.pixels_at = static_cast<std::size_t>(at + 12);
    e.verdict = reference_ok;
    return e;
}
