// The conversion steps between two open streams, shared by the driver and
// the fuzz target so both run exactly the same code.
#include "cli.h"
#include "tiff.h"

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

ConvertResult write_tiff(const TimInfo& info, std::FILE* in, std::FILE* out)
{
    const bool written = info.mode == 3 ? tiff_write_header24(info.pixel_width, info.height, out)
                                        : tiff_write_header15(info.pixel_width, info.height, out);
    // No pixel is read from in once the header fails.
    if (!written)
        return convert_write_error;
    return convert_pixels(info.mode, info.stored_width, in, out);
}
