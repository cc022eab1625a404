// What the tests reach of the Windows side (src/platform/windows): the
// stages its console-event cleanup tells apart, a hook called as a run
// reaches them, the call that puts the temporary file over the output, and
// the conversions between the system's UTF-16 names and the program's UTF-8.
#pragma once

#include <windows.h>

#include <cstddef>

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

// ReplaceFileW, unless a test puts a failing one in its place.
extern BOOL(WINAPI* files_replace_file)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                        LPVOID exclude, LPVOID reserved);

// The size units of UTF-16 at s as UTF-8, written to out (capacity bytes,
// a closing zero included), *written their count without it; false, with
// nothing promised of out, when it does not fit. A surrogate without its other half, which has no UTF-8
// form, is written as the three bytes its code point would take (ED A0 80
// to ED BF BF): kept whole, but refused by utf8_to_wide, so that a name
// holding one is never opened, nor ever taken for another name.
bool utf8_from_wide(const wchar_t* s, std::size_t size, char* out, std::size_t capacity, std::size_t* written);

// The size bytes of UTF-8 at s as UTF-16, written to out (capacity units,
// a closing zero included), *written their count without it; false when
// they are no shortest-form UTF-8 of characters (surrogates among the
// refused) or do not fit.
bool utf8_to_wide(const char* s, std::size_t size, wchar_t* out, std::size_t capacity, std::size_t* written);
