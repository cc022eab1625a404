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

// The temporary file's name beside the output: "NAME.TIF.part" and a suffix
// of temporary_suffix_length lower-case letters and digits made from the
// random bytes given, one byte a character; "TIMTOTIFF.part..." when the
// output's own name leaves no room for it within the usual 255-byte limit.
// Nobody can guess the name a run will take, so names planted beforehand
// cannot stop it; ".part" still tells a leftover for what it is.
constexpr std::size_t temporary_suffix_length = 10;
struct TemporarySuffix {
    unsigned char random[temporary_suffix_length];
};
void temporary_output_name(Name* name, const Name& out_name, const TemporarySuffix& suffix);

// How many names are drawn before a run gives up on making its temporary
// file: with 36^10 names, a second draw is needed only where someone forces
// the clash.
constexpr int temporary_attempts = 100;

// What became of one try at making the temporary file.
enum TemporaryTry { temporary_made, temporary_name_taken, temporary_failed };

// Makes the temporary file beside out_name: draw(&suffix) gives the random
// bytes of each name (false when the system gives none), try_name(*name)
// tries it. True once one is made, *name holding it; false when a try fails
// for another reason than a taken name, no random bytes can be had, or
// every name drawn was taken.
template <typename Draw, typename F>
bool make_temporary(Name* name, const Name& out_name, Draw draw, F try_name)
{
    for (int n = 0; n < temporary_attempts; ++n) {
        TemporarySuffix suffix;
        if (!draw(&suffix))
            return false;
        temporary_output_name(name, out_name, suffix);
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
