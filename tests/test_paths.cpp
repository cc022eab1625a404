#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

std::string str(Piece p)
{
    return std::string(p.data, p.size);
}

std::string str(const Name& name)
{
    return std::string(name.text, name.size);
}

// The names as the program builds them; "(too long)" for one that does not fit.
std::string in_name_of(const std::string& argument, LeadByteRule lead)
{
    Name name;
    return build_in_name(&name, argument.c_str(), lead) ? str(name) : "(too long)";
}

std::string out_name_of(const std::string& argument, LeadByteRule lead)
{
    Name name;
    return build_out_name(&name, argument.c_str(), lead) ? str(name) : "(too long)";
}

std::string upper(std::string s, LeadByteRule lead)
{
    upper_ascii(&s[0], s.size(), lead);
    return s;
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
    EXPECT_EQ(str(path_directory(c.argument, lead)), c.directory);
    EXPECT_EQ(str(path_stem(c.argument, lead)), c.stem);
    EXPECT_EQ(str(path_extension(c.argument, lead)), c.extension);
    EXPECT_EQ(str(path_file_name(c.argument, lead)), std::string(c.argument).substr(std::string(c.directory).size()));
    EXPECT_EQ(in_name_of(c.argument, lead), c.in_name);
    EXPECT_EQ(out_name_of(c.argument, lead), c.out_name);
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
    EXPECT_EQ(str(path_stem("C:\\BIN\\CONV.EXE", no_lead_bytes)), "CONV");
    EXPECT_EQ(str(path_stem("./build/timtotiff", no_lead_bytes)), "timtotiff");
    EXPECT_EQ(str(path_stem("/opt/tools/timtotiff.v2.exe", no_lead_bytes)), "timtotiff.v2");
    EXPECT_EQ(str(path_stem("C:\\\x83\x5C\x83\x74\x83\x67\\tim.exe", shift_jis_lead)), "tim");  // ソフト\tim.exe
    EXPECT_EQ(str(path_stem("", no_lead_bytes)), "");
}

TEST(Names, UpperCaseTouchesOnlyAsciiLowerLetters)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string up = upper(all, no_lead_bytes);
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
        EXPECT_EQ(upper(name, every_byte).back(), trail ? 'A' : 'a') << "byte " << b;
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
    EXPECT_EQ(in_name_of(stem, no_lead_bytes), std::string(300, 'Q') + ".TIM");
    EXPECT_EQ(out_name_of("d/" + stem + ".x", no_lead_bytes), std::string(300, 'Q') + ".TIF");
}

// Names at the edge of the buffer: 4095 bytes fit with their closing zero,
// 4096 do not; a name that does not fit keeps its pieces, which make it
// whole.
struct LimitCase {
    const char* name;
    std::string argument;
    std::size_t in_size;   // of the whole input name
    std::size_t out_size;  // of the whole output name
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string lower_dirs(std::size_t size)
{
    // Folders of 99 letters and a slash, then the rest in letters.
    std::string s;
    while (s.size() + 100 <= size)
        s += std::string(99, 'd') + "/";
    return s + std::string(size - s.size(), 'e');
}

const LimitCase limit_cases[] = {
    {"in_4095_with_its_extension", lower_dirs(4091) + ".tim", 4095, 0},
    {"in_4096_with_its_extension", lower_dirs(4092) + ".tim", 4096, 0},
    {"in_4095_given_an_extension", lower_dirs(4091), 4095, 0},
    {"in_4096_given_an_extension", lower_dirs(4092), 4096, 0},
    {"in_far_too_long", lower_dirs(19999) + ".t", 20001, 0},
    // The output is the stem and ".TIF", which may be longer than the input
    // name when the extension is short.
    {"out_4095", std::string(4091, 's') + ".", 4092, 4095},
    {"out_4096", std::string(4092, 's') + ".", 4093, 4096},
    {"out_4096_input_4094", std::string(4092, 's') + ".x", 4094, 4096},
};

class NameLimits : public ::testing::TestWithParam<LimitCase> {};

std::string joined_pieces(const Name& name)
{
    std::string whole;
    for (int i = 0; i < name.piece_count; ++i)
        whole += str(name.pieces[i]);
    return whole;
}

TEST_P(NameLimits, FitUpTo4095BytesAndKeepTheirPiecesBeyond)
{
    const LimitCase& c = GetParam();
    const char* argument = c.argument.c_str();
    // What the names are, built without a bound.
    std::string in_whole = str(path_directory(argument, no_lead_bytes)) + str(path_stem(argument, no_lead_bytes));
    in_whole += path_extension(argument, no_lead_bytes).size ? str(path_extension(argument, no_lead_bytes)) : ".tim";
    const std::string out_whole = str(path_stem(argument, no_lead_bytes)) + ".TIF";
    ASSERT_EQ(in_whole.size(), c.in_size);

    static Name name;
    std::memset(&name, 0x55, sizeof name);
    const bool in_fits = build_in_name(&name, argument, no_lead_bytes);
    EXPECT_EQ(in_fits, c.in_size <= 4095);
    EXPECT_EQ(name_fits(name), in_fits);
    EXPECT_EQ(name.size, c.in_size);
    if (in_fits) {
        EXPECT_EQ(str(name), upper(in_whole, no_lead_bytes));
        EXPECT_EQ(name.text[name.size], '\0');
    } else {
        // The pieces are the argument's own, not yet upper-cased.
        EXPECT_EQ(upper(joined_pieces(name), no_lead_bytes), upper(in_whole, no_lead_bytes));
        EXPECT_EQ(name.text[0], '\0');
    }

    // The typed spellings are as long as the input name and fit with it.
    static Name typed[2];
    const int count = typed_in_names(typed, argument, no_lead_bytes);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(typed[i].size, c.in_size);
        EXPECT_EQ(name_fits(typed[i]), in_fits);
    }

