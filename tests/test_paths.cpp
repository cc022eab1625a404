#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/process.h"
#include "text/ascii.h"
#include "text/paths.h"

namespace {

std::string str(Piece p)
{
    return std::string(p.data, p.size);
}

std::string str(const Name& name)
{
    return std::string(name.text, name.size);
}

// The names as the program builds them; "(too long)" for one that does not fit.
std::string in_name_of(const std::string& argument, PathSeparators separators)
{
    Name name;
    return build_in_name(&name, path_pieces(argument.c_str(), separators)) ? str(name) : "(too long)";
}

std::string out_name_of(const std::string& argument, PathSeparators separators)
{
    Name name;
    return build_out_name(&name, path_pieces(argument.c_str(), separators)) ? str(name) : "(too long)";
}

std::string upper(std::string s)
{
    upper_ascii(&s[0], s.size());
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

// A row's name: the argument it holds, spelt out where a test name cannot
// hold its bytes ("dir/.NAME" is dir_slash_dot_NAME).
std::string row_name(const std::string& argument)
{
    if (argument.empty())
        return "empty";
    std::string name;
    for (const char ch : argument) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
            name += ch;
            continue;
        }
        const char* word = b == '.' ? "dot" : b == '/' ? "slash" : b == '\\' ? "backslash" : b == ':' ? "colon"
                                                                                   : b == '-' ? "dash" : nullptr;
        static const char hex[] = "0123456789ABCDEF";
        name += '_';
        name += word ? std::string(word) : std::string{'x', hex[b >> 4], hex[b & 15]};
        name += '_';
    }
    return name;
}

void expect_pieces(const NameCase& c, PathSeparators separators)
{
    EXPECT_EQ(str(path_directory(c.argument, separators)), c.directory);
    EXPECT_EQ(str(path_stem(c.argument, separators)), c.stem);
    EXPECT_EQ(str(path_extension(c.argument, separators)), c.extension);
    EXPECT_EQ(str(path_file_name(c.argument, separators)),
              std::string(c.argument).substr(std::string(c.directory).size()));
    EXPECT_EQ(in_name_of(c.argument, separators), c.in_name);
    EXPECT_EQ(out_name_of(c.argument, separators), c.out_name);
}

// Names with no ':' or '\': the same on every platform.
const NameCase name_cases[] = {
    {"pic", "", "pic", "", "PIC.TIM", "PIC.TIF"},
    {"Pic.Tim", "", "Pic", ".Tim", "PIC.TIM", "PIC.TIF"},
    {"dir.x/pic", "dir.x/", "pic", "", "DIR.X/PIC.TIM", "PIC.TIF"},
    {"NAME.", "", "NAME", ".", "NAME.", "NAME.TIF"},
    {".NAME", "", ".NAME", ".NAME", ".NAME.NAME", ".NAME.TIF"},
    {"dir/.NAME", "dir/", ".NAME", ".NAME", "DIR/.NAME.NAME", ".NAME.TIF"},
    {"dir/", "dir/", "", "", "DIR/.TIM", ".TIF"},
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
    // UTF-8 names: only the ASCII letters change, and no byte of a
    // character is ever a separator, a dot or a letter.
    {"\xE8\xA1\xA8.tim", "", "\xE8\xA1\xA8", ".tim", "\xE8\xA1\xA8.TIM", "\xE8\xA1\xA8.TIF"},  // 表.tim
    {"caf\xC3\xA9.tim", "", "caf\xC3\xA9", ".tim", "CAF\xC3\xA9.TIM", "CAF\xC3\xA9.TIF"},    // café.tim
    {"a\xC2\xA5" "b.tim", "", "a\xC2\xA5" "b", ".tim", "A\xC2\xA5" "B.TIM", "A\xC2\xA5" "B.TIF"},  // a¥b.tim
    {"\xED\x95\x9C", "", "\xED\x95\x9C", "", "\xED\x95\x9C.TIM", "\xED\x95\x9C.TIF"},  // 한
    {"\xE7\x94\xBB\xE5\x83\x8F/\xE3\x83\x8F.x.tim", "\xE7\x94\xBB\xE5\x83\x8F/", "\xE3\x83\x8F.x", ".tim",
     "\xE7\x94\xBB\xE5\x83\x8F/\xE3\x83\x8F.X.TIM", "\xE3\x83\x8F.X.TIF"},  // 画像/ハ.x.tim
};

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, SplitAndBuildOnPosix)
{
    expect_pieces(GetParam(), slash_only);
}

