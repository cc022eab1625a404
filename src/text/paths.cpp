// File names. A path is taken apart byte by byte: names are UTF-8 or
// single bytes, and neither ever holds an ASCII byte inside a character of
// its own, so a '/' is always a '/'. Which bytes separate folders is the
// caller's to say (see process_separators), so this file knows nothing of any
// platform.
//
// Every name is built by name_join into a buffer of its own; nothing here
// allocates.
#include <cstdio>
#include <cstring>

#include "text/paths.h"

#include "text/ascii.h"

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

bool is_separator(char c, PathSeparators separators)
{
    return c == '/' || (separators == slash_colon_backslash && (c == ':' || c == '\\'));
}

// Index of the first byte of the file-name part.
std::size_t name_start(const char* path, std::size_t size, PathSeparators separators)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (is_separator(path[i], separators))
            start = i + 1;
    return start;
}

// Index of the last dot of the file-name part that begins at start; none
// when it has none.
std::size_t last_dot(const char* path, std::size_t size, std::size_t start)
{
    std::size_t dot = none;
    for (std::size_t i = start; i < size; ++i)
        if (path[i] == '.')
            dot = i;
    return dot;
}

Piece piece_of(const char* path, std::size_t begin, std::size_t end)
{
    return {path + begin, end - begin};
}

Piece text_piece(const char* text)
{
    return {text, std::strlen(text)};
}

}  // namespace

PathPieces path_pieces(const char* path, PathSeparators separators)
{
    const std::size_t size = std::strlen(path);
    const std::size_t start = name_start(path, size, separators);
    const std::size_t dot = last_dot(path, size, start);
    // A dot that opens the file-name part does not end its stem: "tex.v2.tim"
    // gives "tex.v2", ".x.y" gives ".x", ".NAME" gives ".NAME". The
    // extension runs from the last dot, whichever: ".NAME" is the
    // extension of ".NAME" too.
    const std::size_t stem_end = dot != none && dot > start ? dot : size;
    return {piece_of(path, 0, start), piece_of(path, start, stem_end), piece_of(path, dot == none ? size : dot, size)};
}

Piece path_directory(const char* path, PathSeparators separators)
{
    return path_pieces(path, separators).directory;
}

Piece path_file_name(const char* path, PathSeparators separators)
{
    const std::size_t size = std::strlen(path);
    return piece_of(path, name_start(path, size, separators), size);
}

Piece path_stem(const char* path, PathSeparators separators)
{
    return path_pieces(path, separators).stem;
}

Piece path_extension(const char* path, PathSeparators separators)
{
    return path_pieces(path, separators).extension;
}

bool build_in_name(Name* name, const PathPieces& argument)
{
    const Piece extension = argument.extension.size ? argument.extension : text_piece(".TIM");
    if (!name_join(name, {argument.directory, argument.stem, extension}))
        return false;
    upper_ascii(name->text, name->size);
    return true;
}

bool build_out_name(Name* name, const PathPieces& argument)
{
    if (!name_join(name, {argument.stem, text_piece(".TIF")}))
        return false;
    upper_ascii(name->text, name->size);
    return true;
}

int typed_in_names(Name typed[2], const PathPieces& argument)
{
    if (argument.extension.size > 0) {
        name_join(&typed[0], {argument.directory, argument.stem, argument.extension});
        return 1;
    }
    name_join(&typed[0], {argument.directory, argument.stem, text_piece(".TIM")});
    name_join(&typed[1], {argument.directory, argument.stem, text_piece(".tim")});
    return 2;
}

void temporary_output_name(Name* name, const Name& out_name, const TemporarySuffix& suffix)
{
    constexpr std::size_t longest_name = 255;
    // 36 is not a power of two: a byte's value modulo 36 favours the first
    // four characters a little, which takes nothing from a name nobody can
    // guess.
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char end[sizeof ".part" - 1 + temporary_suffix_length];
    std::memcpy(end, ".part", sizeof ".part" - 1);
    for (std::size_t i = 0; i < temporary_suffix_length; ++i)
        end[sizeof ".part" - 1 + i] = alphabet[suffix.random[i] % 36];
    const Piece tail{end, sizeof end};
    const Piece start = out_name.size + tail.size <= longest_name ? piece_of(out_name) : text_piece("TIMTOTIFF");
    name_join(name, {start, tail});
}
