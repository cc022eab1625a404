// Where the Windows tests reach into the file handling: a hook called as a
// run reaches each stage, the call that puts the temporary file over the
// output, which a test can make fail, and the draws of temporary names,
// which a test can make foreseeable. Only the tests' build of the platform
// library (TIMTOTIFF_TEST_SEAMS) has them; in the program the first is
// nothing, the second is ReplaceFileW itself and every draw is random.
#pragma once

#include <windows.h>

#include "platform/windows/console_events.h"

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

// Whether this draw of a temporary name gives zero bytes instead of random
// ones, so that a test can plant the name it makes: files_zero_draws of
// them do, every one when negative; none in the program.
#if defined(TIMTOTIFF_TEST_SEAMS)
extern int files_zero_draws;
#endif

inline bool zero_draw()
{
#if defined(TIMTOTIFF_TEST_SEAMS)
    if (files_zero_draws == 0)
        return false;
    if (files_zero_draws > 0)
        --files_zero_draws;
    return true;
#else
    return false;
#endif
}
