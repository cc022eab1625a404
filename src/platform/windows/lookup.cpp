// Finding the input on Windows. The file system ignores letter case, so the
// built name finds the file whatever its spelling; devices are not read.
#include <io.h>

#include <cstdio>

#include "platform/lookup.h"
#include "platform/windows/system.h"

namespace {

bool is_disk_file(std::FILE* f)
{
    return GetFileType(handle_of(f)) == FILE_TYPE_DISK;
}

std::FILE* open_for_reading(const char* path)
{
    if (names_a_device(path))
        return nullptr;
    const wchar_t* wide = wide_path(&wide_first, path);
    std::FILE* f = wide ? _wfopen(wide, L"rb") : nullptr;
    if (f && !is_disk_file(f)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

}  // namespace

std::FILE* files_open_input(const Name& in_name, const Name* typed, int typed_count)
{
    // The file system ignores letter case, so the built name finds the file
    // whatever its spelling; the typed ones matter only where it does not.
    if (attributes_of(in_name.text) != INVALID_FILE_ATTRIBUTES || names_a_device(in_name.text))
        return open_for_reading(in_name.text);
    for (int i = 0; i < typed_count; ++i) {
        const DWORD attributes = attributes_of(typed[i].text);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return open_for_reading(typed[i].text);
    }
    return nullptr;
}

