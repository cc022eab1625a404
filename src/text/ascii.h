// ASCII letter case, the only letter case the program knows: names are
// taken byte by byte, and a byte outside a-z and A-Z is never folded.
#pragma once

#include <cstddef>

#include "text/name.h"

inline char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}

// Upper-cases the ASCII letters a-z of the size bytes at s, in place.
void upper_ascii(char* s, std::size_t size);

// Whether a and b hold the same bytes but for the letter case of a-z.
bool same_ignoring_ascii_case(Piece a, Piece b);
