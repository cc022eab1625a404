// Where the Windows tests reach into the file handling: a hook called as a
// run reaches each stage, and the call that puts the temporary file over
// the output, which a test can make fail. Only the tests' build of the
// platform library (TIMTOTIFF_TEST_SEAMS) has them; in the program the
// first is nothing and the second is ReplaceFileW itself.
#pragma once

#include <windows.h>

#include "platform/windows/system.h"

#if defined(TIMTOTIFF_TEST_SEAMS)
// Called on the main thread, when set: with files_idle once the output name
// has been looked at and just before the output is opened, with
// files_creating once the temporary file exists but is not yet marked, and
// with the other stages as the run enters them.
extern void (*files_step_hook)(FilesStage stage);

// ReplaceFileW, unless a test puts a failing one in its place.
extern BOOL(WINAPI* files_replace_file)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                        LPVOID exclude, LPVOID reserved);
#endif

// The run has reached stage s.
inline void reached([[maybe_unused]] FilesStage s)
{
#if defined(TIMTOTIFF_TEST_SEAMS)
    if (files_step_hook)
        files_step_hook(s);
#endif
}

inline BOOL replace_file(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                         LPVOID reserved)
{
#if defined(TIMTOTIFF_TEST_SEAMS)
    return files_replace_file(replaced, replacement, backup, flags, exclude, reserved);
#else
    return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
#endif
}
