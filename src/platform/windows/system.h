// What the Windows files share: names turned into the wide calls' UTF-16,
// and the calls on them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/windows/utf.h"
#include "text/name.h"
#include "text/terminal.h"

// Names are read back from UTF-8 by utf8_decode (text/terminal.h), which
// gives the lone surrogates that utf8_from_wide writes as such.

// A name as the wide calls take it, in a buffer of its caller's: each holds
// its own for as long as it needs the name. The system takes no path of
// more than 32,767 characters, the \\?\UNC\ form included.
constexpr std::size_t wide_capacity = 32768;
struct WidePath {
    const wchar_t* text;           // into given or full
    wchar_t given[name_capacity];  // the name in UTF-16 (a UTF-8 name of name_capacity bytes never needs more)
    wchar_t full[wide_capacity];   // its full path, with room for \\?\UNC before it
};

// Sets *path to name (UTF-8) as the wide calls take it: as it is, in UTF-16,
// when its full path is within the classic limit (MAX_PATH, the closing zero
// included); otherwise as that full path in the \\?\ form, which has no
// such limit. Null when name is no UTF-8 (a lone surrogate in the argument)
// or the system cannot tell its full path. The text stays in *path until
// the next call on it.
const wchar_t* wide_path(WidePath* path, const char* name);

// The wide calls on one UTF-8 name, each turning it into UTF-16 for itself
// and holding nothing past its return. A name that has no UTF-16 form is
// one no file has: the call fails as for an invalid name.
DWORD attributes_of(const char* name);
BOOL set_attributes(const char* name, DWORD attributes);
HANDLE create_file(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags);
BOOL delete_file(const char* name);
BOOL free_space_at(const char* folder, ULARGE_INTEGER* free_space);
// name opened for binary reading (_wfopen "rb"): null when it cannot be.
std::FILE* open_read_stream(const char* name);

// Sets *path to the full path of name, in UTF-8. False, with *path empty,
// when the system cannot tell it, it holds a lone surrogate (a folder's name
// may), or it does not fit.
bool full_path(Name* path, const char* name);

// Sets the file name of *path, a full path, to the one the file open at h
// has on the disk: its long name, where path reached it by its 8.3 short
// name. False, *path as it was, when the system cannot tell it.
bool name_on_disk(HANDLE h, Name* path);

// Whether the file name of path is a device's (CON, NUL, COM1...), which is
// neither read nor written.
bool names_a_device(const char* path);

HANDLE handle_of(std::FILE* f);
