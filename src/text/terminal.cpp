// The console's rules that need no operating system: which locale reads
// UTF-8, and which bytes of a name a terminal may be given.
#include "text/terminal.h"

#include <cstring>

#include "text/ascii.h"

namespace {

// The control characters a name must not put on a terminal: C0 and DEL.
bool is_c0_or_del(unsigned char b)
{
    return b < 0x20 || b == 0x7F;
}

bool is_continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the valid shortest-form UTF-8 sequence at s, 0 when there
// is none: no overlong forms, no surrogates (U+D800-U+DFFF), nothing above
// U+10FFFF.
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t n)
{
    const unsigned char b = s[0];
    if (b < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (n < length || s[1] < low || s[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!is_continuation(s[i]))
            return 0;
    return length;
}

}  // namespace

bool locale_reads_utf8(const char* lc_all, const char* lc_ctype, const char* lang)
{
    const char* locale = nullptr;
    for (const char* v : {lc_all, lc_ctype, lang})
        if (v && *v) {
            locale = v;
            break;
        }
    if (!locale)
        return false;
    const char* dot = std::strchr(locale, '.');
    if (!dot)
        return false;
    const char* charset = dot + 1;
    const Piece named = {charset, std::strcspn(charset, "@")};
    return same_ignoring_ascii_case(named, {"UTF-8", 5}) || same_ignoring_ascii_case(named, {"UTF8", 4});
}

std::size_t terminal_character_length(const unsigned char* s, std::size_t n, bool utf8)
{
    if (!utf8)
        return is_c0_or_del(s[0]) ? 0 : 1;
    const std::size_t length = utf8_sequence_length(s, n);
    if (length == 1 && is_c0_or_del(s[0]))
        return 0;
    // U+0080-U+009F, the C1 controls, are C2 80 to C2 9F.
    if (length == 2 && s[0] == 0xC2 && s[1] <= 0x9F)
        return 0;
    return length;
}
