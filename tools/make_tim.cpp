// make_tim MODE PIXEL_WIDTH HEIGHT FILE: writes a pattern TIM of that mode.
#include <cstdio>
#include <cstdlib>

#include "tim_builder.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_tim MODE PIXEL_WIDTH HEIGHT FILE\n");
        return 1;
    }
    const int mode = std::atoi(argv[1]);
    const long width = std::atol(argv[2]);
    const long height = std::atol(argv[3]);
    if (mode < 0 || mode > 3 || width < 0 || width > 65535 || height < 0 || height > 65535) {
        std::fprintf(stderr, "make_tim: mode 0-3, width and height 0-65535\n");
        return 1;
    }
    const TimImage image = tim_pattern(mode, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
    if (!write_file(argv[4], tim_bytes(image))) {
        std::fprintf(stderr, "make_tim: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
