// The rules the console's form rests on: which character set the
// environment gives a terminal, which bytes of a name a terminal is given,
// and the texts' EUC-JP form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/terminal.h"

namespace {

// One row for terminal_charset(): the three variables in the order they are passed, then the set
// expected. nullptr stands for a variable that is not set and "" for one set to nothing; the rows
// expect both to be passed over in favour of the next variable.
struct LocaleCase {
    // Becomes the last part of the test's name, so each label must be unique in its table and hold
    // just letters, digits and underscores.
    const char* label;
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    TerminalCharset charset;
};

constexpr TerminalCharset utf8 = terminal_utf8;
constexpr TerminalCharset sjis = terminal_shift_jis;
constexpr TerminalCharset euc = terminal_euc_jp;

// The first variable that is not empty decides alone, even when it names no Japanese set: in
// "ctype_c_over_lang" LC_CTYPE is "C", so the answer is UTF-8 although LANG says eucJP. The
// character set is what stands between the first dot and an "@". So "ja.JP.SJIS" gives "JP.SJIS",
// which matches nothing, and "ja_JP.@SJIS" gives an empty one; both fall back to UTF-8.
const LocaleCase locale_cases[] = {
    // What a fresh system has, and whatever names no Japanese set: UTF-8.
    {"none", nullptr, nullptr, nullptr, utf8},
    {"lang_c", nullptr, nullptr, "C", utf8},
    {"lang_posix", nullptr, nullptr, "POSIX", utf8},
    {"all_empty", "", "", "", utf8},
    {"lang_c_utf8", nullptr, nullptr, "C.UTF-8", utf8},
    {"lang_en_us_utf8", nullptr, nullptr, "en_US.UTF-8", utf8},
    {"lang_latin1", nullptr, nullptr, "de_DE.ISO-8859-1", utf8},
    {"lang_gb18030", nullptr, nullptr, "zh_CN.GB18030", utf8},
    {"lang_big5", nullptr, nullptr, "zh_TW.BIG5", utf8},
    {"lang_ja_no_charset", nullptr, nullptr, "ja_JP", utf8},
    // The Shift JIS names, in any letter case, with a modifier or not.
    {"lang_sjis", nullptr, nullptr, "ja_JP.SJIS", sjis},
    {"lang_sjis_lower", nullptr, nullptr, "ja_JP.sjis", sjis},
    {"lang_shift_jis", nullptr, nullptr, "ja_JP.SHIFT_JIS", sjis},
    {"lang_shift_dash_jis", nullptr, nullptr, "ja_JP.Shift-JIS", sjis},
    {"lang_cp932", nullptr, nullptr, "ja_JP.cp932", sjis},
    {"lang_windows_31j", nullptr, nullptr, "ja_JP.Windows-31J", sjis},
    {"lang_sjis_modifier", nullptr, nullptr, "ja_JP.SJIS@x", sjis},
    // The EUC-JP names.
    {"lang_euc_jp", nullptr, nullptr, "ja_JP.eucJP", euc},
    {"lang_euc_dash_jp", nullptr, nullptr, "ja_JP.EUC-JP", euc},
    {"lang_ujis", nullptr, nullptr, "ja_JP.ujis", euc},
    {"lang_euc_modifier", nullptr, nullptr, "ja_JP.eucjp@x", euc},
    // Near misses are no Japanese set.
    {"sjis_suffix", nullptr, nullptr, "ja_JP.SJISX", utf8},
    {"sjis_prefix_only", nullptr, nullptr, "ja_JP.SJI", utf8},
    {"euc_other", nullptr, nullptr, "ko_KR.EUC-KR", utf8},
    {"euc_no_jp", nullptr, nullptr, "ja_JP.EUC", utf8},
    {"charset_after_second_dot", nullptr, nullptr, "ja.JP.SJIS", utf8},
    {"no_dot", nullptr, nullptr, "SJIS", utf8},
    {"sjis_in_modifier", nullptr, nullptr, "ja_JP.@SJIS", utf8},
    // Which variable counts: the first set and not empty.
    {"ctype_over_lang", nullptr, "ja_JP.SJIS", "C.UTF-8", sjis},
    {"ctype_c_over_lang", nullptr, "C", "ja_JP.eucJP", utf8},
    {"all_over_lang", "ja_JP.eucJP", nullptr, "ja_JP.SJIS", euc},
    {"all_over_ctype", "C.UTF-8", "ja_JP.SJIS", "ja_JP.SJIS", utf8},
    {"empty_ones_skipped", "", "", "ja_JP.SJIS", sjis},
    {"empty_all_ctype_euc", "", "ja_JP.UJIS", "ja_JP.SJIS", euc},
};

// GoogleTest finds this overload through the parameter's type, so it must stay in the namespace of
// LocaleCase. Without it a failing row would be reported as a dump of the struct's bytes.
void PrintTo(const LocaleCase& c, std::ostream* os)
{
    *os << c.label;
}

class Locale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(Locale, GivesTheTerminalsCharacterSet)
{
    const LocaleCase& c = GetParam();
    EXPECT_EQ(terminal_charset(c.lc_all, c.lc_ctype, c.lang), c.charset);
}

// The lambda names each test after its row, as in
// Table/Locale.GivesTheTerminalsCharacterSet/lang_sjis, so one row can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Table, Locale, ::testing::ValuesIn(locale_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A name as a terminal is given it.
std::string shown(const std::string& name, TerminalCharset charset)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    std::string out;
    // No step in the loop header: the body moves on by a whole character or, for a refused byte,
    // by one.
    for (std::size_t i = 0; i < name.size();) {
        // The length passed is what is left of the name, not its whole size, so a character cut
        // off at the end is seen as cut. With "AB\xE6\x97" two bytes are left at index 2, where
        // three are needed.
        const std::size_t n = terminal_character_length(bytes + i, name.size() - i, charset);
        // A length beyond the rest of the name is reported here but does not stop the loop;
        // append() then takes just what is left, and the loop ends. ASSERT_LE could not be used,
        // as it needs a function returning void.
        EXPECT_LE(n, name.size() - i);
        if (n == 0) {
            out += '?';
            ++i;
        } else {
            out.append(name, i, n);
            i += n;
        }
    }
    return out;
}

