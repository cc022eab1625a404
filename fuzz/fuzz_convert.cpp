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

#include "cli.h"
#include "reference_convert.h"
#include "tiff.h"

namespace {

std::uint32_t le(const std::uint8_t* p, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

struct Expected {
    IdentifyResult result = identify_not_tim;
    int mode = 0;
    std::uint16_t stored_width = 0;
    std::uint16_t height = 0;
    std::size_t pixels_at = 0;
    unsigned char palette[512] = {};
};

Expected parse(const std::uint8_t* d, std::size_t n)
{
    Expected e;
    if (n < 8 || d[0] != 0x10)
        return e;
    e.mode = d[4] & 7;
    e.result = identify_bad_structure;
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
    e.result = identify_ok;
    return e;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Expected want = parse(data, size);
    std::FILE* in = memory_file(data, size);
    TimInfo info{};
    const IdentifyResult result = identify_tim(in, &info);
    check(result == want.result, "identification");
    if (result != identify_ok || info.mode >= 4) {
        std::fclose(in);
        return 0;
    }
    check(info.mode == want.mode && info.stored_width == want.stored_width && info.height == want.height,
          "header fields");
    check(info.pixel_width == tim_pixel_width(info.mode, info.stored_width), "pixel width");

    char* out_data = nullptr;
    std::size_t out_size = 0;
    std::FILE* out = open_memstream(&out_data, &out_size);
    check(out != nullptr, "open_memstream");
    check(write_tiff(info, in, out) == convert_ok, "conversion succeeds");
    std::fclose(out);
    std::fclose(in);

    Bytes header(info.mode == 3 ? tiff_header24_size : tiff_header15_size);
    if (info.mode == 3)
        tiff_build_header24(info.pixel_width, info.height, header.data());
    else
        tiff_build_header15(info.pixel_width, info.height, header.data());
    const Bytes pixels(data + want.pixels_at, data + size);
    const Bytes converted = reference_pixels(info.mode, info.stored_width, pixels, want.palette);
    check(out_size == header.size() + converted.size(), "output length");
    check(std::memcmp(out_data, header.data(), header.size()) == 0, "header bytes");
    check(converted.empty() || std::memcmp(out_data + header.size(), converted.data(), converted.size()) == 0,
          "pixel bytes");
    std::free(out_data);
    return 0;
}
