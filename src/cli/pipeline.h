// The conversion between two open streams, shared by the driver and the fuzz
// target so both run exactly the same code.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tim.h"

// Writes the header for a supported mode (0-3), then the converted pixels.
ConvertResult write_tiff(const TimInfo& info, std::FILE* in, std::FILE* out);

// The size of the TIFF that write_tiff makes of the input from its current
// position (the first pixel byte) to its end, found by reading that far.
// False on a read error.
bool tiff_size(const TimInfo& info, std::FILE* in, std::uint64_t* size);
