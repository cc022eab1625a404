// Finding the input: the lookup of the name the argument gives.
#pragma once

#include <cstdio>

#include "text/paths.h"

// Opens the input for binary reading. typed holds the typed_count spellings
// the argument gives (typed_in_names). Tried in turn, on both platforms:
//   1. the name as typed: with an extension, whatever stands there is the
//      input; without one, the first of its spellings that can be read as
//      a file (anything but a folder or a broken link);
//   2. in_name, when it can be read as a file;
//   3. on POSIX, the name part by part, each part by its typed spelling if
//      that is of the kind needed there (a folder inside the path, a file
//      at its end), else the first in byte order of the folder's entries
//      that equal it but for ASCII case and are of that kind. Each folder
//      is read at most once, holding no list. Windows has no such step: its
//      file system ignores case itself, but in a folder made case-sensitive,
//      where the first two steps find what a user can mean.
// Returns null when none can be opened, or when a name that is not a disk
// file (a device) would be read on a system that reads disk files only.
std::FILE* files_open_input(const Name& in_name, const Name* typed, int typed_count);
