// Pixel conversion from the first pixel byte to the end of the input.
//
//   mode 0: each byte holds two 4-bit CLUT indexes, low nibble first;
//           each becomes one OutColour word (4 output bytes per input byte)
//   mode 1: each byte is an 8-bit CLUT index -> one word
//   mode 2: each TimColour (2 bytes) -> one word; a lone last byte becomes a
//           word with high byte 0
//   mode 3: RGB bytes copied unchanged, except that rows whose 2*W bytes do
//           not hold a whole number of pixels lose their trailing fill bytes
//
// The loops know nothing of rows or block lengths (but for mode 3's fill):
// every byte up to the end of the input is converted. The work is done in
// large chunks through static buffers, so nothing is allocated per file and
// the CLUT modes re-pack each palette entry once, not once per pixel.
#include <algorithm>
#include <cstring>

#include "le_bytes.h"
#include "tim.h"

OutColour convert_colour(TimColour v)
{
    return static_cast<OutColour>(((v & 0x001Fu) << 5) | ((v & 0x03E0u) << 5) | ((v & 0x7C00u) >> 10));
}

namespace {

constexpr std::size_t chunk = 64 * 1024;

// The conversion's chunk buffers, static for their size (with the tables
// below, all it keeps besides palette_area). Each
// buffer starts a page, so a small image's bytes touch no more pages than
// they fill.
constexpr std::size_t page = 4096;
struct ConvertBuffers {
    alignas(page) unsigned char in[chunk + 1];  // +1: a mode-2 byte carried into the next chunk
    // One chunk of output, whatever the mode: the CLUT modes, which write
    // four or two bytes per input byte, read that much less at a time, so
    // the same few pages are filled and written again and again.
    alignas(page) unsigned char out[chunk];
} buffers;

// The output bytes of every index byte, held as integers so each pixel is
// one load and one store: for mode 0 the two words of a byte's two nibbles,
// for mode 1 one word. Their bytes in memory are the output bytes. A run
// needs one of them, so they share their bytes; small, they lie with the
// program's other small data, not on a page of their own.
union ClutTables {
    std::uint32_t nibble_pairs[256];
    std::uint16_t index_words[256];
} tables;

void build_clut_tables(TimMode mode)
{
    unsigned char words[256][2];
    for (int i = 0; i < 256; ++i)
        put_le16(words[i], convert_colour(get_le16(palette_area + 2 * i)));
    for (int b = 0; b < 256; ++b) {
        if (mode == 0) {
            unsigned char pair[4];
            std::memcpy(pair, words[b & 0x0F], 2);
            std::memcpy(pair + 2, words[b >> 4], 2);
            std::memcpy(&tables.nibble_pairs[b], pair, 4);
        } else {
            std::memcpy(&tables.index_words[b], words[b], 2);
        }
    }
}

// Each table entry is loaded as one integer and stored as one.
inline void put_pair(unsigned char* out, std::uint32_t v)
{
    std::memcpy(out, &v, 4);
}

inline void put_word(unsigned char* out, std::uint16_t v)
{
    std::memcpy(out, &v, 2);
}

std::size_t convert_clut4(const unsigned char* in, std::size_t n, unsigned char* out)
{
    for (std::size_t i = 0; i < n; ++i)
        put_pair(out + 4 * i, tables.nibble_pairs[in[i]]);
    return 4 * n;
}

// Four index bytes a pass: the loop's own bookkeeping is a large share of so
// small a body (about 5 instead of 6.5 instructions a pixel).
std::size_t convert_clut8(const unsigned char* in, std::size_t n, unsigned char* out)
{
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        put_word(out + 2 * i, tables.index_words[in[i]]);
        put_word(out + 2 * i + 2, tables.index_words[in[i + 1]]);
        put_word(out + 2 * i + 4, tables.index_words[in[i + 2]]);
        put_word(out + 2 * i + 6, tables.index_words[in[i + 3]]);
    }
    for (; i < n; ++i)
        put_word(out + 2 * i, tables.index_words[in[i]]);
    return 2 * n;
}

// The words are moved as host-order 16-bit values, which the compiler turns
// into a vector loop; on a big-endian host they are swapped on the way.
constexpr bool host_big_endian =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    true;
#else
    false;
#endif

inline std::uint16_t host_le16(std::uint16_t v)
{
    return host_big_endian ? static_cast<std::uint16_t>(v << 8 | v >> 8) : v;
}

// n is even.
std::size_t convert_direct16(const unsigned char* in, std::size_t n, unsigned char* out)
{
    for (std::size_t i = 0; i < n; i += 2) {
        std::uint16_t v;
        std::memcpy(&v, in + i, 2);
        v = host_le16(convert_colour(host_le16(v)));
        std::memcpy(out + i, &v, 2);
    }
    return n;
}

