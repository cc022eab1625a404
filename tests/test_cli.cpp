// The built program end to end: console bytes, exit status, the files it
// leaves behind.
#include <algorithm>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli_support.h"

namespace {

struct ModeCase {
    const char* name;
    int mode;
    std::uint16_t pixel_width;
    std::uint16_t height;
    int depth;
    Bytes trailing;  // bytes behind the image block, converted as pixels
};

const ModeCase mode_cases[] = {
    {"mode0_4bit", 0, 64, 64, 4, {}},
    {"mode1_8bit_two_bytes_behind", 1, 320, 12, 8, {0x01, 0xFF}},
    {"mode2_16bit_an_odd_byte_behind", 2, 33, 7, 15, {0x1F}},
    {"mode3_24bit", 3, 40, 6, 24, {}},
    // W = 15: 30-byte rows of ten pixels.
    {"mode3_24bit_odd_word_width_seven_behind", 3, 10, 4, 24, {1, 2, 3, 4, 5, 6, 7}},
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Modes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Modes, ConvertsEndToEnd)
{
    const ModeCase& c = GetParam();
    ScratchDir dir;
    const TimImage image = tim_pattern(c.mode, c.pixel_width, c.height);
    Bytes file = tim_bytes(image);
    file.insert(file.end(), c.trailing.begin(), c.trailing.end());
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), file));

    const RunResult r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", c.depth, c.mode, c.pixel_width, c.height) +
                         line_converting("PIC.TIM", "PIC.TIF") + line_done());
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image, c.trailing));
    EXPECT_EQ(read_file(dir.file("PIC.TIM")), file);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

