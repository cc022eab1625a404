/*
 * Writes a TIFF as header, then pixels; measuring its size reads the input to the end, so
 * tiff_start_again must come before a write that follows.
 */
#include "tim/pipeline.h"

#include "tiff.h"

ConvertResult write_tiff(const TimInfo& info, std::FILE* in, std::FILE* out)
{
    const bool written = info.mode == 3 ? tiff_write_header24(info.pixel_width, info.height, out)
                                        : tiff_write_header15(info.pixel_width, info.height, out);
    if (!written)
        return convert_write_error;
    return convert_pixels(info.mode, info.stored_width, in, out);
}

bool tiff_start_again(const TimInfo& info, std::FILE* in)
{
    TimInfo again{};
    // In modes 0 and 1 identify_tim also refills palette_area, which the conversion reads.
    return std::fseek(in, 0, SEEK_SET) == 0 && identify_tim(in, &again) == identify_ok && again.mode == info.mode &&
           again.stored_width == info.stored_width && again.height == info.height;
}

bool tiff_size(const TimInfo& info, std::FILE* in, std::uint64_t* size)
{
    std::uint64_t pixels = 0;
    if (!count_to_end(in, &pixels))
        return false;
    // Three pixel bytes in mode 2 add 4, the lone last byte becoming a word.
    const std::uint64_t header = info.mode == 3 ? tiff_header24_size : tiff_header15_size;
    *size = header + converted_size(info.mode, info.stored_width, pixels);
    return true;
}