bool write_all(const unsigned char* p, std::size_t n, std::FILE* out)
{
    return std::fwrite(p, 1, n, out) == n;
}

// Reads the next chunk behind `keep` bytes already in buffers.in. Returns the
// number of new bytes; 0 at the end of the input or on a read error.
std::size_t read_chunk(std::FILE* in, std::size_t keep, std::size_t size = chunk)
{
    return std::fread(buffers.in + keep, 1, size, in);
}

ConvertResult end_of_input(std::FILE* in)
{
    return std::ferror(in) ? convert_read_error : convert_ok;
}

ConvertResult convert_clut(TimMode mode, std::FILE* in, std::FILE* out)
{
    build_clut_tables(mode);
    for (;;) {
        const std::size_t n = read_chunk(in, 0, mode == 0 ? chunk / 4 : chunk / 2);
        if (n == 0)
            return end_of_input(in);
        const std::size_t m =
            mode == 0 ? convert_clut4(buffers.in, n, buffers.out) : convert_clut8(buffers.in, n, buffers.out);
        if (!write_all(buffers.out, m, out))
            return convert_write_error;
    }
}

ConvertResult convert_direct(std::FILE* in, std::FILE* out)
{
    std::size_t carried = 0;
    for (;;) {
        const std::size_t n = carried + read_chunk(in, carried);
        if (n == carried)
            break;
        const std::size_t even = n & ~static_cast<std::size_t>(1);
        if (!write_all(buffers.out, convert_direct16(buffers.in, even, buffers.out), out))
            return convert_write_error;
        carried = n - even;
        buffers.in[0] = buffers.in[even];
    }
    if (carried) {
        buffers.in[1] = 0;
        if (!write_all(buffers.out, convert_direct16(buffers.in, 2, buffers.out), out))
            return convert_write_error;
    }
    return end_of_input(in);
}

// A TIM row is 2*W bytes; an RGB pixel is 3. When the row is not a whole
// number of pixels its last one or two bytes are fill, and copying them
// would shift every later row, so only the pixel bytes of each row are kept.
ConvertResult convert_rgb(std::uint16_t stored_width, std::FILE* in, std::FILE* out)
{
    // Not the 16-bit pixel width of the header: that wraps from W = 0x8000 on.
    const std::size_t row = 2 * static_cast<std::size_t>(stored_width);
    const std::size_t keep = row / 3 * 3;
    const bool whole_rows = row % 3 == 0;
    std::size_t column = 0;  // position inside the current row
    for (;;) {
        const std::size_t n = read_chunk(in, 0);
        if (n == 0)
            return end_of_input(in);
        if (whole_rows) {
            if (!write_all(buffers.in, n, out))
                return convert_write_error;
            continue;
        }
        std::size_t m = 0;
        for (std::size_t pos = 0; pos < n;) {
            const std::size_t take = std::min(n - pos, row - column);
            if (column < keep) {
                const std::size_t copy = std::min(take, keep - column);
                std::memcpy(buffers.out + m, buffers.in + pos, copy);
                m += copy;
            }
            pos += take;
            column += take;
            if (column == row)
                column = 0;
        }
        if (!write_all(buffers.out, m, out))
            return convert_write_error;
    }
}

}  // namespace

ConvertResult convert_pixels(TimMode mode, std::uint16_t stored_width, std::FILE* in, std::FILE* out)
{
    switch (mode) {
    case 0:
    case 1: return convert_clut(mode, in, out);
    case 2: return convert_direct(in, out);
    default: return convert_rgb(stored_width, in, out);
    }
}

std::uint64_t converted_size(TimMode mode, std::uint16_t stored_width, std::uint64_t input_bytes)
{
    switch (mode) {
    case 0: return 4 * input_bytes;
    case 1: return 2 * input_bytes;
    case 2: return input_bytes + (input_bytes & 1);
    default: {
        const std::uint64_t row = 2 * static_cast<std::uint64_t>(stored_width);
        const std::uint64_t keep = row / 3 * 3;
        if (row % 3 == 0)
            return input_bytes;
        return input_bytes / row * keep + std::min(input_bytes % row, keep);
    }
    }
}

bool count_to_end(std::FILE* in, std::uint64_t* bytes)
{
    std::uint64_t n = 0;
    for (;;) {
        const std::size_t got = read_chunk(in, 0);
        if (got == 0)
            break;
        n += got;
    }
    *bytes = n;
    return !std::ferror(in);
}