INSTANTIATE_TEST_SUITE_P(Table, Modes, ::testing::ValuesIn(mode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, InformationLineAsDocumented)
{
    ScratchDir dir;
    TimImage image = tim_pattern(0, 64, 64);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    const RunResult r = run_timtotiff(dir, {"PIC.TIM"});
    // 画像情報 [PIC.TIM] [4bitColor(Mode=0)] [X=64] [Y=64]
    EXPECT_NE(r.out.find(console_lines("\x89\xE6\x91\x9C\x8F\xEE\x95\xF1 [PIC.TIM] [4bitColor(Mode=0)] [X=64] [Y=64]\n")),
              std::string::npos);
}

TEST(Cli, LargeSizesShowAsSigned16Bit)
{
    ScratchDir dir;
    TimImage image;
    image.flags = 0;
    image.clut = {0x7FFF};
    image.stored_width = 8192;  // 32768 pixels
    image.height = 65535;
    image.pixels = {0x00, 0x11};
    ASSERT_TRUE(write_file(dir.file("BIG.TIM"), tim_bytes(image)));
    const RunResult r = run_timtotiff(dir, {"big"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(line_info("BIG.TIM", 4, 0, -32768, -1)), std::string::npos);
    // The header still holds the unsigned values.
    EXPECT_EQ(read_file(dir.file("BIG.TIF")), expected_tiff(image));
}

TEST(Cli, WideRgbRowsKeepTheirPixels)
{
    // From W = 0x8000 on the header's 16-bit pixel width wraps (to 0 and 1
    // here), but each row still holds 21845 or 21846 whole pixels.
    for (std::uint16_t w : {0x8000, 0x8002}) {
        ScratchDir dir;
        TimImage image;
        image.flags = 3;
        image.stored_width = w;
        image.height = 2;
        image.pixels = random_bytes(4u * w, w);
        ASSERT_TRUE(write_file(dir.file("WIDE.TIM"), tim_bytes(image)));
        const RunResult r = run_timtotiff(dir, {"wide"});
        EXPECT_EQ(r.status, 0);
        const Bytes out = read_file(dir.file("WIDE.TIF"));
        EXPECT_EQ(out, expected_tiff(image)) << w;
        const std::size_t row_pixels = 2u * w / 3;
        ASSERT_EQ(out.size(), tiff_layout::header24_size + 2 * 3 * row_pixels) << w;
        // The second row starts with the second TIM row's first byte.
        EXPECT_EQ(out[tiff_layout::header24_size + 3 * row_pixels], image.pixels[2u * w]) << w;
    }
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

const UsageCase usage_cases[] = {
    {"no_argument", {}},
    {"two_arguments", {"a", "b"}},
    {"dash_h", {"-h"}},
    {"question_mark", {"?x"}},
    {"dash_alone", {"-"}},
    {"dash_then_slash", {"-/x"}},
#ifdef _WIN32
    // "/" begins a switch there.
    {"slash_h", {"/h"}},
    {"slash_x", {"/x"}},
    {"slash_path", {"/abs/path/pic.tim"}},
#endif
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, PrintsUsageAndTouchesNothing)
{
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("A.TIM"), tim_bytes(tim_pattern(1, 4, 4))));
    const RunResult r = run_timtotiff(dir, GetParam().args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, console_start() + console_usage("timtotiff"));
    EXPECT_EQ(dir.entries(), (Names{"A.TIM"}));
}

INSTANTIATE_TEST_SUITE_P(Table, Usage, ::testing::ValuesIn(usage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, EmptyProgramPathGivesAnEmptyNameInUsage)
{
    ScratchDir dir;
    const RunResult r = run_program(timtotiff_exe(), {""}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, console_start() + console_usage(""));
}

TEST(Cli, UsageNamesTheProgramByItsStem)
{
    // A copy of the program under another name: its stem ends at the last
    // dot. On Windows the name is taken in UTF-16 and shown, into the pipe,
    // in the ANSI code page (932 here), a character it lacks as "?": "¥" is
    // neither a separator nor the "\\" a best fit would make of it.
    ScratchDir dir;
#ifdef _WIN32
    const std::pair<std::string, std::string> names[] = {
        {"tim.v2.exe", "tim.v2"},
        {"ソフト.exe", "\x83\x5C\x83\x74\x83\x67"},
        {"tim¥v.exe", "tim?v"},
        {"한.exe", "?"},
    };
#else
    // ':' and '\\' are bytes of a name here.
    const std::pair<std::string, std::string> names[] = {
        {"tim.v2.run", "tim.v2"}, {"timtotiff", "timtotiff"}, {"bin\\tim:2.run", "bin\\tim:2"}};
#endif
    for (const auto& n : names) {
        const std::string copy = dir.file(n.first);
#ifdef _WIN32
        ASSERT_TRUE(CopyFileW(wide(timtotiff_exe()).c_str(), wide(copy).c_str(), TRUE)) << n.first;
#else
        ASSERT_TRUE(std::filesystem::copy_file(timtotiff_exe(), copy)) << n.first;
#endif
        const RunResult r = run_program(copy, {copy}, dir.path());
        EXPECT_EQ(r.status, 1) << n.first;
        EXPECT_EQ(r.out, console_start() + console_usage(n.second)) << n.first;
    }
}

TEST(Cli, EmptyArgumentLooksForDotTim)
{
    ScratchDir dir;
    RunResult r = run_timtotiff(dir, {""});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_cannot_open(".TIM"));
    ASSERT_TRUE(write_file(dir.file(".TIM"), tim_bytes(tim_pattern(2, 2, 2))));
    r = run_timtotiff(dir, {""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.entries(), (Names{".TIF", ".TIM"}));
}

TEST(Cli, FindsTheFileWhateverItsCase)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("Sub"));
    const TimImage image = tim_pattern(1, 8, 2);
    ASSERT_TRUE(write_file(dir.file("Sub/Pic.tim"), tim_bytes(image)));
    const RunResult r = run_timtotiff(dir, {"sub/pic"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, console_start() + line_info("SUB/PIC.TIM", 8, 1, 8, 2) +
                         line_converting("SUB/PIC.TIM", "PIC.TIF") + line_done());
    // The output goes to the current directory, not beside the source.
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "Sub"}));
}

TEST(Cli, OfSeveralCaseMatchesTakesTheFirstInByteOrder)
{
    ScratchDir dir;
    const TimImage first = tim_pattern(2, 4, 1);
    ASSERT_TRUE(write_file(dir.file("pIC.tim"), tim_bytes(tim_pattern(1, 4, 1))));
    ASSERT_TRUE(write_file(dir.file("Pic.tim"), tim_bytes(first)));
    const RunResult r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(first));
}