TEST_P(Names, SplitAndBuildAlikeOnWindows)
{
    expect_pieces(GetParam(), slash_colon_backslash);
}

INSTANTIATE_TEST_SUITE_P(Table, Names, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return row_name(info.param.argument); });

// Names with ':' or '\', which separate folders on Windows and are bytes of
// a name on POSIX.
struct SeparatorCase {
    NameCase windows;
    NameCase posix;
};

void PrintTo(const SeparatorCase& c, std::ostream* os)
{
    PrintTo(c.windows, os);
}

const SeparatorCase separator_cases[] = {
    {{"..\\img\\pic.x", "..\\img\\", "pic", ".x", "..\\IMG\\PIC.X", "PIC.TIF"},
     {"..\\img\\pic.x", "", "..\\img\\pic", ".x", "..\\IMG\\PIC.X", "..\\IMG\\PIC.TIF"}},
    {{"C:pic", "C:", "pic", "", "C:PIC.TIM", "PIC.TIF"}, {"C:pic", "", "C:pic", "", "C:PIC.TIM", "C:PIC.TIF"}},
    {{":pic", ":", "pic", "", ":PIC.TIM", "PIC.TIF"}, {":pic", "", ":pic", "", ":PIC.TIM", ":PIC.TIF"}},
    {{"a/b\\c:d.e", "a/b\\c:", "d", ".e", "A/B\\C:D.E", "D.TIF"},
     {"a/b\\c:d.e", "a/", "b\\c:d", ".e", "A/B\\C:D.E", "B\\C:D.TIF"}},
    {{"dir.x\\pic", "dir.x\\", "pic", "", "DIR.X\\PIC.TIM", "PIC.TIF"},
     {"dir.x\\pic", "", "dir", ".x\\pic", "DIR.X\\PIC", "DIR.TIF"}},
    {{"C:", "C:", "", "", "C:.TIM", ".TIF"}, {"C:", "", "C:", "", "C:.TIM", "C:.TIF"}},
    {{"cam:x.tim", "cam:", "x", ".tim", "CAM:X.TIM", "X.TIF"},
     {"cam:x.tim", "", "cam:x", ".tim", "CAM:X.TIM", "CAM:X.TIF"}},
    {{"b\\x.tim", "b\\", "x", ".tim", "B\\X.TIM", "X.TIF"}, {"b\\x.tim", "", "b\\x", ".tim", "B\\X.TIM", "B\\X.TIF"}},
    // 侢\pic: in UTF-8 the '\' is a byte of its own, whatever a code page's
    // double-byte form of the character would be.
    {{"\xE4\xBE\xA2\\pic", "\xE4\xBE\xA2\\", "pic", "", "\xE4\xBE\xA2\\PIC.TIM", "PIC.TIF"},
     {"\xE4\xBE\xA2\\pic", "", "\xE4\xBE\xA2\\pic", "", "\xE4\xBE\xA2\\PIC.TIM", "\xE4\xBE\xA2\\PIC.TIF"}},
};

class SeparatorNames : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(SeparatorNames, OnWindows)
{
    expect_pieces(GetParam().windows, slash_colon_backslash);
}

TEST_P(SeparatorNames, OnPosix)
{
    expect_pieces(GetParam().posix, slash_only);
}

INSTANTIATE_TEST_SUITE_P(Table, SeparatorNames, ::testing::ValuesIn(separator_cases),
                         [](const auto& info) { return row_name(info.param.windows.argument); });

TEST(Names, ThePlatformsSeparators)
{
#ifdef _WIN32
    EXPECT_EQ(process_separators, slash_colon_backslash);
#else
    EXPECT_EQ(process_separators, slash_only);
#endif
}

TEST(Names, ProgramStemKeepsItsCase)
{
    EXPECT_EQ(str(path_stem("C:\\BIN\\CONV.EXE", slash_colon_backslash)), "CONV");
    EXPECT_EQ(str(path_stem("./build/timtotiff", slash_only)), "timtotiff");
    EXPECT_EQ(str(path_stem("/opt/tools/timtotiff.v2.exe", slash_only)), "timtotiff.v2");
    EXPECT_EQ(str(path_stem("C:\\\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\\tim.exe", slash_colon_backslash)),
              "tim");  // ソフト\tim.exe
    EXPECT_EQ(str(path_stem("", slash_only)), "");
}

