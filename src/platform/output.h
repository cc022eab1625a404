// Creating and replacing the output, and cleaning up after a failed or
// interrupted run. The output is a value the driver holds and hands to each
// call; nothing of it is kept anywhere else, but for the little a signal or
// console event handler needs, which the platform keeps beside it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "text/name.h"

#if defined(_WIN32)
#include "platform/windows/output_system.h"
#else
#include "platform/posix/output_system.h"
#endif

// How the output is being written.
enum OutputWay {
    output_closed,           // nothing of the run's is open or to undo
    output_through_temporary,  // to a temporary file beside it, which replaces it once complete
    output_in_place,         // where it stands, cut to zero bytes first
};

// Why writing or placing the output failed, in the system's own terms (an
// errno value, a Windows error code): only the platform that gave it reads it.
struct OutputFailure {
    unsigned long code;
};

struct Output {
    std::FILE* stream;
    OutputWay way;
    bool replacing;  // the temporary file is to replace an earlier output
    Name name;       // as the driver gave it
    Name temporary;  // the temporary file's
    OutputSystem system;
};

// Creates out_name for binary writing into *output (stream set). A missing
// or plain file of the running user's, whose permission bits, owner, group,
// access control list and extended attributes a new file can be given, is
// written to a temporary file beside it that replaces it only once complete;
// anything else that "wb" can open (a link, a FIFO, someone else's file, a
// mount point) is written in place, cut to zero bytes only once it is known
// not to be the input. False, touching nothing, when the output cannot be
// opened or would be the input itself; *failure then says why, for
// files_retry_in_place (no room for a new file beside an earlier output).
bool files_create_output(Output* output, const Name& out_name, std::FILE* in, OutputFailure* failure);

// Why the last write to output.stream failed: asked at once, before anything
// else can change what the system said.
OutputFailure files_write_failure(const Output& output);

// Closes the output and puts it in place. False when closing or replacing
// failed, *failure saying why; the caller then hands that to
// files_retry_in_place, which reopens the output in place or discards it.
bool files_finish_output(Output* output, OutputFailure* failure);

// After creating, writing or finishing the output failed for the reason
// given: when the temporary file found no room, or the earlier output could not be
// replaced because it is a mount point, and a TIFF of tiff_size bytes fits
// once the earlier output's own space is freed, the temporary file is
// removed and the earlier output opened in place and cut to zero; and on
// Windows, when what another run left at the name is to be written in
// place, as "wb" would. True then: the caller writes the whole TIFF again
// into output->stream and finishes it as usual. Otherwise false, the
// output discarded as files_discard_output does.
bool files_retry_in_place(Output* output, OutputFailure failure, std::uint64_t tiff_size);

// Closes the output and leaves nothing half-written: the temporary file is
// removed, an output written in place is cut to zero bytes.
void files_discard_output(Output* output);
