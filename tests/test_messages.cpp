// Each console text is stored twice: as it reads, which must be the text
// the user documentation gives, and as Shift JIS bytes, which must be that
// same text encoded character by character with the codes below.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

// The C library's converter is the reference where it is glibc's, which has
// both codes whole (the Windows build has none).
#if defined(__GLIBC__)
#include <iconv.h>
#define HAVE_ICONV 1
#else
#define HAVE_ICONV 0
#endif

#include "cli/messages.h"
#include "text/terminal.h"

namespace {

// The Shift JIS code of every character the texts use.
struct Character {
    const char* text;
    const char* sjis;
};

const Character characters[] = {
    {"レ", "\x83\x8C"}, {"イ", "\x83\x43"}, {"ー", "\x81\x5B"}, {"ン", "\x83\x93"}, {"用", "\x97\x70"},
    {"画", "\x89\xE6"}, {"像", "\x91\x9C"}, {"フ", "\x83\x74"}, {"ァ", "\x83\x40"}, {"ル", "\x83\x8B"},
    {"コ", "\x83\x52"}, {"バ", "\x83\x6F"}, {"タ", "\x83\x5E"}, {"使", "\x8E\x67"}, {"法", "\x96\x40"},
    {"を", "\x82\xF0"}, {"に", "\x82\xC9"}, {"変", "\x95\xCF"}, {"換", "\x8A\xB7"}, {"し", "\x82\xB5"},
    {"ま", "\x82\xDC"}, {"す", "\x82\xB7"}, {"指", "\x8E\x77"}, {"定", "\x92\xE8"}, {"成", "\x90\xAC"},
    {"功", "\x8C\xF7"}, {"る", "\x82\xE9"}, {"と", "\x82\xC6"}, {"カ", "\x83\x4A"}, {"ト", "\x83\x67"},
    {"デ", "\x83\x66"}, {"ィ", "\x83\x42"}, {"ク", "\x83\x4E"}, {"リ", "\x83\x8A"}, {"が", "\x82\xAA"},
    {"作", "\x8D\xEC"}, {"さ", "\x82\xB3"}, {"れ", "\x82\xEA"}, {"開", "\x8A\x4A"}, {"け", "\x82\xAF"},
    {"せ", "\x82\xB9"}, {"ん", "\x82\xF1"}, {"で", "\x82\xC5"}, {"き", "\x82\xAB"}, {"な", "\x82\xC8"},
    {"い", "\x82\xA2"}, {"構", "\x8D\x5C"}, {"造", "\x91\xA2"}, {"異", "\x88\xD9"}, {"常", "\x8F\xED"},
    {"情", "\x8F\xEE"}, {"報", "\x95\xF1"}, {"こ", "\x82\xB1"}, {"の", "\x82\xCC"}, {"は", "\x82\xCD"},
    {"対", "\x91\xCE"}, {"応", "\x89\x9E"}, {"て", "\x82\xC4"}, {"中", "\x92\x86"}, {"終", "\x8F\x49"},
    {"了", "\x97\xB9"}, {"た", "\x82\xBD"},
};

// The code point of a UTF-8 character of up to three bytes.
std::uint32_t code_point(const std::string& utf8)
{
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i])); };
    if (utf8.size() == 1)
        return b(0);
    if (utf8.size() == 2)
        return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
}

// The Shift JIS code of the character at row and cell of the JIS X 0208
// table.
std::string shift_jis_of(int row, int cell)
{
    const int lead = (row + 1) / 2 + (row <= 62 ? 0x80 : 0xC0);
    const int trail = row % 2 ? cell + 0x3F + (cell >= 64 ? 1 : 0) : cell + 0x9E;
    return {static_cast<char>(lead), static_cast<char>(trail)};
}

// The kana lie in the order of their code points, hiragana on row 4 and
// katakana on row 5 from cell 1, so those entries of the table are checked
// without it.
TEST(Characters, KanaCodesFollowTheirRows)
{
    int kana = 0;
    for (const Character& c : characters) {
        const std::uint32_t u = code_point(c.text);
        if (u >= 0x3041 && u <= 0x3093) {
            EXPECT_EQ(c.sjis, shift_jis_of(4, static_cast<int>(u - 0x3041) + 1)) << c.text;
            ++kana;
        } else if (u >= 0x30A1 && u <= 0x30F6) {
            EXPECT_EQ(c.sjis, shift_jis_of(5, static_cast<int>(u - 0x30A1) + 1)) << c.text;
            ++kana;
        }
    }
    EXPECT_EQ(kana, 37);
    // The long vowel mark is row 1, cell 28.
    EXPECT_EQ(shift_jis_of(1, 28), "\x81\x5B");
}

