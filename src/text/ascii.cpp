/*
 * Folds case one byte at a time through ascii_upper, so sizes never change.
 */
#include "text/ascii.h"

void upper_ascii(char* s, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        s[i] = ascii_upper(s[i]);
}

bool same_ignoring_ascii_case(Piece a, Piece b)
{
    // Keeps the loop's index within b; two empty pieces match.
    if (a.size != b.size)
        return false;
    for (std::size_t i = 0; i < a.size; ++i)
        if (ascii_upper(a.data[i]) != ascii_upper(b.data[i]))
            return false;
    return true;
}
