// Finding the input on Windows: the steps lookup.h gives, without the scan.
// The file system ignores letter case, so in most folders every spelling
// reaches the same file. A folder can be made case-sensitive, though; there
// the typed spellings and the upper-cased name are the ones a user can
// mean, and the typed ones come first. Devices are not read.
#include <io.h>

#include <cstdio>

#include "platform/lookup.h"
#include "platform/windows/system.h"

namespace {

bool is_disk_file(std::FILE* f)
{
    return GetFileType(handle_of(f)) == FILE_TYPE_DISK;
}

// Anything but a folder: what can be read as a file.
bool is_file(const char* path)
{
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::FILE* open_for_reading(const char* path)
{
    std::FILE* f = open_read_stream(path);
    if (f && !is_disk_file(f)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

}  // namespace

std::FILE* files_open_input(const Name& in_name, const Name* typed, int typed_count)
{
    // Each spelling is the built name's file name but for case and the
    // extension: all of them name a device, or none does.
    if (names_a_device(in_name.text))
        return nullptr;
    // With an extension typed, whatever stands at the name typed is the
    // input, readable or not.
    if (typed_count == 1 && attributes_of(typed[0].text) != INVALID_FILE_ATTRIBUTES)
        return open_for_reading(typed[0].text);
    for (int i = 0; i < typed_count; ++i)
        if (is_file(typed[i].text))
            return open_for_reading(typed[i].text);
    if (is_file(in_name.text))
        return open_for_reading(in_name.text);
    return nullptr;
}
