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
#include "tiff_layout.h"

// The program under test: the one built beside the tests, or the copy that
// TIMTOTIFF_EXE names (so the tests can run as another user from elsewhere).
// Run as root, the tests start it as another user too, who may not be able
// to reach the build folder (a build under /root): they run a copy.
inline std::string timtotiff_exe()
{
    const char* e = std::getenv("TIMTOTIFF_EXE");
    static const std::string exe = reachable_by_anyone(e && *e ? e : TIMTOTIFF_EXE);
    return exe;
}

inline std::vector<std::string> timtotiff_argv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{timtotiff_exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

inline RunResult run_timtotiff(const ScratchDir& dir, const std::vector<std::string>& args,
                               const RunOptions& options = {})
{
    return run_program(timtotiff_exe(), timtotiff_argv(args), dir.path(), options);
}

// The console lines, in Shift JIS, each beside its readable form.

inline std::string bracketed(const char* before, const std::string& name)
{
    return before + (" [" + name + "]") + eol();
}

inline std::string line_cannot_open(const std::string& n)
{
    // ファイルを開けません
    return bracketed("\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1", n);
}

inline std::string line_not_convertible(const std::string& n)
{
    // 変換できないファイルです
    return bracketed("\x95\xCF\x8A\xB7\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x83t\x83@\x83" "C\x83\x8B\x82\xC5\x82\xB7", n);
}

inline std::string line_bad_structure(const std::string& n)
{
    // ファイル構造が異常です
    return bracketed("\x83t\x83@\x83" "C\x83\x8B\x8D\\\x91\xA2\x82\xAA\x88\xD9\x8F\xED\x82\xC5\x82\xB7", n);
}

inline std::string line_unsupported(const std::string& n)
{
    // このファイルには対応していません
    return bracketed("\x82\xB1\x82\xCC\x83t\x83@\x83" "C\x83\x8B\x82\xC9\x82\xCD\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2"
                     "\x82\xDC\x82\xB9\x82\xF1", n);
}

inline std::string line_cannot_create(const std::string& n)
{
    // ファイルを作成できません
    return bracketed("\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x8D\xEC\x90\xAC\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1", n);
}

inline std::string line_done()
{
    // 変換終了しました
    return "\x95\xCF\x8A\xB7\x8FI\x97\xB9\x82\xB5\x82\xDC\x82\xB5\x82\xBD" + eol();
}

inline std::string line_info(const std::string& in_name, int depth, int mode, int x, int y)
{
    // 画像情報
    return "\x89\xE6\x91\x9C\x8F\xEE\x95\xF1 [" + in_name + "] [" + std::to_string(depth) + "bitColor(Mode=" +
           std::to_string(mode) + ")] [X=" + std::to_string(x) + "] [Y=" + std::to_string(y) + "]" + eol();
}

inline std::string line_converting(const std::string& in_name, const std::string& out_name)
{
    // 変換中..
    return "\x95\xCF\x8A\xB7\x92\x86.. [" + in_name + "] -> [" + out_name + "]" + eol();
}

// What a run prints that reads the input, starts converting and then cannot
// create PIC.TIF.
inline std::string failed_run_text(const std::string& in_name, int depth, int mode, int x, int y)
{
    return console_start() + line_info(in_name, depth, mode, x, y) + line_converting(in_name, "PIC.TIF") +
           line_cannot_create("PIC.TIF");
}

// The TIFF the program must write for the bytes of a TIM file that it
// accepts, worked out without the program's reader or header code: the
// header's layout for the image block's size, then the pixels as the
// per-byte reference converts them.
inline Bytes expected_tiff_of_file(const Bytes& file)
{
    const ReferenceHeaders h = reference_headers(file.data(), file.size());
    const std::uint16_t w = h.stored_width;
    const std::uint16_t pixel_width = static_cast<std::uint16_t>(
        h.mode == 0 ? w * 4 : h.mode == 1 ? w * 2 : h.mode == 2 ? w : static_cast<std::uint16_t>(w * 2) / 3);
    Bytes out = h.mode == 3 ? tiff_layout::header24(pixel_width, h.height)
                            : tiff_layout::header15(pixel_width, h.height);
    const Bytes converted =
        reference_pixels(h.mode, w, Bytes(file.begin() + static_cast<long>(h.pixels_at), file.end()), h.palette);
    out.insert(out.end(), converted.begin(), converted.end());
    return out;
}

inline Bytes expected_tiff(const TimImage& image, const Bytes& trailing = {})
{
    Bytes file = tim_bytes(image);
    file.insert(file.end(), trailing.begin(), trailing.end());
    return expected_tiff_of_file(file);
}
