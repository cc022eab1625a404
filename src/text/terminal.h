// What a terminal may be given of a name, and whether the environment's
// locale reads UTF-8: the console's rules that need no operating system.
#pragma once

#include <cstddef>

// Whether the locale that the environment names reads UTF-8: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty, its character set
// being the part after the first "." up to any "@", "UTF-8" or "UTF8" in
// any letter case. Unset variables are null.
bool locale_reads_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

// How a name is shown on a terminal, one character at a time: the length of
// the character that starts at s (n > 0 bytes left), or 0 when its first
// byte is shown as one "?". A terminal that reads UTF-8 takes valid
// shortest-form UTF-8 of characters other than the C0 controls, DEL and the
// C1 controls; any other terminal takes every byte but the C0 controls and
// DEL, which no multi-byte character of its encoding holds.
std::size_t terminal_character_length(const unsigned char* s, std::size_t n, bool utf8);