struct NameCase {
    const char* label;
    // A std::string rather than a pointer, so that a name can hold a zero byte; the row
    // "nul_and_del" gives its length of 4 for that reason.
    std::string name;
    std::string on_utf8;  // on a UTF-8 terminal
    std::string on_sjis;  // on a Shift JIS terminal
    std::string on_euc;   // on an EUC-JP terminal
};

// On UTF-8 a whole character is kept or each of its bytes becomes "?": the four noncharacters of
// three bytes give twelve. The Shift JIS column keeps every byte from 0x80 up and replaces just
// the control characters, even behind a high byte, as in "cut_before_escape". The EUC-JP column
// also replaces 0x80 to 0xA0 except 0x8E and 0x8F, so E6 97 A5 becomes E6 ? A5. Literals are split
// before a letter such as B because a hex escape would take it in as another digit.
const NameCase name_cases[] = {
    {"ascii", "PIC.TIM", "PIC.TIM", "PIC.TIM", "PIC.TIM"},
    {"japanese", "日本語.TIM", "日本語.TIM", "日本語.TIM", "\xE6?\xA5\xE6?\xAC\xE8\xAA?.TIM"},
    {"emoji_and_last_character", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
     "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0???\xF4\x8F\xBF\xBF"},
    {"around_surrogates", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD",
     "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD", "\xED?\xBF\xEE??\xEF\xBF\xBD"},
    {"noncharacters", "\xEF\xB7\x90\xEF\xB7\xAF\xEF\xBF\xBE\xEF\xBF\xBF", "????????????",
     "\xEF\xB7\x90\xEF\xB7\xAF\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xB7?\xEF\xB7\xAF\xEF\xBF\xBE\xEF\xBF\xBF"},
    {"around_noncharacters", "\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD\xEF\xB8\x80",
     "\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD\xEF\xB8\x80", "\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD\xEF\xB8\x80",
     "\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD\xEF\xB8?"},
    {"no_break_space", "A\xC2\xA0" "B", "A\xC2\xA0" "B", "A\xC2\xA0" "B", "A\xC2?B"},
    {"title_escape", "A\x1B]0;X\x07.TIM", "A?]0;X?.TIM", "A?]0;X?.TIM", "A?]0;X?.TIM"},
    {"csi", "\x1B[2J", "?[2J", "?[2J", "?[2J"},
    {"tab_newline_cr", "A\x09" "B\x0A" "C\x0D" "D", "A?B?C?D", "A?B?C?D", "A?B?C?D"},
    {"nul_and_del", std::string("A\x00" "B\x7F", 4), "A?B?", "A?B?", "A?B?"},
    {"latin1", "\xE9T\xE9.TIM", "?T?.TIM", "\xE9T\xE9.TIM", "\xE9T\xE9.TIM"},
    {"shift_jis", "\x95\\.TIM", "?\\.TIM", "\x95\\.TIM", "?\\.TIM"},
    {"euc_jp", "\xC6\xFC\xCB\xDC.TIM", "????.TIM", "\xC6\xFC\xCB\xDC.TIM", "\xC6\xFC\xCB\xDC.TIM"},
    {"euc_jp_half_width_and_third_set", "\x8E\xB1\x8F\xB0\xA1", "?????", "\x8E\xB1\x8F\xB0\xA1",
     "\x8E\xB1\x8F\xB0\xA1"},
    {"euc_jp_boundaries", "\x8D\x8E\x8F\x90\xA0\xA1\xFE\xFF", "????????", "\x8D\x8E\x8F\x90\xA0\xA1\xFE\xFF",
     "?\x8E\x8F??\xA1\xFE\xFF"},
    {"c1_controls", "\xC2\x85\xC2\x9B", "????", "\xC2\x85\xC2\x9B", "\xC2?\xC2?"},
    {"c1_boundaries", "\xC2\x80\xC2\x9F\xC2\xA0", "????\xC2\xA0", "\xC2\x80\xC2\x9F\xC2\xA0", "\xC2?\xC2?\xC2?"},
    {"c0_boundaries", "\x1F ~\x7F", "? ~?", "? ~?", "? ~?"},
    {"shortest_three_and_four", "\xE0\xA0\x80\xF0\x90\x80\x80", "\xE0\xA0\x80\xF0\x90\x80\x80",
     "\xE0\xA0\x80\xF0\x90\x80\x80", "\xE0??\xF0???"},
    {"longest_overlong_three_and_four", "\xE0\x9F\xBF\xF0\x8F\xBF\xBF", "???????", "\xE0\x9F\xBF\xF0\x8F\xBF\xBF",
     "\xE0?\xBF\xF0\x8F\xBF\xBF"},
    {"bad_third_and_fourth_bytes", "\xE6\x97\xC0\xF0\x9F\x98 ", "?????? ", "\xE6\x97\xC0\xF0\x9F\x98 ",
     "\xE6?\xC0\xF0?? "},
    {"c1_csi_byte", "\x9B" "2J", "?2J", "\x9B" "2J", "?2J"},
    // The two-byte range at its edges: a second byte up to BF, lead bytes
    // up to DF (U+07FF is DF BF).
    {"two_byte_edges", "\xC3\xBF\xC3\xC0\xDF\xBF\xDF\xC0", "\xC3\xBF??\xDF\xBF??",
     "\xC3\xBF\xC3\xC0\xDF\xBF\xDF\xC0", "\xC3\xBF\xC3\xC0\xDF\xBF\xDF\xC0"},
    {"overlong_slash", "\xC0\xAF", "??", "\xC0\xAF", "\xC0\xAF"},
    {"overlong_three", "\xE0\x80\xAF", "???", "\xE0\x80\xAF", "\xE0?\xAF"},
    {"overlong_four", "\xF0\x80\x80\xAF", "????", "\xF0\x80\x80\xAF", "\xF0??\xAF"},
    {"overlong_escape", "\xC1\x9B", "??", "\xC1\x9B", "\xC1?"},
    {"surrogate", "\xED\xA0\x80", "???", "\xED\xA0\x80", "\xED??"},
    {"above_last_character", "\xF4\x90\x80\x80", "????", "\xF4\x90\x80\x80", "\xF4???"},
    {"lead_f5", "\xF5\x80\x80\x80", "????", "\xF5\x80\x80\x80", "\xF5???"},
    {"lone_continuation", "A\x80" "B", "A?B", "A\x80" "B", "A?B"},
    {"cut_at_the_end", "AB\xE6\x97", "AB??", "AB\xE6\x97", "AB\xE6?"},
    {"cut_before_ascii", "\xE6" "A\xE6\x97" "B", "?A??B", "\xE6" "A\xE6\x97" "B", "\xE6" "A\xE6?B"},
    {"cut_before_escape", "\xE6\x97\x1B", "???", "\xE6\x97?", "\xE6??"},
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.label;
}

