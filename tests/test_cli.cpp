// The built program end to end: console bytes, exit status, the files it
// leaves behind.
#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "cli_support.h"

namespace {

using Names = std::vector<std::string>;

struct ModeCase {
    int mode;
    std::uint16_t pixel_width;
    std::uint16_t height;
    int depth;
    Bytes trailing;  // bytes behind the image block, converted as pixels
};

const ModeCase mode_cases[] = {
    {0, 64, 64, 4, {}},
    {1, 320, 12, 8, {0x01, 0xFF}},
    {2, 33, 7, 15, {0x1F}},  // an odd byte at the end
    {3, 40, 6, 24, {}},
    {3, 10, 4, 24, {1, 2, 3, 4, 5, 6, 7}},  // W = 15: 30-byte rows of ten pixels
};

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
                         [](const auto& info) { return "mode" + std::to_string(info.param.mode) + "_" + std::to_string(info.index); });

TEST(Cli, InformationLineAsDocumented)
{
    ScratchDir dir;
    TimImage image = tim_pattern(0, 64, 64);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    const RunResult r = run_timtotiff(dir, {"PIC.TIM"});
    EXPECT_NE(r.out.find(console_lines(to_sjis("画像情報 [PIC.TIM] [4bitColor(Mode=0)] [X=64] [Y=64]\n"))), std::string::npos);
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
        ASSERT_EQ(out.size(), tiff_header24_size + 2 * 3 * row_pixels) << w;
        // The second row starts with the second TIM row's first byte.
        EXPECT_EQ(out[tiff_header24_size + 3 * row_pixels], image.pixels[2u * w]) << w;
    }
}

struct UsageCase {
    std::vector<std::string> args;
};

const UsageCase usage_cases[] = {
    {{}}, {{"a", "b"}}, {{"-h"}}, {{"/h"}}, {{"?x"}}, {{"/abs/path/pic.tim"}}, {{"-"}},
};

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
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Cli, EmptyProgramPathGivesAnEmptyNameInUsage)
{
    ScratchDir dir;
    const RunResult r = run_program(timtotiff_exe(), {""}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, console_start() + console_usage(""));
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

struct HighByteName {
    std::string file, argument, in_name, out_name;
};

void converts_under_its_own_name(const HighByteName& c)
{
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 3, 3);
    ASSERT_TRUE(write_file(dir.file(c.file), tim_bytes(image)));
    const RunResult r = run_timtotiff(dir, {c.argument});
    EXPECT_EQ(r.status, 0) << c.argument;
    EXPECT_EQ(r.out, console_start() + line_info(c.in_name, 15, 2, 3, 3) + line_converting(c.in_name, c.out_name) +
                         line_done());
    EXPECT_EQ(read_file(dir.file(c.out_name)), expected_tiff(image));
}

TEST(Cli, NamesWithHighBytes)
{
    // 0x83 0x5C is one double-byte character whose second byte is read as a
    // separator; 0x82 0x61 has a second byte that upper-casing changes.
    converts_under_its_own_name({"\x83\x5Cpic.tim", "\x83\x5Cpic", "\x83\x5CPIC.TIM", "PIC.TIF"});
    converts_under_its_own_name({"\x82\x61.tim", "\x82\x61", "\x82\x41.TIM", "\x82\x41.TIF"});
}

TEST(Cli, NamesThatAreOnlyBytes)
{
#ifdef _WIN32
    GTEST_SKIP() << "names there are text of the ANSI code page, and these bytes are none in code page 932";
#endif
    converts_under_its_own_name({"\xE9t\xE9.tim", "\xE9t\xE9", "\xE9T\xE9.TIM", "\xE9T\xE9.TIF"});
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