TEST(Names, UpperCaseTouchesOnlyAsciiLowerLetters)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string up = upper(all);
    for (int b = 1; b < 256; ++b) {
        const int want = (b >= 'a' && b <= 'z') ? b - 0x20 : b;
        EXPECT_EQ(static_cast<unsigned char>(up[b - 1]), want) << "byte " << b;
    }
}

TEST(Names, LongNamesAreNotCut)
{
    const std::string stem(300, 'q');
    EXPECT_EQ(in_name_of(stem, slash_only), std::string(300, 'Q') + ".TIM");
    EXPECT_EQ(out_name_of("d/" + stem + ".x", slash_only), std::string(300, 'Q') + ".TIF");
}

// Names at the edge of the buffer: 4095 bytes fit with their closing zero,
// 4096 do not; a name that does not fit keeps its pieces, which make it
// whole.
struct LimitCase {
    const char* name;
    std::string argument;
    std::string in_name;   // the whole input name, written out
    std::size_t in_size;
    std::string out_name;  // the whole output name; "" where a row does not check it
    std::size_t out_size;
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string folders(std::size_t size, char folder, char file)
{
    // Folders of 99 letters and a slash, then the rest in letters.
    std::string s;
    while (s.size() + 100 <= size)
        s += std::string(99, folder) + "/";
    return s + std::string(size - s.size(), file);
}

std::string lower_dirs(std::size_t size)
{
    return folders(size, 'd', 'e');
}

std::string upper_dirs(std::size_t size)
{
    return folders(size, 'D', 'E');
}

const LimitCase limit_cases[] = {
    {"in_4095_with_its_extension", lower_dirs(4091) + ".tim", upper_dirs(4091) + ".TIM", 4095, "", 0},
    {"in_4096_with_its_extension", lower_dirs(4092) + ".tim", upper_dirs(4092) + ".TIM", 4096, "", 0},
    {"in_4095_given_an_extension", lower_dirs(4091), upper_dirs(4091) + ".TIM", 4095, "", 0},
    {"in_4096_given_an_extension", lower_dirs(4092), upper_dirs(4092) + ".TIM", 4096, "", 0},
    {"in_far_too_long", lower_dirs(19999) + ".t", upper_dirs(19999) + ".T", 20001, "", 0},
    // The output is the stem and ".TIF", which may be longer than the input
    // name when the extension is short.
    {"out_4095", std::string(4091, 's') + ".", std::string(4091, 'S') + ".", 4092, std::string(4091, 'S') + ".TIF",
     4095},
    {"out_4096", std::string(4092, 's') + ".", std::string(4092, 'S') + ".", 4093, std::string(4092, 'S') + ".TIF",
     4096},
    {"out_4096_input_4094", std::string(4092, 's') + ".x", std::string(4092, 'S') + ".X", 4094,
     std::string(4092, 'S') + ".TIF", 4096},
};

class NameLimits : public ::testing::TestWithParam<LimitCase> {};

// The ASCII letters upper-cased, written here so that the names the program
// upper-cases are not checked with its own upper_ascii.
std::string letters_upper(std::string s)
{
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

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
    ASSERT_EQ(c.in_name.size(), c.in_size);
    ASSERT_EQ(c.out_name.size(), c.out_size);

    static Name name;
    std::memset(&name, 0x55, sizeof name);
    const bool in_fits = build_in_name(&name, path_pieces(argument, slash_only));
    EXPECT_EQ(in_fits, c.in_size <= 4095);
    EXPECT_EQ(name_fits(name), in_fits);
    EXPECT_EQ(name.size, c.in_size);
    if (in_fits) {
        EXPECT_EQ(str(name), c.in_name);
        EXPECT_EQ(name.text[name.size], '\0');
    } else {
        // The pieces are the argument's own, not yet upper-cased.
        EXPECT_EQ(letters_upper(joined_pieces(name)), c.in_name);
        EXPECT_EQ(name.text[0], '\0');
    }

    // The typed spellings are as long as the input name and fit with it.
    static Name typed[2];
    const int count = typed_in_names(typed, path_pieces(argument, slash_only));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(typed[i].size, c.in_size);
        EXPECT_EQ(name_fits(typed[i]), in_fits);
    }

