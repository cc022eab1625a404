// The program's dealings with the file system and the process: finding the
// input, creating and replacing the output, and cleaning up after a failed
// or interrupted run. Everything that needs the operating system's own
// interfaces lives behind these few calls, one implementation per platform.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cli.h"

// Run first. Makes a console that cannot be written harmless to the run
// (a closed pipe, a closed descriptor), turns a file size limit into a write
// failure, and arranges for every signal or console event that ends the
// process to remove a half-written output first.
void files_start();

// Which bytes separate folders: on POSIX only '/', as the system has it.
extern const PathSeparators files_separators;

// Whether an argument that begins with '/' is a switch (and so gets the
// usage text): on Windows; on POSIX it is an absolute path.
extern const bool files_slash_begins_a_switch;

// Opens the input for binary reading. typed holds the typed_count spellings
// the argument gives (typed_in_names). Tried in turn:
//   1. the name as typed: with an extension, whatever stands there is the
//      input; without one, the first of its spellings that can be read as
//      a file (anything but a folder or a broken link);
//   2. in_name, when it can be read as a file;
//   3. the name part by part, each part by its typed spelling if that is
//      of the kind needed there (a folder inside the path, a file at its
//      end), else the first in byte order of the folder's entries that
//      equal it but for ASCII case and are of that kind. Each folder is
//      read at most once, holding no list.
// Returns null when none can be opened, or when a name that is not a disk
// file (a device) would be read on a system that reads disk files only.
std::FILE* files_open_input(const Name& in_name, const Name* typed, int typed_count);

// Creates out_name for binary writing. A missing or plain file of the
// running user's, whose permission bits, owner, group, access control list
// and extended attributes a new file can be given, is written to a temporary
// file beside it that replaces it only once complete; anything else that "wb"
// can open (a link, a FIFO, someone else's file, a mount point) is written in
// place, cut to zero bytes only once it is known not to be the input. Returns
// null, touching nothing, when the output cannot be opened or would be the
// input itself.
std::FILE* files_create_output(const Name& out_name, std::FILE* in);

// Closes the output and puts it in place. False when closing or replacing
// failed, with errno telling why; the caller then calls files_retry_in_place,
// which either reopens the output in place or discards it.
bool files_finish_output();

// Called after writing to the output, or finishing it, failed, with errno as
// that failure left it (the caller keeps it across its own reads). When the
// failure was lack of room for the temporary file (POSIX ENOSPC/EDQUOT;
// Windows ERROR_DISK_FULL/ERROR_HANDLE_DISK_FULL) or a replacement the system refused
// because the output is a mount point (POSIX EBUSY), an earlier output
// exists, and a TIFF of tiff_size bytes fits once the earlier output's space
// is freed (fstatvfs / GetDiskFreeSpaceExW), the temporary file is removed
// and the earlier output is opened in place and cut to zero: the caller
// writes the whole TIFF again into the stream returned, then calls
// files_finish_output as usual. Otherwise returns null, having discarded the
// output as files_discard_output does.
std::FILE* files_retry_in_place(std::uint64_t tiff_size);

// Closes the output and leaves nothing half-written: the temporary file is
// removed, an output written in place is cut to zero bytes.
void files_discard_output();