// The text in Shift JIS: ASCII as it is, every other character by the
// table. A character missing from the table fails the test.
std::string sjis_of(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += text[i++];
            continue;
        }
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        const std::string character = text.substr(i, length);
        const Character* found = nullptr;
        for (const Character& c : characters)
            if (character == c.text)
                found = &c;
        if (!found) {
            ADD_FAILURE() << "no Shift JIS code for " << character;
            return {};
        }
        out += found->sjis;
        i += length;
    }
    return out;
}

struct MessageCase {
    const char* label;
    const Message* message;
    const char* text;
};

const MessageCase message_cases[] = {
    {"banner", &msg_banner, "TIM 画像ファイルコンバータ Version 1.01\n"},
    {"copyright", &msg_copyright, "Copyright (C) 2026 The timtotiff Authors\n\n"},
    {"usage1", &msg_usage1, "使用法:\t%s <Sourcefile[.TIM]>\n\n"},
    {"usage2", &msg_usage2, "TIM 画像ファイル (*.TIM) を TIFF に変換します\n"},
    {"usage3", &msg_usage3, "<Sourcefile[.TIM]> に TIM 画像ファイルを指定します\n"},
    {"usage4", &msg_usage4, "変換に成功するとカレントディレクトリに Sourcefile.TIF が作成されます\n"},
    {"cannot_open", &msg_cannot_open, "ファイルを開けません [%s]\n"},
    {"not_convertible", &msg_not_convertible, "変換できないファイルです [%s]\n"},
    {"bad_structure", &msg_bad_structure, "ファイル構造が異常です [%s]\n"},
    {"image_info", &msg_image_info, "画像情報 [%s] [%dbitColor(Mode=%d)] [X=%d] [Y=%d]\n"},
    {"unsupported", &msg_unsupported, "このファイルには対応していません [%s]\n"},
    {"converting", &msg_converting, "変換中.. [%s] -> [%s]\n"},
    {"cannot_create", &msg_cannot_create, "ファイルを作成できません [%s]\n"},
    {"done", &msg_done, "変換終了しました\n"},
};

void PrintTo(const MessageCase& c, std::ostream* os)
{
    *os << c.text;
}

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, ReadAsDocumentedAndEncodeToTheirShiftJisBytes)
{
    const MessageCase& c = GetParam();
    EXPECT_EQ(std::string(c.message->text), c.text);
    EXPECT_EQ(std::string(c.message->sjis), sjis_of(c.text));
}

INSTANTIATE_TEST_SUITE_P(Table, Messages, ::testing::ValuesIn(message_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// What an EUC-JP terminal is given: each character of JIS X 0208 as its row
// and cell, each plus 0xA0, from its Shift JIS code by the program's
// arithmetic; ASCII as it is; a half-width katakana after 0x8E.
std::string euc_jp_of(const std::string& sjis)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(sjis.data());
    std::string out;
    for (std::size_t i = 0; i < sjis.size();) {
        unsigned char euc[2];
        std::size_t euc_size = 0;
        const std::size_t taken = euc_jp_of_shift_jis(bytes + i, sjis.size() - i, euc, &euc_size);
        EXPECT_GE(taken, 1u);
        EXPECT_LE(taken, sjis.size() - i);
        out.append(reinterpret_cast<const char*>(euc), euc_size);
        i += taken;
    }
    return out;
}

TEST(EucJp, EveryRowAndCellOfJisX0208)
{
    for (int row = 1; row <= 94; ++row)
        for (int cell = 1; cell <= 94; ++cell) {
            const std::string euc{static_cast<char>(row + 0xA0), static_cast<char>(cell + 0xA0)};
            ASSERT_EQ(euc_jp_of(shift_jis_of(row, cell)), euc) << row << "-" << cell;
        }
}

#if HAVE_ICONV
// text converted by the system's own converter (iconv), or "" when it has
// no such conversion or the text holds a character the other lacks.
std::string iconv_of(const std::string& text, const char* from, const char* to)
{
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "";
    std::string in = text;
    std::string out(4 * in.size() + 4, '\0');
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    const std::size_t r = iconv(cd, &in_at, &in_left, &out_at, &out_left);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || in_left != 0)
        return "";
    out.resize(out.size() - out_left);
    return out;
}

