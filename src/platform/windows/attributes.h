// What a replaced output keeps of the one it replaced, beyond what
// ReplaceFile carries over.
#pragma once

#include "platform/windows/system.h"

// Gives the output at path (full, UTF-8) the hidden, system and
// not-content-indexed attributes of earlier_attributes, the earlier
// output's (INVALID_FILE_ATTRIBUTES: none stood there), and marks it for
// archiving, as a write in place leaves it. True too when nothing stands
// at path by then. False, *failure saying why, when they cannot be set.
bool attributes_kept(const Name& path, DWORD earlier_attributes, DWORD* failure);
