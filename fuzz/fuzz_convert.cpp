// Arbitrary bytes as a TIM file, through the reader, the header writers and
// the pixel conversion the program runs. The headers are also parsed here,
// independently, to say what must come out:
//   - a file the program refuses gives no output, and the right refusal;
//   - an accepted file gives exactly the header for the width and height
//     read, then the pixel data the per-byte reference makes of every byte
//     behind the image block header.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tim/pipeline.h"
#include "reference_convert.h"
#include "tiff_layout.h"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A real file in memory: seeks beyond its end succeed as on disk.
std::FILE* memory_file(const std::uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("tim", 0);
    check(fd >= 0, "memfd_create");
    check(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size), "write input");
    check(lseek(fd, 0, SEEK_SET) == 0, "rewind input");
    std::FILE* f = fdopen(fd, "rb");
    check(f != nullptr, "fdopen");
    return f;
}

// The image's width in pixels, read from the file's own bytes: the image
// block's width in 16-bit words (the field before the height, which ends the
// image block header) times the pixels a word holds for the depth in the
// flags. The result is a 16-bit field; for 24 bits the row's byte count
// wraps before it is cut into pixels of three bytes.
std::uint16_t pixel_width_of(const std::uint8_t* data, std::size_t pixels_at)
{
    const unsigned words = data[pixels_at - 4] | data[pixels_at - 3] << 8;
    switch (data[4] & 7) {
    case 0:  // 4 bits: four pixels a word
        return static_cast<std::uint16_t>(words * 4);
    case 1:  // 8 bits: two
        return static_cast<std::uint16_t>(words * 2);
    case 2:  // 16 bits: one
        return static_cast<std::uint16_t>(words);
    default:  // 24 bits: two bytes a word, three a pixel
        return static_cast<std::uint16_t>(static_cast<std::uint16_t>(words * 2) / 3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ReferenceHeaders want = reference_headers(data, size);
    std::FILE* in = memory_file(data, size);
    TimInfo info{};
    const IdentifyResult result = identify_tim(in, &info);
    const ReferenceVerdict verdict = result == identify_ok          ? reference_ok
                                     : result == identify_not_tim ? reference_not_tim
                                                                  : reference_bad_structure;
    check(verdict == want.verdict, "identification");
    if (result != identify_ok || info.mode >= 4) {
        std::fclose(in);
        return 0;
    }
    check(info.mode == want.mode && info.stored_width == want.stored_width && info.height == want.height,
          "header fields");
    const std::uint16_t pixel_width = pixel_width_of(data, want.pixels_at);
    check(info.pixel_width == pixel_width, "pixel width");

    // The size a conversion done again in place is given, found first.
    std::fpos_t first_pixel;
    check(std::fgetpos(in, &first_pixel) == 0, "fgetpos");
    std::uint64_t tiff_bytes = 0;
    check(tiff_size(info, in, &tiff_bytes), "tiff_size");
    check(std::fsetpos(in, &first_pixel) == 0, "fsetpos");

    char* out_data = nullptr;
    std::size_t out_size = 0;
    std::FILE* out = open_memstream(&out_data, &out_size);
    check(out != nullptr, "open_memstream");
    check(write_tiff(info, in, out) == convert_ok, "conversion succeeds");
    std::fclose(out);
    std::fclose(in);
    check(out_size == tiff_bytes, "tiff_size is the output's size");

    const Bytes header = info.mode == 3 ? tiff_layout::header24(pixel_width, want.height)
                                        : tiff_layout::header15(pixel_width, want.height);
    const Bytes pixels(data + want.pixels_at, data + size);
    const Bytes converted = reference_pixels(info.mode, info.stored_width, pixels, want.palette);
    check(out_size == header.size() + converted.size(), "output length");
    check(std::memcmp(out_data, header.data(), header.size()) == 0, "header bytes");
    check(converted.empty() || std::memcmp(out_data + header.size(), converted.data(), converted.size()) == 0,
          "pixel bytes");
    std::free(out_data);
    return 0;
}