bool iconv_has(const char* from, const char* to)
{
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

// Every two-byte code of Shift JIS and every half-width katakana that the
// system's converter knows, as it writes them in EUC-JP: all of JIS X 0208's
// characters.
TEST(EucJp, EveryCharacterAsTheSystemsConverterHasIt)
{
    if (!iconv_has("SHIFT_JIS", "EUC-JP"))
        GTEST_SKIP() << "the C library converts no Shift JIS to EUC-JP";
    int characters = 0;
    for (int lead = 0x81; lead <= 0xEF; ++lead)
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if ((lead > 0x9F && lead < 0xE0) || trail == 0x7F)
                continue;
            const std::string sjis{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string euc = iconv_of(sjis, "SHIFT_JIS", "EUC-JP");
            if (euc.empty())
                continue;
            ++characters;
            ASSERT_EQ(euc_jp_of(sjis), euc) << std::hex << lead << " " << trail;
        }
    EXPECT_EQ(characters, 6879);
    for (int kana = 0xA1; kana <= 0xDF; ++kana) {
        const std::string sjis{static_cast<char>(kana)};
        EXPECT_EQ(euc_jp_of(sjis), iconv_of(sjis, "SHIFT_JIS", "EUC-JP")) << std::hex << kana;
    }
}
#endif

TEST(EucJp, AsciiHalfWidthKatakanaAndBytesOfNoCharacter)
{
    EXPECT_EQ(euc_jp_of("A\t[%s]\n~\\"), "A\t[%s]\n~\\");
    EXPECT_EQ(euc_jp_of("\xA1\xB1\xDF"), "\x8E\xA1\x8E\xB1\x8E\xDF");
    // A lead byte without its trail byte, a trail byte that is none, and
    // bytes that open no character.
    EXPECT_EQ(euc_jp_of("\x83"), "?");
    EXPECT_EQ(euc_jp_of("\x83\x7F"), "?\x7F");
    EXPECT_EQ(euc_jp_of("\x80\xA0\xF0\x40"), "???@");
    // Trail bytes just outside 0x40-0xFC.
    EXPECT_EQ(euc_jp_of("\x81\x3F"), "??");
    EXPECT_EQ(euc_jp_of("\x81\xFD"), "??");
}

TEST(EucJp, ALeadByteAtTheEndOfItsTextReadsNoFurther)
{
    // The byte after the text would make a character of it.
    const unsigned char text[] = {0x83, 0x40};
    unsigned char euc[2];
    std::size_t euc_size = 0;
    EXPECT_EQ(euc_jp_of_shift_jis(text, 1, euc, &euc_size), 1u);
    EXPECT_EQ(euc_size, 1u);
    EXPECT_EQ(euc[0], '?');
    EXPECT_EQ(euc_jp_of_shift_jis(text, 2, euc, &euc_size), 2u);
    EXPECT_EQ(euc_size, 2u);
}

#if HAVE_ICONV
class MessagesInEucJp : public ::testing::TestWithParam<MessageCase> {};

// Every text as the system's converter writes it in EUC-JP.
TEST_P(MessagesInEucJp, AsTheSystemsConverterWritesThem)
{
    if (!iconv_has("UTF-8", "EUC-JP"))
        GTEST_SKIP() << "the C library converts no UTF-8 to EUC-JP";
    const MessageCase& c = GetParam();
    const std::string expected = iconv_of(c.message->text, "UTF-8", "EUC-JP");
    ASSERT_FALSE(expected.empty()) << c.label;
    EXPECT_EQ(euc_jp_of(c.message->sjis), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, MessagesInEucJp, ::testing::ValuesIn(message_cases),
                         [](const auto& info) { return std::string(info.param.label); });
#endif

}  // namespace
