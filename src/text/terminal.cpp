// The console's rules that need no operating system: which character set a
// locale gives a terminal, which bytes of a name a terminal may be given,
// and the texts in EUC-JP.
#include "text/terminal.h"

#include <cstring>
#include <initializer_list>

#include "text/ascii.h"

namespace {

// The control characters a name must not put on a terminal: C0 and DEL.
bool is_c0_or_del(unsigned char b)
{
    return b < 0x20 || b == 0x7F;
}

}  // namespace

std::size_t utf8_decode(const unsigned char* s, std::size_t n, std::uint32_t* c)
{
    const unsigned char b = s[0];
    if (b < 0x80) {
        *c = b;
        return 1;
    }
    std::size_t length;
    std::uint32_t least;  // the smallest code point of that length: shorter is overlong
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        least = 0x80;
        *c = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        least = 0x800;
        *c = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        least = 0x10000;
        *c = b & 0x07u;
    } else {
        return 0;
    }
    if (n < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        *c = (*c << 6) | (s[i] & 0x3Fu);
    }
    return *c >= least && *c <= 0x10FFFF ? length : 0;
}

bool terminal_shows(std::uint32_t c)
{
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool noncharacter = (c >= 0xFDD0 && c <= 0xFDEF) || c == 0xFFFE || c == 0xFFFF;
    return !control && !is_surrogate(c) && !noncharacter;
}

namespace {

// A character set name as a locale gives it, against the names of one set.
bool is_one_of(Piece charset, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (same_ignoring_ascii_case(charset, {name, std::strlen(name)}))
            return true;
    return false;
}

}  // namespace

TerminalCharset terminal_charset(const char* lc_all, const char* lc_ctype, const char* lang)
{
    const char* locale = nullptr;
    for (const char* v : {lc_all, lc_ctype, lang})
        if (v && *v) {
            locale = v;
            break;
        }
    if (!locale)
        return terminal_utf8;
    const char* dot = std::strchr(locale, '.');
    if (!dot)
        return terminal_utf8;
    const char* charset = dot + 1;
    const Piece named = {charset, std::strcspn(charset, "@")};
    if (is_one_of(named, {"SJIS", "SHIFT_JIS", "SHIFT-JIS", "CP932", "WINDOWS-31J"}))
        return terminal_shift_jis;
    if (is_one_of(named, {"EUCJP", "EUC-JP", "UJIS"}))
        return terminal_euc_jp;
    return terminal_utf8;
}

std::size_t terminal_character_length(const unsigned char* s, std::size_t n, TerminalCharset charset)
{
    if (charset == terminal_shift_jis)
        return is_c0_or_del(s[0]) ? 0 : 1;
    if (charset == terminal_euc_jp) {
        // No EUC-JP character holds 0x80-0x8D or 0x90-0xA0; 0x8E and 0x8F
        // open one, and 0x9B alone would act as a control.
        const unsigned char b = s[0];
        return is_c0_or_del(b) || (b >= 0x80 && b <= 0x8D) || (b >= 0x90 && b <= 0xA0) ? 0 : 1;
    }
    std::uint32_t c;
    const std::size_t length = utf8_decode(s, n, &c);
    return length && terminal_shows(c) ? length : 0;
}

std::size_t euc_jp_of_shift_jis(const unsigned char* s, std::size_t n, unsigned char out[2], std::size_t* out_size)
{
    const unsigned char b = s[0];
    *out_size = 1;
    if (b < 0x80) {
        out[0] = b;
        return 1;
    }
    if (b >= 0xA1 && b <= 0xDF) {  // a half-width katakana: SS2, then the byte
        out[0] = 0x8E;
        out[1] = b;
        *out_size = 2;
        return 1;
    }
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF);
    const unsigned char t = n >= 2 ? s[1] : 0;
    if (!lead || t < 0x40 || t == 0x7F || t > 0xFC) {
        out[0] = '?';
        return 1;
    }
    // Each lead byte holds two rows of the JIS X 0208 table: the odd row in
    // trail bytes 0x40-0x9E (0x7F left out), the even one in 0x9F-0xFC.
    int row = 2 * (b - (b <= 0x9F ? 0x81 : 0xC1)) + 1;
    int cell;
    if (t >= 0x9F) {
        ++row;
        cell = t - 0x9E;
    } else {
        cell = t - 0x3F - (t > 0x7F ? 1 : 0);
    }
    out[0] = static_cast<unsigned char>(row + 0xA0);
    out[1] = static_cast<unsigned char>(cell + 0xA0);
    *out_size = 2;
    return 2;
}
