// The console events (Ctrl-C, Ctrl-Break, a closed window, logoff,
// shutdown): the one state their handler may see, which the output's
// handling sets as it goes (output.cpp), and the handler (console_events.cpp).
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
                      // is marked again, removed or kept after a failure: wait
    files_in_place,   // the output is written where it stands: cut it to
                      // zero bytes, then end
};

// The stage the run is in, as the handler reads it; a console event that
// came meanwhile ends the process once the run leaves a short step.
void set_stage(FilesStage s);

// The handle through which the output written in place is cut, by an event
// or by the run: h, or INVALID_HANDLE_VALUE for none.
void cut_through(HANDLE h);
HANDLE cut_handle_now();

// Cuts the output written in place to zero bytes: one call to the system.
void cut_in_place();

// Installs the handler, at the process's start.
void console_events_start();
