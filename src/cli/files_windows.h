// What the tests reach of the Windows file handling (files_windows.cpp): the
// stages its console-event cleanup tells apart, a hook called as a run
// reaches them, and the call that puts the temporary file over the output.
#pragma once

#include <windows.h>

// What a console event finds once the handler has stopped the main thread,
// and what it does then.
enum FilesStage : LONG {
    files_idle,       // nothing of the run's to undo: the process ends
    files_creating,   // the temporary file is being made and marked: wait
    files_temporary,  // the temporary file is marked for deletion: the end
                      // of the process removes it
    files_placing,    // its mark is cleared and it replaces the output, or
                      // is removed or kept after a failure: wait
    files_in_place,   // the output is written where it stands: cut it to
                      // zero bytes, then end
};

// Called on the main thread, when set: with files_idle once the output name
// has been looked at and just before the output is opened, with files_creating once the temporary file exists
// but is not yet marked, and with the other stages as the run enters them.
extern void (*files_step_hook)(FilesStage stage);

// ReplaceFileA, unless a test puts a failing one in its place.
extern BOOL(WINAPI* files_replace_file)(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags,
                                        LPVOID exclude, LPVOID reserved);
