#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli.h"
#include "files.h"

namespace {

// Names as POSIX takes them: every byte by itself.
bool no_lead_bytes(unsigned char)
{
    return false;
}

// The lead bytes of code page 932, as a Japanese Windows reports them.
bool shift_jis_lead(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

struct NameCase {
    const char* argument;
    const char* directory;
    const char* stem;
    const char* extension;
    const char* in_name;
    const char* out_name;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << '"' << c.argument << '"';
}

void expect_pieces(const NameCase& c, LeadByteRule lead)
{
    EXPECT_EQ(path_directory(c.argument, lead), c.directory);
    EXPECT_EQ(path_stem(c.argument, lead), c.stem);
    EXPECT_EQ(path_extension(c.argument, lead), c.extension);
    EXPECT_EQ(path_file_name(c.argument, lead), std::string(c.argument).substr(std::string(c.directory).size()));
    EXPECT_EQ(build_in_name(c.argument, lead), c.in_name);
    EXPECT_EQ(build_out_name(c.argument, lead), c.out_name);
}

// ASCII names: the same on every platform, whatever the lead bytes.
const NameCase name_cases[] = {
    {"pic", "", "pic", "", "PIC.TIM", "PIC.TIF"},
    {"Pic.Tim", "", "Pic", ".Tim", "PIC.TIM", "PIC.TIF"},
    {"..\\img\\pic.x", "..\\img\\", "pic", ".x", "..\\IMG\\PIC.X", "PIC.TIF"},
    {"C:pic", "C:", "pic", "", "C:PIC.TIM", "PIC.TIF"},
    {":pic", ":", "pic", "", ":PIC.TIM", "PIC.TIF"},
    {"a/b\\c:d.e", "a/b\\c:", "d", ".e", "A/B\\C:D.E", "D.TIF"},
    {"dir.x\\pic", "dir.x\\", "pic", "", "DIR.X\\PIC.TIM", "PIC.TIF"},
    {"dir.x/pic", "dir.x/", "pic", "", "DIR.X/PIC.TIM", "PIC.TIF"},
    {"NAME.", "", "NAME", ".", "NAME.", "NAME.TIF"},
    {".NAME", "", ".NAME", ".NAME", ".NAME.NAME", ".NAME.TIF"},
    {"dir/.NAME", "dir/", ".NAME", ".NAME", "DIR/.NAME.NAME", ".NAME.TIF"},
    {"dir/", "dir/", "", "", "DIR/.TIM", ".TIF"},
    {"C:", "C:", "", "", "C:.TIM", ".TIF"},
    {"", "", "", "", ".TIM", ".TIF"},
    // Every dot but the last belongs to the stem.
    {"A.B.C", "", "A.B", ".C", "A.B.C", "A.B.TIF"},
    {"tex.v2.tim", "", "tex.v2", ".tim", "TEX.V2.TIM", "TEX.V2.TIF"},
    {"file.bin.0003.tim", "", "file.bin.0003", ".tim", "FILE.BIN.0003.TIM", "FILE.BIN.0003.TIF"},
    {"sub.d/shot.01", "sub.d/", "shot", ".01", "SUB.D/SHOT.01", "SHOT.TIF"},
    {"a..b", "", "a.", ".b", "A..B", "A..TIF"},
    {"pic.tim.", "", "pic.tim", ".", "PIC.TIM.", "PIC.TIM.TIF"},
    // A dot that opens the name does not end the stem; a later one does.
    {".x.y", "", ".x", ".y", ".X.Y", ".X.TIF"},
    {"a/.x.y", "a/", ".x", ".y", "A/.X.Y", ".X.TIF"},
    {".x.y.z", "", ".x.y", ".z", ".X.Y.Z", ".X.Y.TIF"},
    {"..", "", ".", ".", "..", "..TIF"},
    {"...", "", "..", ".", "...", "...TIF"},
    // Absolute paths (POSIX reads them; Windows takes "/" as a switch first).
    {"/", "/", "", "", "/.TIM", ".TIF"},
    {"//x", "//", "x", "", "//X.TIM", "X.TIF"},
    {"/-x", "/", "-x", "", "/-X.TIM", "-X.TIF"},
    {"/data/tex/pic.tim", "/data/tex/", "pic", ".tim", "/DATA/TEX/PIC.TIM", "PIC.TIF"},
};

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, SplitAndBuild)
{
    expect_pieces(GetParam(), no_lead_bytes);
}

TEST_P(Names, SplitAndBuildAlikeWithLeadBytes)
{
    expect_pieces(GetParam(), shift_jis_lead);
}

INSTANTIATE_TEST_SUITE_P(Table, Names, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Names with bytes above 0x7F, taken apart with Shift JIS lead bytes (as on
// a Japanese Windows) and byte by byte (as on POSIX).
struct DoubleByteCase {
    NameCase double_byte;
    NameCase bytes;
};

void PrintTo(const DoubleByteCase& c, std::ostream* os)
{
    PrintTo(c.double_byte, os);
}

const DoubleByteCase double_byte_cases[] = {
    // 表.tim: a second byte 0x5C. Byte by byte, the name after it is the
    // extension alone, and gets another.
    {{"\x95\x5C.tim", "", "\x95\x5C", ".tim", "\x95\x5C.TIM", "\x95\x5C.TIF"},
     {"\x95\x5C.tim", "\x95\x5C", ".tim", ".tim", "\x95\x5C.TIM.TIM", ".TIM.TIF"}},
    // 表
    {{"\x95\x5C", "", "\x95\x5C", "", "\x95\x5C.TIM", "\x95\x5C.TIF"},
     {"\x95\x5C", "\x95\x5C", "", "", "\x95\x5C.TIM", ".TIF"}},
    // 画像\表.tim
    {{"\x89\xE6\x91\x9C\\\x95\x5C.tim", "\x89\xE6\x91\x9C\\", "\x95\x5C", ".tim", "\x89\xE6\x91\x9C\\\x95\x5C.TIM",
      "\x95\x5C.TIF"},
     {"\x89\xE6\x91\x9C\\\x95\x5C.tim", "\x89\xE6\x91\x9C\\\x95\x5C", ".tim", ".tim",
      "\x89\xE6\x91\x9C\\\x95\x5C.TIM.TIM", ".TIM.TIF"}},
    // ソフト.tim: 0x5C, then second bytes that upper-casing would change
    // (into ソサエ).
    {{"\x83\x5C\x83\x74\x83\x67.tim", "", "\x83\x5C\x83\x74\x83\x67", ".tim", "\x83\x5C\x83\x74\x83\x67.TIM",
      "\x83\x5C\x83\x74\x83\x67.TIF"},
     {"\x83\x5C\x83\x74\x83\x67.tim", "\x83\x5C", "\x83\x74\x83\x67", ".tim", "\x83\x5C\x83\x54\x83\x47.TIM",
      "\x83\x54\x83\x47.TIF"}},
    // ハ.tim, which upper-casing would turn into ク.TIM.
    {{"\x83\x6E.tim", "", "\x83\x6E", ".tim", "\x83\x6E.TIM", "\x83\x6E.TIF"},
     {"\x83\x6E.tim", "", "\x83\x6E", ".tim", "\x83\x4E.TIM", "\x83\x4E.TIF"}},
    // ソCON.tim
    {{"\x83\x5C" "CON.tim", "", "\x83\x5C" "CON", ".tim", "\x83\x5C" "CON.TIM", "\x83\x5C" "CON.TIF"},
     {"\x83\x5C" "CON.tim", "\x83\x5C", "CON", ".tim", "\x83\x5C" "CON.TIM", "CON.TIF"}},
    // Characters pair from the start: 表 then 0x95 0x5C is 表 表, but 0x95
    // 0x95 is one character and the 0x5C after it a separator.
    {{"\x95\x95\x5Cx", "\x95\x95\\", "x", "", "\x95\x95\\X.TIM", "X.TIF"},
     {"\x95\x95\x5Cx", "\x95\x95\\", "x", "", "\x95\x95\\X.TIM", "X.TIF"}},
    {{"\x95\x95\x95\x5Cx", "", "\x95\x95\x95\x5Cx", "", "\x95\x95\x95\x5CX.TIM", "\x95\x95\x95\x5CX.TIF"},
     {"\x95\x95\x95\x5Cx", "\x95\x95\x95\\", "x", "", "\x95\x95\x95\\X.TIM", "X.TIF"}},
    // A lead byte before a byte that cannot follow it is a byte like any
    // other: "/", ":", "." and the end stay what they are.
    {{"\x95/x", "\x95/", "x", "", "\x95/X.TIM", "X.TIF"}, {"\x95/x", "\x95/", "x", "", "\x95/X.TIM", "X.TIF"}},
    {{"\x95:x", "\x95:", "x", "", "\x95:X.TIM", "X.TIF"}, {"\x95:x", "\x95:", "x", "", "\x95:X.TIM", "X.TIF"}},
    {{"x\x95.y", "", "x\x95", ".y", "X\x95.Y", "X\x95.TIF"}, {"x\x95.y", "", "x\x95", ".y", "X\x95.Y", "X\x95.TIF"}},
    {{"a\x95", "", "a\x95", "", "A\x95.TIM", "A\x95.TIF"}, {"a\x95", "", "a\x95", "", "A\x95.TIM", "A\x95.TIF"}},
    {{"\x95\x7F" "a", "", "\x95\x7F" "a", "", "\x95\x7F" "A.TIM", "\x95\x7F" "A.TIF"},
     {"\x95\x7F" "a", "", "\x95\x7F" "a", "", "\x95\x7F" "A.TIM", "\x95\x7F" "A.TIF"}},
    // A folder of double-byte characters in a POSIX-style path.
    {{"\x89\xE6\x91\x9C/\x83\x6E.x.tim", "\x89\xE6\x91\x9C/", "\x83\x6E.x", ".tim", "\x89\xE6\x91\x9C/\x83\x6E.X.TIM",
      "\x83\x6E.X.TIF"},
     {"\x89\xE6\x91\x9C/\x83\x6E.x.tim", "\x89\xE6\x91\x9C/", "\x83\x6E.x", ".tim", "\x89\xE6\x91\x9C/\x83\x4E.X.TIM",
      "\x83\x4E.X.TIF"}},
};

class DoubleByteNames : public ::testing::TestWithParam<DoubleByteCase> {};

TEST_P(DoubleByteNames, WithLeadBytes)
{
    expect_pieces(GetParam().double_byte, shift_jis_lead);
}

TEST_P(DoubleByteNames, ByteByByte)
{
    expect_pieces(GetParam().bytes, no_lead_bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, DoubleByteNames, ::testing::ValuesIn(double_byte_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Names, ProgramStemKeepsItsCase)
{
    EXPECT_EQ(path_stem("C:\\BIN\\CONV.EXE", no_lead_bytes), "CONV");
    EXPECT_EQ(path_stem("./build/timtotiff", no_lead_bytes), "timtotiff");
    EXPECT_EQ(path_stem("/opt/tools/timtotiff.v2.exe", no_lead_bytes), "timtotiff.v2");
    EXPECT_EQ(path_stem("C:\\\x83\x5C\x83\x74\x83\x67\\tim.exe", shift_jis_lead), "tim");  // ソフト\tim.exe
    EXPECT_EQ(path_stem("", no_lead_bytes), "");
}

TEST(Names, UpperCaseTouchesOnlyAsciiLowerLetters)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string up = upper_ascii(all, no_lead_bytes);
    for (int b = 1; b < 256; ++b) {
        const int want = (b >= 'a' && b <= 'z') ? b - 0x20 : b;
        EXPECT_EQ(static_cast<unsigned char>(up[b - 1]), want) << "byte " << b;
    }
}

TEST(Names, ASecondByteIsOneOfShiftJisTrailBytes)
{
    // Under a rule by which every byte leads (none does in real life, but it
    // shows the pairing), "x" + b + "a" pairs "x" with b when b can follow
    // a lead byte, and the "a" stands alone and is upper-cased; otherwise b
    // pairs with the "a", which stays.
    const LeadByteRule every_byte = [](unsigned char) { return true; };
    for (int b = 1; b < 256; ++b) {
        const bool trail = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
        const std::string name = std::string("x") + static_cast<char>(b) + "a";
        EXPECT_EQ(upper_ascii(name, every_byte).back(), trail ? 'A' : 'a') << "byte " << b;
    }
}

TEST(Names, LeadBytesAreThePlatformsOwn)
{
    // POSIX: none. Windows: the ANSI code page's, 932 in the locale the
    // tests run in.
#ifdef _WIN32
    if (GetACP() != 932)
        GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 932";
#endif
    for (int b = 0; b < 256; ++b) {
#ifdef _WIN32
        const bool want = shift_jis_lead(static_cast<unsigned char>(b));
#else
        const bool want = false;
#endif
        EXPECT_EQ(files_lead_byte(static_cast<unsigned char>(b)), want) << "byte " << b;
    }
}

TEST(Names, LongNamesAreNotCut)
{
    const std::string stem(300, 'q');
    EXPECT_EQ(build_in_name(stem, no_lead_bytes), std::string(300, 'Q') + ".TIM");
    EXPECT_EQ(build_out_name("d/" + stem + ".x", no_lead_bytes), std::string(300, 'Q') + ".TIF");
}

TEST(TemporaryNames, BesideTheOutputWhileTheNameFits)
{
    // 255 bytes is the longest name: NAME.TIF.part fits up to a 246-byte
    // stem, NAME.TIF.part1 up to 245 bytes.
    const std::string fits(246, 'S');
    const std::string too_long(247, 'S');
    EXPECT_EQ(temporary_output_name(fits + ".TIF", 0), fits + ".TIF.part");
    EXPECT_EQ(temporary_output_name(too_long + ".TIF", 0), "TIMTOTIFF.part");
    EXPECT_EQ(temporary_output_name(fits.substr(1) + ".TIF", 1), fits.substr(1) + ".TIF.part1");
    EXPECT_EQ(temporary_output_name(fits + ".TIF", 1), "TIMTOTIFF.part1");
    EXPECT_EQ(temporary_output_name("PIC.TIF", 12), "PIC.TIF.part12");
    EXPECT_EQ(temporary_output_name(std::string(251, 'S') + ".TIF", 3), "TIMTOTIFF.part3");
}

}  // namespace
