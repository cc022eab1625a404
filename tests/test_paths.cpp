#include <gtest/gtest.h>

#include "cli.h"

namespace {

struct NameCase {
    const char* argument;
    const char* directory;
    const char* stem;
    const char* extension;
    const char* in_name;
    const char* out_name;
};

const NameCase name_cases[] = {
    {"pic", "", "pic", "", "PIC.TIM", "PIC.TIF"},
    {"Pic.Tim", "", "Pic", ".Tim", "PIC.TIM", "PIC.TIF"},
    {"..\\img\\pic.x", "..\\img\\", "pic", ".x", "..\\IMG\\PIC.X", "PIC.TIF"},
    {"C:pic", "C:", "pic", "", "C:PIC.TIM", "PIC.TIF"},
    {"a/b\\c:d.e", "a/b\\c:", "d", ".e", "A/B\\C:D.E", "D.TIF"},
    {"dir.x\\pic", "dir.x\\", "pic", "", "DIR.X\\PIC.TIM", "PIC.TIF"},
    {"NAME.", "", "NAME", ".", "NAME.", "NAME.TIF"},
    {".NAME", "", ".NAME", ".NAME", ".NAME.NAME", ".NAME.TIF"},
    {"dir/.NAME", "dir/", ".NAME", ".NAME", "DIR/.NAME.NAME", ".NAME.TIF"},
    {"A.B.C", "", "A", ".C", "A.C", "A.TIF"},
    {"dir/", "dir/", "", "", "DIR/.TIM", ".TIF"},
    {"C:", "C:", "", "", "C:.TIM", ".TIF"},
    {"", "", "", "", ".TIM", ".TIF"},
    // A leading dot followed by a further dot: the stem ends at the second.
    {".x.y", "", ".x", ".y", ".X.Y", ".X.TIF"},
    {"a/.x.y", "a/", ".x", ".y", "A/.X.Y", ".X.TIF"},
    {"..", "", ".", ".", "..", "..TIF"},
    // Bytes above 0x7F are left alone; a 0x5C second byte is a separator.
    {"\x83\x5Cpic", "\x83\x5C", "pic", "", "\x83\x5CPIC.TIM", "PIC.TIF"},
    {"\x82\x61x.tim", "", "\x82\x61x", ".tim", "\x82\x41X.TIM", "\x82\x41X.TIF"},
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << '"' << c.argument << '"';
}

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, SplitAndBuild)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(path_directory(c.argument), c.directory);
    EXPECT_EQ(path_stem(c.argument), c.stem);
    EXPECT_EQ(path_extension(c.argument), c.extension);
    EXPECT_EQ(build_in_name(c.argument), c.in_name);
    EXPECT_EQ(build_out_name(c.argument), c.out_name);
}

INSTANTIATE_TEST_SUITE_P(Table, Names, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Names, ProgramStemKeepsItsCase)
{
    EXPECT_EQ(path_stem("C:\\BIN\\CONV.EXE"), "CONV");
    EXPECT_EQ(path_stem("./build/timtotiff"), "timtotiff");
    EXPECT_EQ(path_stem(""), "");
}

TEST(Names, UpperCaseTouchesOnlyAsciiLowerLetters)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string up = upper_ascii(all);
    for (int b = 1; b < 256; ++b) {
        const int want = (b >= 'a' && b <= 'z') ? b - 0x20 : b;
        EXPECT_EQ(static_cast<unsigned char>(up[b - 1]), want) << "byte " << b;
    }
}

TEST(Names, LongNamesAreNotCut)
{
    const std::string stem(300, 'q');
    EXPECT_EQ(build_in_name(stem), std::string(300, 'Q') + ".TIM");
    EXPECT_EQ(build_out_name("d/" + stem + ".x"), std::string(300, 'Q') + ".TIF");
}

}  // namespace
