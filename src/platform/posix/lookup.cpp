// Finding the input on POSIX: the name as typed, the upper-cased name, then
// a scan that reads each folder at most once and ignores ASCII case.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/lookup.h"
#include "text/ascii.h"
#include "text/name.h"

namespace {

// All the lookup keeps: the names of the case-blind scan, static for their
// size (nothing of a run is allocated), used one lookup at a time.
struct ScanNames {
    Name path;     // the path found so far
    Name next;     // the one being made of it
    Name best;     // the best entry of the folder being read
    Name scratch;  // an entry's full path, to ask its kind
} scan;


bool same_spelling(const char* entry, Piece name)
{
    return std::strlen(entry) == name.size && std::memcmp(entry, name.data, name.size) == 0;
}

// What a path names, as far as finding the input goes: a folder, or
// something that can be read as a file (a regular file, a FIFO, a device, a
// link to one); a broken link or nothing at all is neither.
enum PathKind { no_kind, folder_kind, file_kind };

PathKind kind_of(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return no_kind;
    return S_ISDIR(st.st_mode) ? folder_kind : file_kind;
}

// The kind of folder + entry, from the folder's listing where it says
// enough; links and unknown types are looked up. path is scratch.
PathKind kind_of_entry(const dirent* e, const Name& folder, Name* path)
{
#if defined(DT_DIR)
    switch (e->d_type) {
    case DT_DIR: return folder_kind;
    case DT_LNK:
    case DT_UNKNOWN: break;
    default: return file_kind;
    }
#endif
    if (!name_join(path, {piece_of(folder), {e->d_name, std::strlen(e->d_name)}}))
        return no_kind;
    return kind_of(path->text);
}

std::FILE* open_for_reading(const char* path)
{
    return std::fopen(path, "rb");
}

// One component of the input's path, as the argument spells it, and the
// spellings of it to try by name: the component itself, or for a last one
// with no extension typed, its stem with ".TIM" and then with ".tim".
struct Component {
    Piece spellings[2];
    int spelling_count;
    bool last;
};

// Sets *found to folder + the entry that the component names: a spelling
// typed, by name (a folder that may be entered but not listed is no
// obstacle), else of the entries that equal the first spelling but for
// ASCII case, the first in byte order of the kind needed (a folder inside
// the path, a file at its end). The folder is read once, whatever it holds.
bool find_component(const Name& folder, const Component& c, Name* found)
{
    const PathKind wanted = c.last ? file_kind : folder_kind;
    for (int i = 0; i < c.spelling_count; ++i)
        if (name_join(found, {piece_of(folder), c.spellings[i]}) && kind_of(found->text) == wanted)
            return true;

    DIR* d = opendir(folder.size == 0 ? "." : folder.text);
    if (!d)
        return false;
    // The best entry so far is kept in a buffer of its own: the next
    // readdir may reuse the one it returned.
    Name& best = scan.best;
    Name& scratch = scan.scratch;
    bool have_best = false;
    while (const dirent* e = readdir(d)) {
        const char* entry = e->d_name;
        if (!same_ignoring_ascii_case({entry, std::strlen(entry)}, c.spellings[0]))
            continue;
        if (have_best && std::strcmp(entry, best.text) >= 0)
            continue;
        if (kind_of_entry(e, folder, &scratch) != wanted)
            continue;
        name_join(&best, {{entry, std::strlen(entry)}});
        have_best = true;
    }
    closedir(d);
    return have_best && name_join(found, {piece_of(folder), piece_of(best)});
}

// Finds the input part by part, ignoring ASCII case where the spelling
// typed is not there. typed holds the typed_count spellings of the whole
// name, which differ (if at all) only in the extension of the last part.
std::FILE* open_by_scan(const Name* typed, int typed_count)
{
    Name& path = scan.path;
    Name& next = scan.next;
    const Name& name = typed[0];
    name_join(&path, {});
    std::size_t pos = 0;
    for (;;) {
        const char* slash = std::strchr(name.text + pos, '/');
        Component c;
        c.last = slash == nullptr;
        const std::size_t end = c.last ? name.size : static_cast<std::size_t>(slash - name.text);
        c.spellings[0] = {name.text + pos, end - pos};
        c.spelling_count = 1;
        if (c.last && typed_count == 2)
            c.spellings[c.spelling_count++] = {typed[1].text + pos, end - pos};
        const Piece part = c.spellings[0];
        const bool dots = part.size == 0 || same_spelling(".", part) || same_spelling("..", part);
        if (dots) {
            if (c.last || !name_join(&path, {piece_of(path), part}))
                return nullptr;
        } else {
            if (!find_component(path, c, &next))
                return nullptr;
            name_join(&path, {piece_of(next)});
        }
        if (c.last)
            return open_for_reading(path.text);
        if (!name_join(&path, {piece_of(path), {"/", 1}}))
            return nullptr;
        pos = end + 1;
    }
}

}  // namespace

std::FILE* files_open_input(const Name& in_name, const Name* typed, int typed_count)
{
    // With an extension typed, whatever stands at the name typed is the
    // input, readable or not.
    struct stat st;
    if (typed_count == 1 && lstat(typed[0].text, &st) == 0)
        return open_for_reading(typed[0].text);
    for (int i = 0; i < typed_count; ++i)
        if (kind_of(typed[i].text) == file_kind)
            return open_for_reading(typed[i].text);
    if (kind_of(in_name.text) == file_kind)
        return open_for_reading(in_name.text);
    return open_by_scan(typed, typed_count);
}