    if (c.out_size == 0)
        return;
    const bool out_fits = build_out_name(&name, path_pieces(argument, slash_only));
    EXPECT_EQ(out_fits, c.out_size <= 4095);
    EXPECT_EQ(name.size, c.out_size);
    if (out_fits) {
        EXPECT_EQ(str(name), c.out_name);
    } else {
        EXPECT_EQ(letters_upper(joined_pieces(name)), c.out_name);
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

// A suffix of ten bytes, each as given.
TemporarySuffix suffix_of(std::initializer_list<unsigned char> bytes)
{
    TemporarySuffix suffix{};
    std::size_t i = 0;
    for (unsigned char b : bytes)
        suffix.random[i++] = b;
    return suffix;
}

std::string temporary_for(const std::string& out, const TemporarySuffix& suffix)
{
    static Name out_name;
    static Name name;
    name_join(&out_name, {{out.data(), out.size()}});
    temporary_output_name(&name, out_name, suffix);
    return str(name);
}

struct TemporaryNameCase {
    const char* what;
    std::string out_name;
    TemporarySuffix suffix;
    std::string expected;
};

void PrintTo(const TemporaryNameCase& c, std::ostream* os)
{
    *os << c.what;
}

// 255 bytes is the longest name: "NAME.TIF.part" and ten characters fit up
// to a 236-byte stem.
const TemporaryNameCase temporary_name_cases[] = {
    {"digits_and_letters_in_order", "PIC.TIF", suffix_of({0, 1, 2, 9, 10, 11, 25, 34, 35, 17}),
     "PIC.TIF.part0129abpyzh"},
    {"bytes_past_35_wrap_round", "PIC.TIF", suffix_of({36, 37, 71, 72, 255, 254, 180, 216, 100, 128}),
     "PIC.TIF.part01z03200sk"},
    {"the_longest_stem_that_fits", std::string(236, 'S') + ".TIF", suffix_of({}),
     std::string(236, 'S') + ".TIF.part0000000000"},
    {"a_byte_longer_takes_the_programs_name", std::string(237, 'S') + ".TIF", suffix_of({}),
     "TIMTOTIFF.part0000000000"},
    {"a_name_too_long_for_any_folder", std::string(4091, 'S') + ".TIF", suffix_of({35, 35, 35}),
     "TIMTOTIFF.partzzz0000000"},
};

class TemporaryNames : public ::testing::TestWithParam<TemporaryNameCase> {};

TEST_P(TemporaryNames, KeepTheOutputsNameAndARandomSuffix)
{
    EXPECT_EQ(temporary_for(GetParam().out_name, GetParam().suffix), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TemporaryNames, ::testing::ValuesIn(temporary_name_cases),
                         [](const auto& info) { return std::string(info.param.what); });

// What make_temporary is told of each try, in turn, and what it does.
struct MakeTemporaryCase {
    const char* what;
    std::vector<TemporaryTry> tries;  // the answers, the last repeated
    bool random_refused;
    bool made;
    int names_tried;
};

void PrintTo(const MakeTemporaryCase& c, std::ostream* os)
{
    *os << c.what;
}

const MakeTemporaryCase make_temporary_cases[] = {
    {"the_first_name_drawn", {temporary_made}, false, true, 1},
    {"a_taken_name_is_drawn_again", {temporary_name_taken, temporary_name_taken, temporary_made}, false, true, 3},
    {"another_failure_ends_it", {temporary_name_taken, temporary_failed}, false, false, 2},
    {"every_name_taken_gives_up", {temporary_name_taken}, false, false, temporary_attempts},
    {"no_random_bytes_no_name", {temporary_made}, true, false, 0},
};

class MakeTemporary : public ::testing::TestWithParam<MakeTemporaryCase> {};

TEST_P(MakeTemporary, DrawsANewNameForEachTry)
{
    const MakeTemporaryCase& c = GetParam();
    static Name out_name;
    static Name name;
    name_join(&out_name, {{"PIC.TIF", 7}});
    unsigned char next = 0;
    std::vector<std::string> tried;
    const bool made = make_temporary(
        &name, out_name,
        [&](TemporarySuffix* suffix) {
            for (unsigned char& b : suffix->random)
                b = next++;
            return !c.random_refused;
        },
        [&](const Name& n) {
            tried.push_back(str(n));
            return c.tries[std::min(tried.size(), c.tries.size()) - 1];
        });
    EXPECT_EQ(made, c.made);
    ASSERT_EQ(static_cast<int>(tried.size()), c.names_tried);
    // Each try has a name of its own, and the one made is the last tried.
    for (std::size_t i = 1; i < tried.size(); ++i)
        EXPECT_NE(tried[i], tried[i - 1]);
    if (made) {
        EXPECT_EQ(str(name), tried.back());
    }
    if (!tried.empty()) {
        EXPECT_EQ(tried.front(), "PIC.TIF.part0123456789");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MakeTemporary, ::testing::ValuesIn(make_temporary_cases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