// Which file a name reads and which it writes, beside files that a wrong
// reading of the name would take instead.
struct NameRow {
    std::string name;
    Names files;  // each a different image; a trailing '/' makes a folder
    std::string argument;
    std::string input;  // the one of them that must be converted
    std::string in_name;  // as the messages quote it
    std::string out_name;
    // Windows: the names as a pipe gets them, in the ANSI code page, when
    // not as above; the rows that have them are for that code page alone.
    std::string shown_in = "";
    std::string shown_out = "";
    unsigned code_page = 0;
};

void PrintTo(const NameRow& c, std::ostream* os)
{
    *os << c.name;
}

bool make_folder(const std::string& path)
{
#ifdef _WIN32
    return CreateDirectoryW(wide(path).c_str(), nullptr);
#else
    return mkdir(path.c_str(), 0777) == 0;
#endif
}

// Windows drops the dots that end a file name: "NAME." is the file NAME.
#ifdef _WIN32
const std::string name_dot_file = "NAME";
#else
const std::string name_dot_file = "NAME.";
#endif

const NameRow name_rows[] = {
    {"last_dot_ends_the_stem", {"tex.v2.tim", "TEX.TIM"}, "tex.v2.tim", "tex.v2.tim", "TEX.V2.TIM", "TEX.V2.TIF"},
    {"three_dots", {"A.B.C", "A.C"}, "A.B.C", "A.B.C", "A.B.C", "A.B.TIF"},
    {"many_dots", {"file.bin.0003.tim", "FILE.TIM", "FILE.BIN.TIM"}, "file.bin.0003.tim", "file.bin.0003.tim",
     "FILE.BIN.0003.TIM", "FILE.BIN.0003.TIF"},
    {"dotted_folder_and_name", {"sub.d/", "sub.d/shot.01", "sub.d/shot.tim", "sub.d/shot.01.tim"}, "sub.d/shot.01",
     "sub.d/shot.01", "SUB.D/SHOT.01", "SHOT.TIF"},
    {"dot_opens_name_then_two", {".x.y.z", ".x.z"}, ".x.y.z", ".x.y.z", ".X.Y.Z", ".X.Y.TIF"},
    // Names with at most one dot after their first byte, built as always.
    {"plain", {"pic.tim", "pic"}, "pic", "pic.tim", "PIC.TIM", "PIC.TIF"},
    {"dot_at_the_end", {name_dot_file, "NAME.TIM"}, "NAME.", name_dot_file, "NAME.", "NAME.TIF"},
    {"dot_opens_name_then_one", {".x.y", ".x.tim"}, ".x.y", ".x.y", ".X.Y", ".X.TIF"},
    {"dot_opens_name", {".NAME.NAME", ".NAME"}, ".NAME", ".NAME.NAME", ".NAME.NAME", ".NAME.TIF"},
    {"dotted_folder", {"dir.x/", "dir.x/pic.tim", "dir.tim"}, "dir.x/pic", "dir.x/pic.tim", "DIR.X/PIC.TIM",
     "PIC.TIF"},
#ifdef _WIN32
    // Names are UTF-8 inside, from the UTF-16 argument, and shown into a
    // pipe in the ANSI code page: for every name code page 932 holds, the
    // Shift JIS bytes. No byte of a character is a separator, and none is
    // upper-cased.
    {"hyou_tim", {"表.tim"}, "表.tim", "表.tim", "表.TIM", "表.TIF", "\x95\x5C.TIM", "\x95\x5C.TIF", 932},
    {"hyou", {"表.tim"}, "表", "表.tim", "表.TIM", "表.TIF", "\x95\x5C.TIM", "\x95\x5C.TIF", 932},
    {"gazou_hyou_tim", {"画像/", "画像/表.tim", "画像.tim"}, "画像\\表.tim", "画像/表.tim", "画像\\表.TIM", "表.TIF",
     "\x89\xE6\x91\x9C\\\x95\x5C.TIM", "\x95\x5C.TIF", 932},
    // ソフト.tim beside ソサエ.tim, what upper-casing its Shift JIS second
    // bytes would give.
    {"sofuto_tim", {"ソフト.tim", "ソサエ.tim"}, "ソフト.tim", "ソフト.tim", "ソフト.TIM", "ソフト.TIF",
     "\x83\x5C\x83\x74\x83\x67.TIM", "\x83\x5C\x83\x74\x83\x67.TIF", 932},
    // ハ.tim beside ク.tim, the same in Shift JIS.
    {"ha_beside_ku", {"ハ.tim", "ク.tim"}, "ハ.tim", "ハ.tim", "ハ.TIM", "ハ.TIF", "\x83\x6E.TIM", "\x83\x6E.TIF", 932},
    // ソCON.tim is no device.
    {"so_con", {"ソCON.tim"}, "ソCON", "ソCON.tim", "ソCON.TIM", "ソCON.TIF", "\x83\x5C" "CON.TIM", "\x83\x5C" "CON.TIF",
     932},
    {"so_pic", {"ソpic.tim", "pic.tim"}, "ソpic", "ソpic.tim", "ソPIC.TIM", "ソPIC.TIF", "\x83\x5CPIC.TIM",
     "\x83\x5CPIC.TIF", 932},
    {"fullwidth_b", {"Ｂ.tim"}, "Ｂ.tim", "Ｂ.tim", "Ｂ.TIM", "Ｂ.TIF", "\x82\x61.TIM", "\x82\x61.TIF", 932},
    // Characters code page 932 lacks: each is itself, never a look-alike
    // ("¥" is no "\\", "é" no "e"), and shows as "?" in the pipe.
    {"yen_sign", {"a¥b.tim", "a/", "a/B.TIM"}, "a¥b.tim", "a¥b.tim", "A¥B.TIM", "A¥B.TIF", "A?B.TIM", "A?B.TIF", 932},
    {"e_acute", {"café.tim", "cafe.tim"}, "café.tim", "café.tim", "CAFé.TIM", "CAFé.TIF", "CAF?.TIM", "CAF?.TIF", 932},
    {"hangul", {"한.tim"}, "한", "한.tim", "한.TIM", "한.TIF", "?.TIM", "?.TIF", 932},
    {"astral", {"😀.tim", "\xEF\xBF\xBD.tim"}, "😀", "😀.tim", "😀.TIM", "😀.TIF", "?.TIM", "?.TIF", 932},
    // Code page 936: 侢 (0x81 0xFE there) is a character like any other,
    // and "\\" after it separates.
    {"gbk_folder", {"侢/", "侢/PIC.TIM", "侢.tim"}, "侢\\pic", "侢/PIC.TIM", "侢\\PIC.TIM", "PIC.TIF",
     "\x81\xFE\\PIC.TIM", "PIC.TIF", 936},
#else
    // The bytes one by one: each is itself, as in every UTF-8 name.
    {"utf8_name", {"\xE8\xA1\xA8.tim"}, "\xE8\xA1\xA8", "\xE8\xA1\xA8.tim", "\xE8\xA1\xA8.TIM", "\xE8\xA1\xA8.TIF"},  // 表
    {"latin1_bytes", {"\xE9t\xE9.tim"}, "\xE9t\xE9", "\xE9t\xE9.tim", "\xE9T\xE9.TIM", "\xE9T\xE9.TIF"},
    {"backslash_byte", {"\x83\x5Cpic.tim", "pic.tim"}, "\x83\x5Cpic", "\x83\x5Cpic.tim", "\x83\x5CPIC.TIM",
     "\x83\x5CPIC.TIF"},
    {"lower_byte_after_high", {"\x82\x61.tim"}, "\x82\x61", "\x82\x61.tim", "\x82\x41.TIM", "\x82\x41.TIF"},
    // ':' and '\\' are bytes of a name like any other: no part of it is
    // dropped, so two such names never write one output.
    {"colon_first", {":PIC.TIM", "PIC.TIM"}, ":pic", ":PIC.TIM", ":PIC.TIM", ":PIC.TIF"},
    {"colon_inside", {"cam:x.tim", "x.tim", "cam/"}, "cam:x.tim", "cam:x.tim", "CAM:X.TIM", "CAM:X.TIF"},
    {"backslash_inside", {"b\\x.tim", "x.tim", "b/"}, "b\\x.tim", "b\\x.tim", "B\\X.TIM", "B\\X.TIF"},
#endif
};

