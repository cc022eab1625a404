// Names held in buffers of their own, and the one way a name is built.
// Nothing here allocates or knows of any platform.
#pragma once

#include <cstddef>
#include <initializer_list>

// A name in a buffer of its own. Linux takes no path of 4096 bytes or more
// (PATH_MAX counts the closing zero), and the same bound serves on Windows:
// a name that does not fit is one the system would refuse anyway.
constexpr std::size_t name_capacity = 4096;

// A run of bytes: a piece of a name, or of the argument it is built from.
struct Piece {
    const char* data;
    std::size_t size;
};

// text holds the name and a closing zero when it fits (size < name_capacity).
// A name too long for it keeps the pieces it was to be made of, so that a
// message can still show it whole.
// (The text comes last: a short name then touches only the first page of it.)
struct Name {
    std::size_t size;
    Piece pieces[3];
    int piece_count;
    char text[name_capacity];
};

bool name_fits(const Name& name);

// The whole of a name that fits, as a piece.
inline Piece piece_of(const Name& name)
{
    return {name.text, name.size};
}

// The one way a name is built: the pieces one after another. False, with
// *name holding only the pieces, when they and a closing zero do not fit.
bool name_join(Name* name, std::initializer_list<Piece> pieces);
