// What the Windows side keeps of an output (see platform/output.h). Plain
// types: the driver that holds it sees nothing of the system's headers.
#pragma once

#include "text/name.h"

struct OutputSystem {
    void* input_handle;          // the input's, so that no output opened later can be it
    Name path;                   // the output's full path: ReplaceFile takes no other
    Name placed;                 // the same with the file name the earlier output has on the disk, its
                                 // long one where path gives its 8.3 short name: the new one takes it
    Name folder;                 // path up to its file name
    void* temporary_handle;      // the temporary file's, the stream's own
    unsigned long temporary_id[3];  // the temporary file: volume serial number, index high and low
    unsigned long earlier_attributes;  // of the output being replaced; INVALID_FILE_ATTRIBUTES when none
    bool only_copy_kept;         // the temporary file is all there is of the new TIFF
    bool in_place_next;          // what stands at the name now is to be written in place, as "wb" would
};
