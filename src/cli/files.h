// The program's dealings with the file system and the process: finding the
// input, creating and replacing the output, and cleaning up after a failed
// or interrupted run. Everything that needs the operating system's own
// interfaces lives behind these few calls, one implementation per platform.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Run first. Makes a console that cannot be written harmless to the run
// (a closed pipe, a closed descriptor), turns a file size limit into a write
// failure, and arranges for an interruption to remove a half-written output.
void files_start();

// Whether a byte of a name opens a double-byte character: never on POSIX,
// where a name is UTF-8 or single bytes and an ASCII byte is always itself;
// on Windows, as the ANSI code page in which names arrive has it.
bool files_lead_byte(unsigned char byte);

// Whether an argument that begins with '/' is a switch (and so gets the
// usage text): on Windows; on POSIX it is an absolute path.
extern const bool files_slash_begins_a_switch;

// Opens the input for binary reading, trying in turn:
//   1. in_name as built; whatever stands there is the input;
//   2. the spellings the argument gives (typed), the first regular file;
//   3. the components of in_name matched against their folders ignoring
//      ASCII case: the exact spelling first, then the others in byte order,
//      the first of the right kind (a folder inside the path, a regular
//      file at its end).
// Returns null when none can be opened, or when a name that is not a disk
// file (a device) would be read.
std::FILE* files_open_input(const std::string& in_name, const std::vector<std::string>& typed);

// Creates out_name for binary writing. A missing or plain file of the
// running user's is written to a temporary file beside it that replaces it
// only once complete; anything else that "wb" can open (a link, a FIFO,
// someone else's file) is written in place. Returns null, touching nothing,
// when the output cannot be opened or would be the input itself.
std::FILE* files_create_output(const std::string& out_name, std::FILE* in);

// Closes the output and puts it in place. False when closing or replacing
// failed; the output is then discarded as by files_discard_output.
bool files_finish_output();

// Closes the output and leaves nothing half-written: the temporary file is
// removed, an output written in place is cut to zero bytes.
void files_discard_output();
