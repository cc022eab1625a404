// What a terminal may be given of a name, which character set the
// environment's locale gives it, and the texts in EUC-JP: the console's
// rules that need no operating system.
#pragma once

#include <cstddef>
#include <cstdint>

// The one UTF-8 decoder of the program: the code point of the sequence at s
// (n > 0 bytes left) in *c, and the sequence's length; 0 when none starts
// there (a continuation byte, an overlong form, a cut sequence, anything
// above U+10FFFF). The three bytes of a surrogate's code point (ED A0 80 to
// ED BF BF) decode to that surrogate: the Windows side holds a name's lone
// surrogate so; which characters may be shown is terminal_shows's.
std::size_t utf8_decode(const unsigned char* s, std::size_t n, std::uint32_t* c);

inline bool is_surrogate(std::uint32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// Whether a terminal, of either system, may be shown the character c of a
// name. Not the C0 controls, DEL or the C1 controls, which a terminal acts
// on; not a surrogate, which no character set can show alone; nor the
// noncharacters U+FDD0-U+FDEF, U+FFFE and U+FFFF, which no text may hold
// for others to read. A POSIX terminal in UTF-8 and the Windows console
// take the same; only a terminal in Shift JIS or EUC-JP is given a name's
// bytes (terminal_character_length).
bool terminal_shows(std::uint32_t c);

// The character set a POSIX terminal is given the texts in.
enum TerminalCharset { terminal_utf8, terminal_shift_jis, terminal_euc_jp };

// The character set of the locale that the environment names: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty, its character set
// being the part after the first "." up to any "@". Shift JIS for SJIS,
// SHIFT_JIS, SHIFT-JIS, CP932 and WINDOWS-31J, EUC-JP for EUCJP, EUC-JP and
// UJIS, in any letter case; UTF-8 for any other, and for no locale or one
// without a character set ("C", "POSIX"), as on a freshly installed system.
// Unset variables are null.
TerminalCharset terminal_charset(const char* lc_all, const char* lc_ctype, const char* lang);

// How a name is shown on a terminal, one character at a time: the length of
// the character that starts at s (n > 0 bytes left), or 0 when its first
// byte is shown as one "?". A UTF-8 terminal takes valid shortest-form UTF-8
// of the characters terminal_shows allows. A Shift JIS or EUC-JP
// terminal takes the name's bytes, which are in its user's encoding, but
// the C0 controls and DEL, and an EUC-JP one none of 0x80-0x8D and
// 0x90-0xA0 either, which no EUC-JP character holds.
std::size_t terminal_character_length(const unsigned char* s, std::size_t n, TerminalCharset charset);

// The EUC-JP form of the Shift JIS character at s (n > 0 bytes left), by
// the arithmetic that joins the two encodings of JIS X 0208, so no table:
// writes it to out, *out_size its length (1 or 2), and returns how many
// bytes of s it took. A byte that begins no Shift JIS character gives "?".
std::size_t euc_jp_of_shift_jis(const unsigned char* s, std::size_t n, unsigned char out[2], std::size_t* out_size);