    if (c.out_size == 0)
        return;
    const bool out_fits = build_out_name(&name, argument, no_lead_bytes);
    EXPECT_EQ(out_fits, c.out_size <= 4095);
    EXPECT_EQ(name.size, c.out_size);
    if (out_fits) {
        EXPECT_EQ(str(name), upper(out_whole, no_lead_bytes));
    } else {
        EXPECT_EQ(upper(joined_pieces(name), no_lead_bytes), upper(out_whole, no_lead_bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NameLimits, ::testing::ValuesIn(limit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NameJoin, WritesNothingBeyondItsBuffer)
{
    // Two names side by side: a join that does not fit leaves the next one
    // as it was, whatever the sizes of its pieces.
    static struct {
        Name name;
        char guard[64];
    } pair;
    std::memset(pair.guard, 0x5A, sizeof pair.guard);
    const std::string big(5000, 'b');
    for (std::size_t first : {0, 1, 4095, 4096, 5000}) {
        for (std::size_t second : {0, 1, 4094, 4095, 5000}) {
            const bool fits = name_join(&pair.name, {{big.data(), first}, {big.data(), second}});
            EXPECT_EQ(fits, first + second <= 4095) << first << " + " << second;
            EXPECT_EQ(pair.name.size, first + second);
            EXPECT_EQ(pair.name.piece_count, 2);
            if (fits) {
                EXPECT_EQ(std::strlen(pair.name.text), first + second);
            }
            for (char g : pair.guard)
                ASSERT_EQ(g, 0x5A) << first << " + " << second;
        }
    }
}

TEST(NameJoin, APathGrowsFromItsOwnText)
{
    static Name path;
    ASSERT_TRUE(name_join(&path, {{"ab", 2}}));
    ASSERT_TRUE(name_join(&path, {{path.text, path.size}, {"/", 1}, {"cd", 2}}));
    EXPECT_EQ(str(path), "ab/cd");
}

TEST(TemporaryNames, BesideTheOutputWhileTheNameFits)
{
    // 255 bytes is the longest name: NAME.TIF.part fits up to a 246-byte
    // stem, NAME.TIF.part1 up to 245 bytes.
    const auto temporary = [](const std::string& out, int n) {
        static Name out_name;
        static Name name;
        name_join(&out_name, {{out.data(), out.size()}});
        temporary_output_name(&name, out_name, n);
        return str(name);
    };
    const std::string fits(246, 'S');
    const std::string too_long(247, 'S');
    EXPECT_EQ(temporary(fits + ".TIF", 0), fits + ".TIF.part");
    EXPECT_EQ(temporary(too_long + ".TIF", 0), "TIMTOTIFF.part");
    EXPECT_EQ(temporary(fits.substr(1) + ".TIF", 1), fits.substr(1) + ".TIF.part1");
    EXPECT_EQ(temporary(fits + ".TIF", 1), "TIMTOTIFF.part1");
    EXPECT_EQ(temporary("PIC.TIF", 12), "PIC.TIF.part12");
    EXPECT_EQ(temporary("PIC.TIF", 999), "PIC.TIF.part999");
    EXPECT_EQ(temporary(std::string(251, 'S') + ".TIF", 3), "TIMTOTIFF.part3");
    EXPECT_EQ(temporary(std::string(4091, 'S') + ".TIF", 999), "TIMTOTIFF.part999");
}

}  // namespace