class TerminalNameBytes : public ::testing::TestWithParam<NameCase> {};

TEST_P(TerminalNameBytes, ShowsOnlyWhatATerminalCanShow)
{
    const NameCase& c = GetParam();
    // The same bytes go through all three sets, and a mismatch in one does not keep the others
    // from being checked.
    EXPECT_EQ(shown(c.name, terminal_utf8), c.on_utf8);
    EXPECT_EQ(shown(c.name, terminal_shift_jis), c.on_sjis);
    EXPECT_EQ(shown(c.name, terminal_euc_jp), c.on_euc);
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalNameBytes, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// The one decoder both consoles read names with: what it gives for each
// form, a lone surrogate's three bytes included (the Windows side's).
TEST(Utf8, DecodesShortestFormsAndLoneSurrogatesOnly)
{
    struct Row {
        const char* bytes;
        // Bytes the character takes; 0 means the decoder must refuse the sequence, and the code
        // point beside it is then not compared.
        std::size_t length;
        std::uint32_t c;
    };
    const Row rows[] = {
        {"A", 1, 0x41},
        {"\xC2\x80", 2, 0x80},
        {"\xDF\xBF", 2, 0x7FF},
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xED\xA0\x80", 3, 0xD800},
        {"\xED\xBF\xBF", 3, 0xDFFF},
        {"\xEF\xBF\xBF", 3, 0xFFFF},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\xC1\xBF", 0, 0},          // overlong
        {"\xE0\x9F\xBF", 0, 0},      // overlong
        {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
        {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\x80", 0, 0},
        {"\xE6\x97", 0, 0},  // cut
        {"\xE6\x97" "A", 0, 0},
    };
    for (const Row& r : rows) {
        // Set anew for each row, so that a value left by an earlier row cannot make a later one
        // pass.
        std::uint32_t c = 0;
        const auto* s = reinterpret_cast<const unsigned char*>(r.bytes);
        // strlen() gives the right length because no row holds a zero byte, and it tells the
        // decoder where the cut rows end.
        const std::size_t length = utf8_decode(s, std::strlen(r.bytes), &c);
        EXPECT_EQ(length, r.length) << r.bytes;
        if (r.length) {
            EXPECT_EQ(c, r.c) << r.bytes;
        }
    }
}

// What a terminal of either system is shown of a name, at each edge.
TEST(Utf8, ATerminalIsShownNoControlSurrogateOrNoncharacter)
{
    // Code points in pairs on either side of each limit, such as 0x9F and 0xA0 at the end of the
    // C1 controls, or 0xFDCF and 0xFDD0 where a run of noncharacters begins. A limit moved by one
    // fails a row.
    const std::pair<std::uint32_t, bool> rows[] = {
        {0x00, false}, {0x1F, false}, {0x20, true},     {0x7E, true},    {0x7F, false},  {0x9F, false},
        {0xA0, true},  {0xD7FF, true}, {0xD800, false}, {0xDFFF, false}, {0xE000, true}, {0xFDCF, true},
        {0xFDD0, false}, {0xFDEF, false}, {0xFDF0, true}, {0xFFFD, true}, {0xFFFE, false}, {0xFFFF, false},
        {0x10000, true}, {0x10FFFF, true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(terminal_shows(r.first), r.second) << std::hex << r.first;
}

}  // namespace
