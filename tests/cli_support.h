// End-to-end helpers: run the built program in a scratch directory and
// describe what it must print and write.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "reference_convert.h"
#include "support.h"
#include "tiff.h"

// The program under test: the one built beside the tests, or the copy that
// TIMTOTIFF_EXE names (so the tests can run as another user from elsewhere).
inline std::string timtotiff_exe()
{
    const char* e = std::getenv("TIMTOTIFF_EXE");
    return e && *e ? e : TIMTOTIFF_EXE;
}

inline RunResult run_timtotiff(const ScratchDir& dir, const std::vector<std::string>& args,
                               const RunOptions& options = {})
{
    std::vector<std::string> argv{timtotiff_exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(timtotiff_exe(), argv, dir.path(), options);
}

inline std::string bracketed(const char* before, const std::string& name)
{
    return to_sjis(before) + " [" + name + "]\n";
}

inline std::string line_cannot_open(const std::string& n) { return bracketed("ファイルを開けません", n); }
inline std::string line_not_convertible(const std::string& n) { return bracketed("変換できないファイルです", n); }
inline std::string line_bad_structure(const std::string& n) { return bracketed("ファイル構造が異常です", n); }
inline std::string line_unsupported(const std::string& n) { return bracketed("このファイルには対応していません", n); }
inline std::string line_cannot_create(const std::string& n) { return bracketed("ファイルを作成できません", n); }
inline std::string line_done() { return to_sjis("変換終了しました\n"); }

inline std::string line_info(const std::string& in_name, int depth, int mode, int x, int y)
{
    return to_sjis("画像情報") + " [" + in_name + "] [" + std::to_string(depth) + "bitColor(Mode=" +
           std::to_string(mode) + ")] [X=" + std::to_string(x) + "] [Y=" + std::to_string(y) + "]\n";
}

inline std::string line_converting(const std::string& in_name, const std::string& out_name)
{
    return to_sjis("変換中..") + " [" + in_name + "] -> [" + out_name + "]\n";
}

// The TIFF the program must write for a TIM file's bytes, worked out
// without the program's reader: header for the image block's size, then the
// pixels as the per-byte reference converts them.
inline Bytes expected_tiff(const TimImage& image, const Bytes& trailing = {})
{
    const int mode = image.flags & 7;
    const std::uint16_t w = image.stored_width;
    const std::uint16_t pixel_width = static_cast<std::uint16_t>(
        mode == 0 ? w * 4 : mode == 1 ? w * 2 : mode == 2 ? w : static_cast<std::uint16_t>(w * 2) / 3);
    Bytes out(mode == 3 ? tiff_header24_size : tiff_header15_size);
    if (mode == 3)
        tiff_build_header24(pixel_width, image.height, out.data());
    else
        tiff_build_header15(pixel_width, image.height, out.data());
    unsigned char palette[512] = {};
    for (std::size_t i = 0; i < image.clut.size() && i < 256; ++i) {
        palette[2 * i] = static_cast<unsigned char>(image.clut[i] & 0xFF);
        palette[2 * i + 1] = static_cast<unsigned char>(image.clut[i] >> 8);
    }
    Bytes pixels = image.pixels;
    pixels.insert(pixels.end(), trailing.begin(), trailing.end());
    const Bytes converted = reference_pixels(mode, w, pixels, palette);
    out.insert(out.end(), converted.begin(), converted.end());
    return out;
}
