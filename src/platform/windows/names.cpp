// Names on Windows: UTF-8 inside the program, UTF-16 for the system.
//
// Every call is a wide (W) one, given the name turned into UTF-16, in the
// \\?\ form where its full path is longer than the classic limit. No name is
// ever read in the ANSI code page, so none is replaced by a look-alike of it.
#include <io.h>

#include <cstring>
#include <cwchar>

#include "platform/lookup.h"
#include "platform/process.h"
#include "platform/windows/system.h"
#include "text/ascii.h"
#include "text/paths.h"

namespace {

// The buffers of this file, each for one use, filled and read within one
// call and held past none: this file keeps no state.
struct NamesBuffers {
    WidePath call;                 // the name given to one of the wide calls
    WidePath full;                 // full_path's: the name, and the full path the system tells
    wchar_t final[wide_capacity];  // name_on_disk's: the path the system tells for a handle
};
NamesBuffers buffers;

bool starts_with(const wchar_t* s, const wchar_t* prefix)
{
    return wcsncmp(s, prefix, wcslen(prefix)) == 0;
}


// CON, PRN, AUX, NUL, and COM and LPT with a digit 1-9 or a superscript
// one, two or three (COM¹, LPT³), name devices in every folder and with any
// extension; so does the same with blanks before the dot.
bool is_device_base(const char* base, std::size_t size)
{
    const auto is = [&](const char* device) {
        return size == std::strlen(device) && std::memcmp(base, device, size) == 0;
    };
    if (is("CON") || is("PRN") || is("AUX") || is("NUL"))
        return true;
    if (size < 4 || (std::memcmp(base, "COM", 3) != 0 && std::memcmp(base, "LPT", 3) != 0))
        return false;
    const char* digit = base + 3;
    if (size == 4)
        return digit[0] >= '1' && digit[0] <= '9';
    // U+00B9, U+00B2 and U+00B3 in UTF-8.
    return size == 5 && digit[0] == '\xC2' && (digit[1] == '\xB9' || digit[1] == '\xB2' || digit[1] == '\xB3');
}


}  // namespace

const wchar_t* wide_path(WidePath* path, const char* name)
{
    std::size_t size = 0;
    if (!utf8_to_wide(name, std::strlen(name), path->given, name_capacity, &size))
        return nullptr;
    wchar_t* const full = path->full + 8;  // room for \\?\UNC before it
    const DWORD n = GetFullPathNameW(path->given, wide_capacity - 8, full, nullptr);
    if (starts_with(path->given, L"\\\\?\\") || starts_with(path->given, L"\\\\.\\") || (n > 0 && n < MAX_PATH)) {
        path->text = path->given;
        return path->text;
    }
    if (n == 0 || n >= wide_capacity - 8)
        return nullptr;
    if (full[0] == L'\\' && full[1] == L'\\') {
        // \\server\share\... is \\?\UNC\server\share\...
        wmemcpy(path->full + 2, L"\\\\?\\UNC", 7);
        path->text = path->full + 2;
    } else {
        wmemcpy(path->full + 4, L"\\\\?\\", 4);
        path->text = path->full + 4;
    }
    return path->text;
}

namespace {

// name for one wide call; null, with the error an invalid name gives, when
// it has no UTF-16 form.
const wchar_t* call_name(const char* name)
{
    const wchar_t* wide = wide_path(&buffers.call, name);
    if (!wide)
        SetLastError(ERROR_INVALID_NAME);
    return wide;
}

}  // namespace

DWORD attributes_of(const char* name)
{
    const wchar_t* wide = call_name(name);
    return wide ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
}

BOOL set_attributes(const char* name, DWORD attributes)
{
    const wchar_t* wide = call_name(name);
    return wide && SetFileAttributesW(wide, attributes);
}

HANDLE create_file(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    const wchar_t* wide = call_name(name);
    return wide ? CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr) : INVALID_HANDLE_VALUE;
}

BOOL delete_file(const char* name)
{
    const wchar_t* wide = call_name(name);
    return wide && DeleteFileW(wide);
}

BOOL free_space_at(const char* folder, ULARGE_INTEGER* free_space)
{
    const wchar_t* wide = call_name(folder);
    return wide && GetDiskFreeSpaceExW(wide, free_space, nullptr, nullptr);
}

std::FILE* open_read_stream(const char* name)
{
    const wchar_t* wide = call_name(name);
    return wide ? _wfopen(wide, L"rb") : nullptr;
}



bool names_a_device(const char* path)
{
    // The file name up to its first dot, upper-cased, without the blanks
    // that end it. Longer than any device name, it is none.
    const Piece name = path_file_name(path, process_separators);
    std::size_t size = 0;
    while (size < name.size && name.data[size] != '.')
        ++size;
    while (size > 0 && name.data[size - 1] == ' ')
        --size;
    char base[8];
    if (size >= sizeof base)
        return false;
    std::memcpy(base, name.data, size);
    upper_ascii(base, size);
    return is_device_base(base, size);
}

HANDLE handle_of(std::FILE* f)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}



bool full_path(Name* path, const char* name)
{
    WidePath& wide = buffers.full;
    std::size_t size = 0;
    DWORD n = 0;
    if (utf8_to_wide(name, std::strlen(name), wide.given, name_capacity, &size))
        n = GetFullPathNameW(wide.given, wide_capacity, wide.full, nullptr);
    // Written straight into the buffer, then taken as the name's one piece;
    // what utf8_to_wide refuses there, no call could be given.
    if (n == 0 || n >= wide_capacity || !utf8_from_wide(wide.full, n, path->text, name_capacity, &size) ||
        !utf8_to_wide(path->text, size, wide.given, name_capacity, &size)) {
        name_join(path, {});
        return false;
    }
    return name_join(path, {{path->text, std::strlen(path->text)}});
}


bool name_on_disk(HANDLE h, Name* path)
{
    // Normalized: the long name, however the file was reached. The volume
    // is left out; only the last part is taken.
    wchar_t* const final = buffers.final;
    const DWORD n = GetFinalPathNameByHandleW(h, final, wide_capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    if (n == 0 || n >= wide_capacity)
        return false;
    std::size_t start = n;
    while (start > 0 && final[start - 1] != L'\\')
        --start;
    char long_name[name_capacity];
    std::size_t size = 0;
    if (start == n || !utf8_from_wide(final + start, n - start, long_name, sizeof long_name, &size))
        return false;
    Name joined;
    if (!name_join(&joined, {path_directory(path->text, process_separators), {long_name, size}}))
        return false;
    return name_join(path, {piece_of(joined)});
}
