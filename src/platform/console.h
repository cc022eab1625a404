// The console's operating-system side: what standard output is, and writing
// the pieces of a message to it in the form it needs (cli/console.h decides
// nothing of that form).
#pragma once

#include <cstddef>

// Looks at standard output once. Run after process_start, which may have put
// a missing standard output on the null device.
void console_platform_start();
// A run of fixed text, given in both of its forms: as it reads (UTF-8) and
// as its Shift JIS bytes.
void console_platform_text(const char* text, std::size_t text_size, const char* sjis, std::size_t sjis_size);
// A name, as the system gave it.
void console_platform_name(const char* name, std::size_t size);
