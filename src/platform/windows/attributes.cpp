// The file attributes a replaced output keeps on Windows; its security
// ReplaceFile carries over itself.
#include "platform/windows/attributes.h"

// A replaced output keeps its hidden, system and not-content-indexed
// attributes and is marked for archiving, as a write in place leaves it.
// Not every ReplaceFile carries them over, so they are checked here. By
// then another run on the same output may have moved the new file away in
// turn, to replace it: nothing stands at the name for a moment, and there
// is nothing of this run's left to give them to.
bool attributes_kept(const Name& path, DWORD earlier_attributes, DWORD* failure)
{
    if (earlier_attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    constexpr DWORD carried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    constexpr DWORD settable = carried | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY |
                               FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
    const DWORD wanted = (earlier_attributes & carried) | FILE_ATTRIBUTE_ARCHIVE;
    const DWORD now = attributes_of(path.text);
    if (now == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND)
        return true;
    if (now != INVALID_FILE_ATTRIBUTES && (now & (carried | FILE_ATTRIBUTE_ARCHIVE)) == wanted)
        return true;
    const DWORD others = now == INVALID_FILE_ATTRIBUTES ? 0 : now & settable & ~(carried | FILE_ATTRIBUTE_ARCHIVE);
    if (!set_attributes(path.text, others | wanted)) {
        *failure = GetLastError();
        return *failure == ERROR_FILE_NOT_FOUND;
    }
    return true;
}
