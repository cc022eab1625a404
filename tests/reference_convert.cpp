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
            put_word(out, reference_colour(entry(palette, b & 15)));
            put_word(out, reference_colour(entry(palette, b >> 4)));
        }
    } else if (mode == 1) {
        for (unsigned char b : in)
            put_word(out, reference_colour(entry(palette, b)));
    } else if (mode == 2) {
        for (std::size_t i = 0; i < in.size(); i += 2) {
            const unsigned hi = i + 1 < in.size() ? in[i + 1] : 0;
            put_word(out, reference_colour(static_cast<std::uint16_t>(in[i] | (hi << 8))));
        }
    } else {
        const std::size_t row = 2u * stored_width;
        const std::size_t pixel_width = ((2u * stored_width) & 0xFFFF) / 3;
        for (std::size_t i = 0; i < in.size(); ++i)
            if (row % 3 == 0 || i % row < 3 * pixel_width)
                out.push_back(in[i]);
    }
    return out;
}
