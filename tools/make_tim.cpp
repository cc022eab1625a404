// make_tim MODE PIXEL_WIDTH HEIGHT FILE: writes a pattern TIM of that mode.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tim_builder.h"

namespace {

// A whole decimal number from first to last character, within [0, max].
bool parse_number(const char* text, long max, long* value)
{
    // strtol would skip leading blanks and accept a sign, so the first character must be a digit;
    // this also turns away an empty string.
    if (*text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value has to go
    // first.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *value = v;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_tim MODE PIXEL_WIDTH HEIGHT FILE\n");
        return 1;
    }
    long mode = 0, width = 0, height = 0;
    if (!parse_number(argv[1], 3, &mode)) {
        std::fprintf(stderr, "make_tim: MODE is 0, 1, 2 or 3\n");
        return 1;
    }
    // The mode has to be parsed first because the width limit depends on it: 65532 for mode 0,
    // 21844 for mode 3.
    const long max_width = tim_max_pixel_width(static_cast<int>(mode));
    if (!parse_number(argv[2], max_width, &width)) {
        std::fprintf(stderr, "make_tim: PIXEL_WIDTH of mode %ld is 0 to %ld\n", mode, max_width);
        return 1;
    }
    if (!parse_number(argv[3], 65535, &height)) {
        std::fprintf(stderr, "make_tim: HEIGHT is 0 to 65535\n");
        return 1;
    }
    // The image block's length, 12 header bytes and the rows, is a 32-bit field.
    const std::uint64_t rows = 2ull * tim_stored_width(static_cast<int>(mode), static_cast<std::uint32_t>(width)) *
                               static_cast<std::uint64_t>(height);
    // Within the limits above only mode 2 can exceed this: 32768 x 65535 gives 4294901772 and
    // passes, 32769 x 65535 gives 4295032842 and is refused.
    if (12 + rows > 0xFFFFFFFFull) {
        std::fprintf(stderr, "make_tim: %ld x %ld is more than a TIM image block holds\n", width, height);
        return 1;
    }

    const TimImage image =
        tim_pattern(static_cast<int>(mode), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
    // Mode 0 with width 5 stores 2 units, so 8 pixels show and the last 3 are padding. That only
    // prints a note; the file is still written.
    const long shown = mode == 0 ? 4L * image.stored_width : mode == 1 ? 2L * image.stored_width : width;
    if (shown != width)
        std::fprintf(stderr, "make_tim: a mode %ld row is whole 16-bit units: %ld pixels wide, the last %ld of colour 0\n",
                     mode, shown, shown - width);
    if (!write_file(argv[4], tim_bytes(image))) {
        std::fprintf(stderr, "make_tim: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