// Only a folder's own name stands in the scratch directory.
std::string top_level(const std::string& file)
{
    return file.substr(0, file.find('/'));
}

class NameRows : public ::testing::TestWithParam<NameRow> {};

TEST_P(NameRows, ReadTheFileNamedAndWriteItsStem)
{
    const NameRow& c = GetParam();
#ifdef _WIN32
    if (c.code_page != 0 && GetACP() != c.code_page)
        GTEST_SKIP() << "the row's names show as code page " << c.code_page << " has them; the ANSI code page is "
                     << GetACP() << " here";
#endif
    ScratchDir dir;
    std::uint16_t width = 2;
    std::vector<Bytes> contents;
    Bytes wanted_file;
    Names want_entries{c.out_name};
    for (const std::string& f : c.files) {
        contents.emplace_back();
        want_entries.push_back(top_level(f));
        if (f.back() == '/') {
            ASSERT_TRUE(make_folder(dir.file(f))) << f;
            continue;
        }
        contents.back() = tim_bytes(tim_pattern(2, width++, 1));
        ASSERT_TRUE(write_file(dir.file(f), contents.back())) << f;
        if (f == c.input)
            wanted_file = contents.back();
    }
    ASSERT_FALSE(wanted_file.empty());
    std::sort(want_entries.begin(), want_entries.end());
    want_entries.erase(std::unique(want_entries.begin(), want_entries.end()), want_entries.end());

    const RunResult r = run_timtotiff(dir, {c.argument});
    EXPECT_EQ(r.status, 0);
    const std::uint16_t input_width = reference_headers(wanted_file.data(), wanted_file.size()).stored_width;
    const std::string& in_shown = c.shown_in.empty() ? c.in_name : c.shown_in;
    const std::string& out_shown = c.shown_out.empty() ? c.out_name : c.shown_out;
    EXPECT_EQ(r.out, console_start() + line_info(in_shown, 15, 2, input_width, 1) +
                         line_converting(in_shown, out_shown) + line_done());
    EXPECT_EQ(read_file(dir.file(c.out_name)), expected_tiff_of_file(wanted_file));
    // Nothing else was written, and nothing changed.
    EXPECT_EQ(dir.entries(), want_entries);
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        if (c.files[i].back() != '/') {
            EXPECT_EQ(read_file(dir.file(c.files[i])), contents[i]) << c.files[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NameRows, ::testing::ValuesIn(name_rows),
                         [](const auto& info) { return info.param.name; });

// Names that differ before their last dot, or in a character's second
// byte, are different outputs: neither run replaces what the other wrote.
void two_names_two_outputs(const std::string& first, const std::string& second, const std::string& first_out,
                           const std::string& second_out)
{
    ScratchDir dir;
    const TimImage one = tim_pattern(1, 4, 2);
    const TimImage two = tim_pattern(2, 3, 2);
    ASSERT_TRUE(write_file(dir.file(first), tim_bytes(one)));
    ASSERT_TRUE(write_file(dir.file(second), tim_bytes(two)));
    EXPECT_EQ(run_timtotiff(dir, {first}).status, 0);
    EXPECT_EQ(run_timtotiff(dir, {second}).status, 0);
    EXPECT_EQ(read_file(dir.file(first_out)), expected_tiff(one));
    EXPECT_EQ(read_file(dir.file(second_out)), expected_tiff(two));
    Names want{first, second, first_out, second_out};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dir.entries(), want);
}

TEST(Cli, VersionsOfANameGiveOutputsOfTheirOwn)
{
    two_names_two_outputs("tex.v1.tim", "tex.v2.tim", "TEX.V1.TIF", "TEX.V2.TIF");
#ifdef _WIN32
    // 表 and 予, both with a Shift JIS second byte 0x5C.
    two_names_two_outputs("表.tim", "予.tim", "表.TIF", "予.TIF");
    // é and e, which the ANSI code page's best fit would make one.
    two_names_two_outputs("é.tim", "e.tim", "é.TIF", "E.TIF");
#endif
}

std::string ascii_upper(std::string s)
{
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

TEST(Cli, AnAbsolutePathIsReadAndTheOutputComesHere)
{
    // POSIX: "/..."; Windows: "C:\...". The messages quote the whole path,
    // upper-cased.
    ScratchDir dir;
    ASSERT_TRUE(make_folder(dir.file("work")));
    ASSERT_TRUE(make_folder(dir.file("other")));
    const TimImage image = tim_pattern(1, 4, 2);
    ASSERT_TRUE(write_file(dir.file("other/pic.tim"), tim_bytes(image)));
    ASSERT_TRUE(write_file(dir.file("work/PIC.TIM"), tim_bytes(tim_pattern(2, 2, 2))));  // never read
    std::vector<std::string> arguments{dir.file("other/pic.tim")};
#ifndef _WIN32
    // A spelling that only the case-blind search finds, from "/" on.
    ASSERT_TRUE(make_folder(dir.file("Other2")));
    ASSERT_TRUE(write_file(dir.file("Other2/Pic.Tim"), tim_bytes(image)));
    arguments.push_back(dir.file("other2/pic.tim"));
#endif
    for (const std::string& argument : arguments) {
        ASSERT_TRUE(argument[0] == '/' || argument[1] == ':') << argument;
        const std::string in_name = ascii_upper(argument);
        const RunResult r = run_program(timtotiff_exe(), timtotiff_argv({argument}), dir.file("work"));
        EXPECT_EQ(r.status, 0) << argument;
        EXPECT_EQ(r.out, console_start() + line_info(in_name, 8, 1, 4, 2) + line_converting(in_name, "PIC.TIF") +
                             line_done());
        EXPECT_EQ(read_file(dir.file("work/PIC.TIF")), expected_tiff(image)) << argument;
        ASSERT_TRUE(std::filesystem::remove(dir.file("work/PIC.TIF")));
    }
}

TEST(Cli, ASlashBeginsAPathOnPosix)
{
#ifdef _WIN32
    GTEST_SKIP() << "\"/\" begins a switch there; the Usage rows show it";
#else
    // Nothing of these names exists: each is looked for, not taken as a
    // switch.
    ScratchDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/.TIM"}, {"//x", "//X.TIM"}, {"/-x", "/-X.TIM"}, {"/?", "/?.TIM"}, {"/h", "/H.TIM"},
    };
    for (const auto& c : cases) {
        const RunResult r = run_timtotiff(dir, {c.first});
        EXPECT_EQ(r.status, 2) << c.first;
        EXPECT_EQ(r.out, console_start() + line_cannot_open(c.second)) << c.first;
    }
    EXPECT_TRUE(dir.entries().empty());
#endif
}

TEST(Cli, LongNamesWork)
{
    // 251 bytes of stem: both names are 255 bytes long, the longest a file
    // name may be here.
    for (std::size_t length : {240, 251}) {
        ScratchDir dir;
        const std::string stem(length, 'L');
        ASSERT_TRUE(write_file(dir.file(stem + ".TIM"), tim_bytes(tim_pattern(1, 2, 1))));
        const RunResult r = run_timtotiff(dir, {std::string(length, 'l')});
        EXPECT_EQ(r.status, 0) << length;
        EXPECT_EQ(dir.entries(), (Names{stem + ".TIF", stem + ".TIM"})) << length;
    }
}

// Output side.

TEST(OutputSafety, ADirectoryThatRefusesNewFiles)
{
#ifdef _WIN32
    GTEST_SKIP() << "a folder's permission bits do not keep new files out on Windows";
#else
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("ro"));
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(2, 4, 4))));
    std::filesystem::permissions(dir.file("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const RunResult r = run_program(timtotiff_exe(), {timtotiff_exe(), "../pic"}, dir.file("ro"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(line_cannot_create("PIC.TIF")), std::string::npos);
#endif
}

TEST(OutputSafety, TheInputIsNeverTheOutput)
{
    ScratchDir dir;
    const Bytes file = tim_bytes(tim_pattern(1, 4, 4));
    ASSERT_TRUE(write_file(dir.file("X.TIF"), file));
    RunResult r = run_timtotiff(dir, {"x.tif"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info("X.TIF", 8, 1, 4, 4) + line_converting("X.TIF", "X.TIF") +
                         line_cannot_create("X.TIF"));
    EXPECT_EQ(read_file(dir.file("X.TIF")), file);
    EXPECT_EQ(dir.entries(), (Names{"X.TIF"}));

    // The same file under two names.
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), file));
    std::filesystem::create_hard_link(dir.file("PIC.TIM"), dir.file("PIC.TIF"));
    r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(dir.file("PIC.TIM")), file);
}

}  // namespace
