// The conversion between two open streams, as the program, the fuzz target
// and the benchmarks run it: the header and the pixels, and again from the
// first pixel byte for an output that has to be written a second time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tim.h"

// Writes the header for a supported mode (0-3), then the converted pixels
// from the input's current position (its first pixel byte) to its end.
ConvertResult write_tiff(const TimInfo& info, std::FILE* in, std::FILE* out);

// Back to the first pixel byte: the headers are read once more from the
// start (which a pipe cannot give), so a run that never needs a second
// write asks nothing for it. They must say what they said the first time,
// or the TIFF would not match its header; false otherwise.
bool tiff_start_again(const TimInfo& info, std::FILE* in);

// The size of the TIFF that write_tiff makes of the input from its current
// position (the first pixel byte) to its end, found by reading that far.
// False on a read error.
bool tiff_size(const TimInfo& info, std::FILE* in, std::uint64_t* size);
