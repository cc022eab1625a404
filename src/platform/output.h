// The output's whole life, from its creation to its place, in one call: the
// platform makes the file, has the caller's writer write the TIFF into it,
// puts it in place, judges and retries whatever fails and leaves nothing
// half-written of what is not in place. What it keeps of the output while
// it does is its own (posix/output.cpp, windows/output.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

#include "text/name.h"

// What writes the TIFF: the caller's, called by the platform for each try.
class OutputWriter {
public:
    enum Written { written, input_unreadable, output_unwritable };
    // Writes the whole TIFF into out from its first byte; the input stands
    // at its first pixel byte. output_unwritable leaves the system's own
    // word on why (errno, GetLastError) for the platform to read at once.
    virtual Written write(std::FILE* out) = 0;
    // Back to the first pixel byte, for a second write: false when the input
    // cannot give the same pixels again (a pipe, a file changed meanwhile).
    virtual bool start_again() = 0;
    // The TIFF's size in bytes, the input left at its first pixel byte:
    // asked only where a room check needs it. False when it cannot be told.
    virtual bool size(std::uint64_t* bytes) = 0;

protected:
    ~OutputWriter() = default;
};

enum OutputOutcome {
    output_done,              // the whole TIFF stands at the output name
    output_input_unreadable,  // reading the input failed; nothing is left of the output
    output_cannot_create,     // the output could not be made, written or put in place; any
                              // earlier output is as it was, or (written in place, as "wb"
                              // writes it) cut to nothing
};

// Writes the TIFF as out_name, in the current folder, reading the open input
// in (which no output may be, by any of its names). A missing output, or a
// plain file of the running user's whose every attribute a new file can be
// given, gets a new file, private until it is whole, that takes the name
// only once complete; anything else "wb" can open (a link, a FIFO, another
// user's file, a mount point) is written where it stands, cut only once it
// is known not to be the input, and by one run at a time.
OutputOutcome files_write_output(const Name& out_name, std::FILE* in, OutputWriter& writer);

// How many times the run looks again at what stands at the output name, or
// tries again to put its file there, before it gives up with "cannot
// create": runs at once on one output each take the name in turn, and 50 at
// once all succeed well within it. A look or a try costs a few system calls;
// on Windows each try after the first four first waits a millisecond, the
// temporary file marked for deletion meanwhile, so a held output is given
// up on within about half a second, and a Ctrl-C is answered within one try.
constexpr int output_tries = 100;
