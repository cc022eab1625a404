// The two rules the console's form rests on: which environment makes a
// terminal read UTF-8, and which bytes of a name a terminal is given.
#include <gtest/gtest.h>

#include <string>

#include "text/terminal.h"

namespace {

// One row per environment: the values of three locale variables, and whether together they select
// UTF-8. A null pointer stands for a variable that is not set, an empty string for one set to
// nothing; the table expects both to be passed over.
struct LocaleCase {
    const char* label;
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
};

// The first value that is neither null nor empty decides alone, in the order lc_all, lc_ctype,
// lang: "C" in lc_ctype gives false even with "C.UTF-8" in lang. Within that value the charset
// runs from the first dot to an @ or the end, and must be utf8 or utf-8 in either case. So
// "en.US.UTF-8" fails, its charset being "US.UTF-8", and "en_US.@UTF-8" fails because its charset
// is empty.
const LocaleCase locale_cases[] = {
    {"none", nullptr, nullptr, nullptr, false},
    {"lang_c_utf8", nullptr, nullptr, "C.UTF-8", true},
    {"lang_en_us_utf8", nullptr, nullptr, "en_US.UTF-8", true},
    {"lang_lower_utf8", nullptr, nullptr, "C.utf8", true},
    {"lang_mixed_case", nullptr, nullptr, "de_DE.uTf-8", true},
    {"lang_modifier", nullptr, nullptr, "ja_JP.UTF8@x", true},
    {"lang_euro", nullptr, nullptr, "de_DE.UTF-8@euro", true},
    {"lang_c", nullptr, nullptr, "C", false},
    {"lang_posix", nullptr, nullptr, "POSIX", false},
    {"lang_sjis", nullptr, nullptr, "ja_JP.SJIS", false},
    {"lang_euc", nullptr, nullptr, "ja_JP.eucJP", false},
    {"lang_latin1", nullptr, nullptr, "de_DE.ISO-8859-1", false},
    {"lang_utf16", nullptr, nullptr, "en_US.UTF-16", false},
    {"lang_utf8_suffix", nullptr, nullptr, "en_US.UTF-8x", false},
    {"lang_utf_dash", nullptr, nullptr, "en_US.UTF-", false},
    {"charset_after_second_dot", nullptr, nullptr, "en.US.UTF-8", false},
    {"no_dot", nullptr, nullptr, "UTF-8", false},
    {"utf8_in_modifier", nullptr, nullptr, "en_US.@UTF-8", false},
    {"ctype_over_lang", nullptr, "en_US.utf8", "C", true},
    {"ctype_c_over_lang", nullptr, "C", "C.UTF-8", false},
    {"all_over_lang", "C", nullptr, "C.UTF-8", false},
    {"all_over_ctype", "C.UTF-8", "C", "C", true},
    {"empty_ones_skipped", "", "", "C.UTF-8", true},
    {"empty_all_ctype_c", "", "C", "C.UTF-8", false},
    {"all_empty", "", "", "", false},
};

class Locale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(Locale, ReadsUtf8)
{
    const LocaleCase& c = GetParam();
    EXPECT_EQ(locale_reads_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8);
}

// The label becomes the end of the test's name, as in Table/Locale.ReadsUtf8/lang_c, so GoogleTest
// needs it unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Locale, ::testing::ValuesIn(locale_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A name as a terminal is given it.
std::string shown(const std::string& name, bool utf8)
{
    // Unsigned, because plain char may be signed and bytes from 0x80 up would then compare as
    // negative.
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = terminal_character_length(bytes + i, name.size() - i, utf8);
        // A length beyond the bytes left would mean a cut character was taken for a whole one. The
        // check doesn't stop the loop, but append clamps to the end of the name and the loop then
        // ends.
        EXPECT_LE(n, name.size() - i);
        if (n == 0) {
            // A refused byte costs one '?' and one step, so the byte after it is judged afresh. E6
            // 41 on a UTF-8 terminal gives "?A": the A is not swallowed by the broken character
            // before it.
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
    // A std::string rather than a pointer, so that a name can hold a NUL; the row that has one
    // passes its length, 4, explicitly.
    std::string name;
    std::string on_utf8;   // on a terminal that reads UTF-8
    // Here bytes from 0x80 up pass unchanged, as their charset is unknown, and just 00 to 1F and
    // 7F turn into '?'.
    std::string on_other;  // on any other terminal
};

// Some literals are split, as in "A\x80" "B", because a hex escape takes in every hex digit that
// follows it.
const NameCase name_cases[] = {
    {"ascii", "PIC.TIM", "PIC.TIM", "PIC.TIM"},
    {"japanese", "日本語.TIM", "日本語.TIM", "日本語.TIM"},
    {"emoji_and_last_character", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
     "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
    {"around_surrogates", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
     "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
    {"no_break_space", "A\xC2\xA0" "B", "A\xC2\xA0" "B", "A\xC2\xA0" "B"},
    {"title_escape", "A\x1B]0;X\x07.TIM", "A?]0;X?.TIM", "A?]0;X?.TIM"},
    {"csi", "\x1B[2J", "?[2J", "?[2J"},
    {"tab_newline_cr", "A\tB\nC\rD", "A?B?C?D", "A?B?C?D"},
    {"nul_and_del", std::string("A\0B\x7F", 4), "A?B?", "A?B?"},
    {"latin1", "\xE9T\xE9.TIM", "?T?.TIM", "\xE9T\xE9.TIM"},
    {"shift_jis", "\x95\x5C.TIM", "?\\.TIM", "\x95\x5C.TIM"},  // 表.TIM
    {"c1_controls", "\xC2\x85\xC2\x9B", "????", "\xC2\x85\xC2\x9B"},
    {"c1_boundaries", "\xC2\x80\xC2\x9F\xC2\xA0", "????\xC2\xA0", "\xC2\x80\xC2\x9F\xC2\xA0"},
    {"c0_boundaries", "\x1F\x20\x7E\x7F", "? ~?", "? ~?"},
    {"shortest_three_and_four", "\xE0\xA0\x80\xF0\x90\x80\x80", "\xE0\xA0\x80\xF0\x90\x80\x80",
     "\xE0\xA0\x80\xF0\x90\x80\x80"},
    {"longest_overlong_three_and_four", "\xE0\x9F\xBF\xF0\x8F\xBF\xBF", "???????",
     "\xE0\x9F\xBF\xF0\x8F\xBF\xBF"},
    {"bad_third_and_fourth_bytes", "\xE6\x97\xC0\xF0\x9F\x98\x20", "?????? ", "\xE6\x97\xC0\xF0\x9F\x98\x20"},
    {"c1_csi_byte", "\x9B" "2J", "?2J", "\x9B" "2J"},
    // The two-byte range at its edges: a second byte up to BF, lead bytes
    // up to DF (U+07FF is DF BF).
    {"two_byte_edges", "\xC3\xBF\xC3\xC0\xDF\xBF\xDF\xC0", "\xC3\xBF??\xDF\xBF??",
     "\xC3\xBF\xC3\xC0\xDF\xBF\xDF\xC0"},
    {"overlong_slash", "\xC0\xAF", "??", "\xC0\xAF"},
    {"overlong_three", "\xE0\x80\xAF", "???", "\xE0\x80\xAF"},
    {"overlong_four", "\xF0\x80\x80\xAF", "????", "\xF0\x80\x80\xAF"},
    {"overlong_escape", "\xC1\x9B", "??", "\xC1\x9B"},
    {"surrogate", "\xED\xA0\x80", "???", "\xED\xA0\x80"},
    {"above_last_character", "\xF4\x90\x80\x80", "????", "\xF4\x90\x80\x80"},
    {"lead_f5", "\xF5\x80\x80\x80", "????", "\xF5\x80\x80\x80"},
    {"lone_continuation", "A\x80" "B", "A?B", "A\x80" "B"},
    {"cut_at_the_end", "AB\xE6\x97", "AB??", "AB\xE6\x97"},
    {"cut_before_ascii", "\xE6" "A\xE6\x97" "B", "?A??B", "\xE6" "A\xE6\x97" "B"},
    {"cut_before_escape", "\xE6\x97\x1B", "???", "\xE6\x97?"},
};

class TerminalName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TerminalName, ShowsOnlyWhatATerminalCanShow)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(shown(c.name, true), c.on_utf8);
    EXPECT_EQ(shown(c.name, false), c.on_other);
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalName, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
