// Windows rows end to end: replacing an existing output, leftover temporary
// names, names in the ANSI code page through the same-file check, device
// names, and console line ends.
#include <windows.h>

#include <filesystem>

#include "cli_support.h"

namespace {

using Names = std::vector<std::string>;

TEST(PosixOnly, NotBuiltHere)
{
    GTEST_SKIP() << "the suites Output, OutputFifo, OutputLimits, Interrupt, Console, ReadError and Lookup "
                    "test permission bits, symbolic links, FIFOs, signals, resource limits and case-sensitive "
                    "lookup, which are POSIX's; they are built on POSIX only";
}

TEST(Windows, ReconversionReplacesTheEarlierOutput)
{
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), {'o', 'l', 'd'}));
    for (int mode = 0; mode < 4; ++mode) {
        const TimImage image = tim_pattern(mode, 8, 2);
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
        const RunResult r = run_timtotiff(dir, {"pic"});
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image)) << mode;
        EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"})) << mode;
    }
}

TEST(Windows, AReadOnlyFileIsLeftAlone)
{
    // The read-only attribute is what "wb" cannot write there.
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(2, 4, 4))));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), {'o', 'l', 'd'}));
    ASSERT_TRUE(SetFileAttributesA(dir.file("PIC.TIF").c_str(), FILE_ATTRIBUTE_READONLY));
    const RunResult r = run_timtotiff(dir, {"pic"});
    SetFileAttributesA(dir.file("PIC.TIF").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, 4, 4) + line_converting("PIC.TIM", "PIC.TIF") +
                         line_cannot_create("PIC.TIF"));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

TEST(Windows, AHardLinkedOutputIsWrittenThrough)
{
    ScratchDir dir;
    const TimImage image = tim_pattern(1, 4, 4);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_TRUE(write_file(dir.file("OTHER.TIF"), {'o', 'l', 'd'}));
    ASSERT_TRUE(CreateHardLinkA(dir.file("PIC.TIF").c_str(), dir.file("OTHER.TIF").c_str(), nullptr));
    EXPECT_EQ(run_timtotiff(dir, {"pic"}).status, 0);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
    EXPECT_EQ(read_file(dir.file("OTHER.TIF")), expected_tiff(image));
}

TEST(Windows, ALeftoverTemporaryNameIsNeverOpened)
{
    ScratchDir dir;
    const TimImage image = tim_pattern(1, 4, 4);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF.part"), {'k', 'e', 'e', 'p'}));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF.part1"), {'t', 'o', 'o'}));
    EXPECT_EQ(run_timtotiff(dir, {"pic"}).status, 0);
    EXPECT_EQ(read_file(dir.file("PIC.TIF.part")), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(read_file(dir.file("PIC.TIF.part1")), (Bytes{'t', 'o', 'o'}));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
}

TEST(Windows, AnAnsiNameThatIsItsOwnOutputIsLeftAlone)
{
    // 0x8C 0xA2 is one character of code page 932; upper-casing leaves it
    // be, so the input and the output are the same file.
    ScratchDir dir;
    const std::string name = "\x8C\xA2.TIF";
    const Bytes tim = tim_bytes(tim_pattern(2, 4, 4));
    ASSERT_TRUE(write_file(dir.file(name), tim));
    const RunResult r = run_timtotiff(dir, {"\x8C\xA2.tif"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info(name, 15, 2, 4, 4) + line_converting(name, name) +
                         line_cannot_create(name));
    EXPECT_EQ(read_file(dir.file(name)), tim);

    // From another input, the same name is an output like any other.
    const TimImage image = tim_pattern(1, 4, 4);
    ASSERT_TRUE(write_file(dir.file("\x8C\xA2.TIM"), tim_bytes(image)));
    EXPECT_EQ(run_timtotiff(dir, {"\x8C\xA2"}).status, 0);
    EXPECT_EQ(read_file(dir.file(name)), expected_tiff(image));
}

TEST(Windows, DeviceNamesAreNeitherReadNorWritten)
{
    // Each of these opens a device in any folder and with any extension;
    // a file of that name beside it changes nothing.
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    const std::pair<std::string, std::string> cases[] = {
        {"sub/aux", "SUB/AUX.TIM"}, {"sub/nul", "SUB/NUL.TIM"}, {"sub/con.tim", "SUB/CON.TIM"},
        {"sub/prn.x", "SUB/PRN.X"}, {"sub/com1", "SUB/COM1.TIM"}, {"sub/lpt9.tim", "SUB/LPT9.TIM"},
        {"nul", "NUL.TIM"}, {"Aux .tim", "AUX .TIM"},
    };
    for (const auto& c : cases) {
        const RunResult r = run_timtotiff(dir, {c.first});
        EXPECT_EQ(r.status, 2) << c.first;
        EXPECT_EQ(r.out, console_start() + line_cannot_open(c.second)) << c.first;
    }
    EXPECT_EQ(dir.entries(), (Names{"sub"}));
}

TEST(Windows, ConsoleLinesEndWithCrLf)
{
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(0, 8, 1))));
    const RunResult r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(r.status, 0);
    std::size_t lines = 0;
    for (std::size_t i = 0; i < r.out.size(); ++i)
        if (r.out[i] == '\n') {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(r.out[i - 1], '\r') << "line " << lines;
            ++lines;
        }
    EXPECT_EQ(lines, 6u);  // banner, copyright, blank, information, progress, done
}

}  // namespace
