// TIM header reading and the mode table. The reader moves strictly forwards
// and leaves the stream on the first byte of the pixel data; it seeks where
// it can and reads where it cannot, so a pipe is read as a file would be.
#include <cerrno>
#include <cstring>

#include "le_bytes.h"
#include "tim.h"

// The room's state: palette_area and field_buffer, which the format's
// declarations name; the bytes a pipe's skip reads and drops, below; and
// the conversion's chunk buffers and tables (convert.cpp).
unsigned char palette_area[palette_size];
unsigned char field_buffer[4];

namespace {

// As large as a pipe gives at once, so a long skip costs few reads; its
// pages are touched only by a skip on a pipe.
unsigned char dropped[65536];

// True when all n bytes of the field arrived; a short read means the file
// ends inside a header, which is refused rather than filled from stale bytes.
bool read_field(std::FILE* in, std::size_t n)
{
    return std::fread(field_buffer, 1, n, in) == n;
}

// Forwards by n bytes by reading them: for an input that cannot seek (a
// pipe, a FIFO). The end of the input comes as it would after a seek past
// it, in the next read of a field.
bool drop(std::FILE* in, std::uint64_t n)
{
    while (n > 0) {
        const std::size_t want = n < sizeof dropped ? static_cast<std::size_t>(n) : sizeof dropped;
        const std::size_t got = std::fread(dropped, 1, want, in);
        if (got < want)
            return !std::ferror(in);
        n -= got;
    }
    return true;
}

// Forwards by n bytes, in steps that a 32-bit long can hold; by reading
// where the input cannot seek. A few bytes are read rather than sought
// past: they are most likely in the stream's buffer already, which a seek
// would throw away and read again.
bool skip(std::FILE* in, std::uint32_t n)
{
    unsigned char few[16];
    if (n <= sizeof few)
        return std::fread(few, 1, n, in) == n || !std::ferror(in);
    constexpr std::uint32_t step = 0x7FFFFFFF;
    std::uint32_t left = n;
    for (; left > step; left -= step)
        if (std::fseek(in, static_cast<long>(step), SEEK_CUR) != 0)
            return errno == ESPIPE && drop(in, left);
    if (std::fseek(in, static_cast<long>(left), SEEK_CUR) == 0)
        return true;
    return errno == ESPIPE && drop(in, left);
}

}  // namespace

int tim_read_header(std::FILE* in)
{
    if (!read_field(in, 1) || field_buffer[0] != tim_id)
        return -1;
    if (!skip(in, 3))
        return -1;
    if (!read_field(in, 4))
        return -1;
    return field_buffer[0] & 7;
}

int tim_read_clut(std::FILE* in)
{
    if (!read_field(in, 4))
        return -1;
    const std::uint32_t bnum = get_le32(field_buffer);
    if (bnum < 12)
        return -1;
    if (!skip(in, 8))
        return -1;

    // Only the first 256 entries can ever be looked up; the rest of a longer
    // CLUT is passed over so the image block is still found bnum bytes on.
    std::uint32_t data_length = bnum - 12;
    std::uint32_t kept = data_length < palette_size ? data_length : palette_size;
    // A CLUT that ends early shows up as an incomplete image block header.
    std::memset(palette_area, 0, palette_size);
    std::fread(palette_area, 1, kept, in);
    if (data_length > kept && !skip(in, data_length - kept))
        return -1;
    return 0;
}

int tim_read_image_header(std::FILE* in, std::uint16_t* stored_width, std::uint16_t* height)
{
    if (!read_field(in, 4))  // block length, not used
        return -1;
    if (!skip(in, 4))  // DX and DY
        return -1;
    if (!read_field(in, 2))
        return -1;
    *stored_width = get_le16(field_buffer);
    if (!read_field(in, 2))
        return -1;
    *height = get_le16(field_buffer);
    return 0;
}

IdentifyResult identify_tim(std::FILE* in, TimInfo* info)
{
    // A read error (a directory opened as a file, a failing disk) is told
    // apart from a file that is merely short or not a TIM file.
    const TimMode mode = tim_read_header(in);
    if (std::ferror(in))
        return identify_read_error;
    if (mode < 0)
        return identify_not_tim;

    // Whether a CLUT is read depends on the mode alone, not on the CLUT flag.
    if (mode == 0 || mode == 1) {
        const int clut = tim_read_clut(in);
        if (std::ferror(in))
            return identify_read_error;
        if (clut < 0)
            return identify_bad_structure;
    }

    std::uint16_t stored_width = 0;
    std::uint16_t height = 0;
    const int image = tim_read_image_header(in, &stored_width, &height);
    if (std::ferror(in))
        return identify_read_error;
    if (image < 0)
        return identify_bad_structure;

    info->mode = mode;
    info->stored_width = stored_width;
    info->pixel_width = tim_pixel_width(mode, stored_width);
    info->height = height;
    return identify_ok;
}

int tim_bit_depth(TimMode mode)
{
    switch (mode) {
    case 0: return 4;
    case 1: return 8;
    case 2: return 15;
    case 3: return 24;
    default: return 255;
    }
}

std::uint16_t tim_pixel_width(TimMode mode, std::uint16_t stored_width)
{
    switch (mode) {
    case 0: return static_cast<std::uint16_t>(stored_width * 4);
    case 1: return static_cast<std::uint16_t>(stored_width * 2);
    case 3: return static_cast<std::uint16_t>(static_cast<std::uint16_t>(stored_width * 2) / 3);
    default: return stored_width;
    }
}
