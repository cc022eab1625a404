// The conversions between the system's UTF-16 names and the UTF-8 the
// program holds them in, and the names of devices
// (platform/windows/names.cpp).
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/system.h"
#include "platform/windows/utf.h"
#include "text/name.h"

namespace {

// One name in both encodings. The lengths come from the strings, so no closing zero is needed in
// the input.
struct WideCase {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

// Lets a failing case be reported by its name instead of a dump of its members; it must share the
// type's namespace to be found.
void PrintTo(const WideCase& c, std::ostream* os)
{
    *os << c.name;
}

// The rows sit on the edges between encoded lengths: U+07FF is the last code point of two bytes
// and U+FFFF the last of three. For the pair, 0x10000 + (0x3D << 10) + 0x200 is U+1F600.
const WideCase both_ways[] = {
    {"empty", L"", ""},
    {"ascii", L"pic.tim", "pic.tim"},
    {"two_bytes", L"caf\u00E9", "caf\xC3\xA9"},
    {"three_bytes", L"\u8868\\\u00A5", "\xE8\xA1\xA8\\\xC2\xA5"},  // 表\¥
    {"last_of_two_and_three", L"\u07FF\uFFFF", "\xDF\xBF\xEF\xBF\xBF"},
    {"pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // U+1F600
    {"last_pair", L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
};

// A surrogate alone keeps its code point's three bytes.
const WideCase to_utf8_only[] = {
    {"lone_high", L"a\xD800" L"b", "a\xED\xA0\x80" "b"},
    {"lone_low", L"\xDC00", "\xED\xB0\x80"},
    {"high_at_the_end", L"x\xDBFF", "x\xED\xAF\xBF"},
    {"low_then_high", L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
};

class BothWays : public ::testing::TestWithParam<WideCase> {};

TEST_P(BothWays, ConvertsAndComesBack)
{
    const WideCase& c = GetParam();
    char utf8[64];
    // A value no row produces, so the empty name shows that the size is really set to zero.
    std::size_t size = 99;
    ASSERT_TRUE(utf8_from_wide(c.wide.data(), c.wide.size(), utf8, sizeof utf8, &size));
    EXPECT_EQ(std::string(utf8, size), c.utf8);
    EXPECT_EQ(utf8[size], '\0');
    wchar_t wide[64];
    // Starts from the table's bytes, not from the buffer just filled, so each direction is judged
    // by itself. The capacity here counts wchar_t units, not bytes.
    ASSERT_TRUE(utf8_to_wide(c.utf8.data(), c.utf8.size(), wide, 64, &size));
    EXPECT_EQ(std::wstring(wide, size), c.wide);
    EXPECT_EQ(wide[size], L'\0');
}

INSTANTIATE_TEST_SUITE_P(Table, BothWays, ::testing::ValuesIn(both_ways),
                         [](const auto& info) { return std::string(info.param.name); });

// Kept apart from BothWays because these rows convert in one direction only.
class LoneSurrogates : public ::testing::TestWithParam<WideCase> {};

TEST_P(LoneSurrogates, AreKeptButNeverGiveAName)
{
    const WideCase& c = GetParam();
    char utf8[64];
    std::size_t size = 0;
    ASSERT_TRUE(utf8_from_wide(c.wide.data(), c.wide.size(), utf8, sizeof utf8, &size));
    EXPECT_EQ(std::string(utf8, size), c.utf8);
    wchar_t wide[64];
    // The three bytes made from a lone surrogate are not valid UTF-8, so the way back refuses
    // them.
    EXPECT_FALSE(utf8_to_wide(c.utf8.data(), c.utf8.size(), wide, 64, &size));
}

INSTANTIATE_TEST_SUITE_P(Table, LoneSurrogates, ::testing::ValuesIn(to_utf8_only),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsNames, BytesThatAreNoUtf8GiveNoName)
{
    // Stray continuation bytes, overlong forms, values past U+10FFFF, and sequences cut short or
    // broken off. E0 9F BF, for example, would decode to U+07FF, which has the shorter form DF BF.
    // The split literal keeps the A from being read as another hex digit.
    const std::string refused[] = {
        "\x80", "a\xBF", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xE8\xA1", "\xE8" "A", "\xF0\x9F\x98",
    };
    for (const std::string& s : refused) {
        wchar_t wide[16];
        std::size_t size = 0;
        EXPECT_FALSE(utf8_to_wide(s.data(), s.size(), wide, 16, &size)) << testing::PrintToString(s);
    }
}

TEST(WindowsNames, TheClosingZeroMustFit)
{
    // UTF-8: 表 is three bytes, and a zero follows.
    const std::wstring hyou = L"a\u8868";
    // One byte for the a, three for 表 and one for the zero make 5; with room for 4 the call must
    // fail rather than leave the name unclosed.
    char utf8[8];
    std::size_t size = 0;
    EXPECT_TRUE(utf8_from_wide(hyou.data(), hyou.size(), utf8, 5, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_FALSE(utf8_from_wide(hyou.data(), hyou.size(), utf8, 4, &size));
    // UTF-16: a pair is two units, and a zero follows.
    const std::string smile = "a\xF0\x9F\x98\x80";
    wchar_t wide[8];
    EXPECT_TRUE(utf8_to_wide(smile.data(), smile.size(), wide, 4, &size));
    EXPECT_EQ(size, 3u);
    EXPECT_FALSE(utf8_to_wide(smile.data(), smile.size(), wide, 3, &size));
    // A name of name_capacity - 1 bytes, the longest one held, converts.
    const std::string longest(name_capacity - 1, 'n');
    // No UTF-8 sequence gives more UTF-16 units than it has bytes, so name_capacity units are
    // enough for any name held. Static storage keeps the buffer off the stack.
    static wchar_t long_wide[name_capacity];
    EXPECT_TRUE(utf8_to_wide(longest.data(), longest.size(), long_wide, name_capacity, &size));
    EXPECT_EQ(size, name_capacity - 1);
}

struct DeviceCase {
    const char* name;
    const char* path;
    bool device;
};

void PrintTo(const DeviceCase& c, std::ostream* os)
{
    *os << c.name;
}

// Whatever the folder, the letter case, the extension or the blanks before
// it, the file name up to its first dot tells a device.
const DeviceCase device_names[] = {
    {"con", "CON", true},
    {"nul_in_a_folder", "sub\\nul.tim", true},
    {"aux_with_blanks", "a/Aux .x", true},
    {"prn_two_dots", "C:PRN.TIF.part", true},
    {"com1", "COM1", true},
    {"lpt9", "dir/lpt9.tim", true},
    {"com_superscript_one", "COM\xC2\xB9", true},             // COM¹
    {"com_superscript_two", "x/com\xC2\xB2.TIM", true},       // com²
    {"lpt_superscript_three", "LPT\xC2\xB3 .tim", true},      // LPT³
    {"lpt_superscript_one", "lpt\xC2\xB9.x.y", true},          // lpt¹
    {"com0", "COM0", false},
    {"com10", "COM10", false},
    {"com_alone", "COM.TIM", false},
    {"com_superscript_four", "COM\xE2\x81\xB4", false},       // COM⁴
    {"com_one_half", "COM\xC2\xBD", false},                    // COM½
    {"com_superscript_two_twice", "COM\xC2\xB2\xC2\xB2", false},
    {"lpt_superscript_one_then_x", "LPT\xC2\xB9x", false},
    {"cons", "CONS", false},
    {"device_as_a_folder", "nul/pic.tim", false},
    {"com1_inside_a_name", "xCOM1", false},
};

class DeviceName : public ::testing::TestWithParam<DeviceCase> {};

// Only the last path component counts, so nul as a folder is no device. COM and LPT need exactly
// one digit from 1 to 9 or a superscript ¹, ² or ³. The ½ row shares its first byte, C2, with
// those superscripts, so the second byte must be compared too.
TEST_P(DeviceName, IsToldByTheFileName)
{
    EXPECT_EQ(names_a_device(GetParam().path), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceName, ::testing::ValuesIn(device_names),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
