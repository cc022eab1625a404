// Creating and replacing the output, and cleaning up after a failed or
// interrupted run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "text/name.h"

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
