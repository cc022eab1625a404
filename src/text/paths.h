// File names taken apart and built: the folder, file-name, stem and
// extension of a path, the input and output names of the one argument, and
// the temporary file's name beside the output.
#pragma once

#include <cstddef>

#include "text/name.h"

// Which bytes separate folders in a path: '/' alone on POSIX, where ':' and
// '\' are bytes of a name like any other; '/', ':' and '\' on Windows. The
// program asks the platform (process_separators, platform/process.h).
enum PathSeparators { slash_only, slash_colon_backslash };

// Path pieces, taken byte by byte: a name is UTF-8 or single bytes, with no
// ASCII byte inside a character. The file-name part is what follows the
// last separator; its stem ends at its last dot (a dot that opens it does
// not count), its extension runs from its last dot, whichever, to the end.
// Each is a piece of path.
Piece path_directory(const char* path, PathSeparators separators);
Piece path_file_name(const char* path, PathSeparators separators);
Piece path_stem(const char* path, PathSeparators separators);
Piece path_extension(const char* path, PathSeparators separators);

// A path taken apart once: its folder (up to and with the last separator),
// stem and extension, each as path_directory, path_stem and path_extension
// give it. The names of the run are joins of these pieces.
struct PathPieces {
    Piece directory;
    Piece stem;
    Piece extension;
};
PathPieces path_pieces(const char* path, PathSeparators separators);

// Names built from the one argument's pieces: directory + stem + extension
// (".TIM" when there is none), and stem + ".TIF"; both upper-cased, ASCII
// a-z only. False when the name does not fit (see Name).
bool build_in_name(Name* name, const PathPieces& argument);
bool build_out_name(Name* name, const PathPieces& argument);

// The n-th name tried for the temporary file beside the output: "NAME.TIF.part",
// then ".part1", ".part2"...; "TIMTOTIFF.part..." when the output's own name
// leaves no room for the suffix within the usual 255-byte limit.
// The names tried run from n = 0 to temporary_attempts - 1: enough to pass
// over any number of leftovers a user could run into.
constexpr int temporary_attempts = 1000;
void temporary_output_name(Name* name, const Name& out_name, int n);

// What became of one try at making the temporary file.
enum TemporaryTry { temporary_made, temporary_name_taken, temporary_failed };

// Makes the temporary file beside out_name: try_name(*name) for each name in
// turn, while the one tried is taken. True once one is made, *name holding it.
template <typename F>
bool make_temporary(Name* name, const Name& out_name, F try_name)
{
    for (int n = 0; n < temporary_attempts; ++n) {
        temporary_output_name(name, out_name, n);
        switch (try_name(*name)) {
        case temporary_made: return true;
        case temporary_name_taken: continue;
        case temporary_failed: return false;
        }
    }
    return false;
}

// The input names as the argument spells them, before upper-casing:
// directory + stem + extension, or, when it has none, the stem with ".TIM"
// and then with ".tim". Returns how many (1 or 2); they fit whenever the
// input name does, having its size.
int typed_in_names(Name typed[2], const PathPieces& argument);
