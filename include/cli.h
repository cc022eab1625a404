// Command-line front end: name derivation, console messages, the conversion
// steps the driver runs, and the driver itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "tim.h"

// Which bytes separate folders in a path: '/' alone on POSIX, where ':' and
// '\' are bytes of a name like any other; '/', ':' and '\' on Windows. The
// program asks the platform (files_separators).
enum PathSeparators { slash_only, slash_colon_backslash };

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

// The one way a name is built: the pieces one after another. False, with
// *name holding only the pieces, when they and a closing zero do not fit.
bool name_join(Name* name, std::initializer_list<Piece> pieces);

// Path pieces, taken byte by byte: a name is UTF-8 or single bytes, with no
// ASCII byte inside a character. The file-name part is what follows the
// last separator; its stem ends at its last dot (a dot that opens it does
// not count), its extension runs from its last dot, whichever, to the end.
// Each is a piece of path.
Piece path_directory(const char* path, PathSeparators separators);
Piece path_file_name(const char* path, PathSeparators separators);
Piece path_stem(const char* path, PathSeparators separators);
Piece path_extension(const char* path, PathSeparators separators);

// Upper-cases the ASCII letters a-z of the size bytes at s, in place.
void upper_ascii(char* s, std::size_t size);

// Names built from the one argument: directory + stem + extension (".TIM"
// when there is none), and stem + ".TIF"; both upper-cased, ASCII a-z only.
// False when the name does not fit (see Name).
bool build_in_name(Name* name, const char* argument, PathSeparators separators);
bool build_out_name(Name* name, const char* argument, PathSeparators separators);

// The n-th name tried for the temporary file beside the output: "NAME.TIF.part",
// then ".part1", ".part2"...; "TIMTOTIFF.part..." when the output's own name
// leaves no room for the suffix within the usual 255-byte limit.
void temporary_output_name(Name* name, const Name& out_name, int n);

// The input names as the argument spells them, before upper-casing:
// directory + stem + extension, or, when it has none, the stem with ".TIM"
// and then with ".tim". Returns how many (1 or 2); they fit whenever the
// input name does, having its size.
int typed_in_names(Name typed[2], const char* argument, PathSeparators separators);

// A console text in its two forms: as it reads (UTF-8) and as its Shift JIS
// bytes. Both hold the same conversions (%s a name, given as a const Name*;
// %d a number) in the same order.
struct Message {
    const char* text;
    const char* sjis;
};

extern const Message msg_banner;
extern const Message msg_copyright;
extern const Message msg_usage1;
extern const Message msg_usage2;
extern const Message msg_usage3;
extern const Message msg_usage4;
extern const Message msg_cannot_open;
extern const Message msg_not_convertible;
extern const Message msg_bad_structure;
extern const Message msg_image_info;
extern const Message msg_unsupported;
extern const Message msg_converting;
extern const Message msg_cannot_create;
extern const Message msg_done;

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
// of characters other than the C0 controls, DEL, the C1 controls and the
// noncharacters U+FDD0-U+FDEF, U+FFFE and U+FFFF. A Shift JIS or EUC-JP
// terminal takes the name's bytes, which are in its user's encoding, but
// the C0 controls and DEL, and an EUC-JP one none of 0x80-0x8D and
// 0x90-0xA0 either, which no EUC-JP character holds.
std::size_t terminal_character_length(const unsigned char* s, std::size_t n, TerminalCharset charset);

// The EUC-JP form of the Shift JIS character at s (n > 0 bytes left), by
// the arithmetic that joins the two encodings of JIS X 0208, so no table:
// writes it to out, *out_size its length (1 or 2), and returns how many
// bytes of s it took. A byte that begins no Shift JIS character gives "?".
std::size_t euc_jp_of_shift_jis(const unsigned char* s, std::size_t n, unsigned char out[2], std::size_t* out_size);

// Writes the header for a supported mode (0-3), then the converted pixels.
ConvertResult write_tiff(const TimInfo& info, std::FILE* in, std::FILE* out);

// The size of the TIFF that write_tiff makes of the input from its current
// position (the first pixel byte) to its end, found by reading that far.
// False on a read error.
bool tiff_size(const TimInfo& info, std::FILE* in, std::uint64_t* size);

void print_usage(const char* program_path);

// The whole run: returns the exit status (0 done, 1 usage or unusable
// input, 2 a file that cannot be opened, created or written).
int timtotiff_main(int argc, char** argv);
