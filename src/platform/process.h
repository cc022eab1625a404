// Process start-up, and how the system spells a command line and paths:
// what the run needs of the process before anything else.
#pragma once

#include "text/paths.h"

// Which bytes separate folders: on POSIX only '/', as the system has it.
extern const PathSeparators process_separators;

// Whether an argument that begins with '/' is a switch (and so gets the
// usage text): on Windows; on POSIX it is an absolute path.
extern const bool process_slash_begins_a_switch;

// Run first. Makes a console that cannot be written harmless to the run
// (a closed pipe, a closed descriptor), turns a file size limit into a write
// failure, and arranges for every signal or console event that ends the
// process to remove a half-written output first.
void process_start();

#ifdef _WIN32
// The arguments wmain is given, in UTF-16 as the system holds them, as the
// run takes them: UTF-8, in args (room for four, the last a null). Returns
// the count to hand the run: the program's name and at most two arguments,
// a second being all it needs to know there are too many.
int process_arguments(int argc, wchar_t** argv, char* args[4]);
#endif
