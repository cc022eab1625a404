// The Windows choice of how the output is written (platform/output_choice.h).
#pragma once

#include "platform/output_choice.h"

// What stands at the output name, as far as the choice goes. Past exists,
// each field counts only when those before it leave the choice open.
struct OutputStanding {
    bool has_full_path;  // the system could tell the output's full path, which ReplaceFile needs
    bool exists;         // its attributes could be read
    bool free;           // nothing stands there (not merely unknown)
    bool folder_or_read_only;
    bool reparse_point;  // a link of some kind
    bool is_input;       // may be the very file being read
    bool plain;          // a file with one name
};

// A missing output, or a plain file with one name, goes through a temporary
// file (given a full path); a folder, a read-only file ("wb" could open
// neither) or the input itself is refused; anything else, a link or a file
// with several names, is written in place.
OutputChoice choose_output(const OutputStanding& s);
