// The console events on Windows: the one state their handler may see, and
// the handler.
//
// The temporary file is marked for deletion from the moment it exists until
// just before each try at putting it in place, and again between two tries,
// so that however the process ends meanwhile, the system removes it with
// the process's handles. A console
// event (Ctrl-C, Ctrl-Break, a closed window, logoff, shutdown) stops the
// main thread, waits out the two short steps where the file is being marked
// or placed, cuts an output written in place through a handle of its own,
// and ends the process: it deletes nothing by name and takes no lock.
#include "platform/windows/console_events.h"

#include <cstdlib>

namespace {

// Read by the console event handler, which runs on a thread of its own and
// stops the main one before it looks; changed by the main thread alone,
// through interlocked calls.
volatile LONG stage = files_idle;
// Who ends the process: a console event (the handler, which may be waiting
// for one of the two short steps to end), or the run itself, once it
// leaves by exit(). Whichever comes first; the other keeps out of its way.
enum Ending : LONG { not_ending, ended_by_event, ended_by_run };
volatile LONG ending = not_ending;
// The output written in place, through a file object of its own, so that
// cutting it waits for nothing the stopped thread may be doing with the
// stream's.
HANDLE cut_handle = INVALID_HANDLE_VALUE;
HANDLE main_thread = nullptr;

// Called by exit() on the main thread: from here on the run ends itself,
// unless a console event came first, whose handler then ends it.
void at_exit()
{
    if (InterlockedCompareExchange(&ending, ended_by_run, not_ending) != not_ending)
        Sleep(INFINITE);
}

// SuspendThread only asks; the thread has stopped once its context can be
// read. False when it has already ended.
bool stop_main_thread()
{
    if (SuspendThread(main_thread) == static_cast<DWORD>(-1))
        return false;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(main_thread, &context);
    return true;
}

// Ctrl-C, Ctrl-Break, a closed console window, logoff and shutdown.
BOOL WINAPI on_console_event(DWORD)
{
    // A thread stopped on its way out would stay stopped once the process
    // has ended this one: a run that is leaving already is let go.
    if (InterlockedCompareExchange(&ending, ended_by_event, not_ending) == ended_by_run)
        return TRUE;
    for (;;) {
        const bool stopped = stop_main_thread();
        const LONG now = stage;
        if (stopped && (now == files_creating || now == files_placing)) {
            // Short steps, after which the state says again what to undo.
            ResumeThread(main_thread);
            Sleep(1);
            continue;
        }
        if (now == files_in_place)
            cut_in_place();
        // A marked temporary file goes with the process's handles. Ended as
        // the default handler would end it, without the C runtime's exit
        // code, which the stopped thread may be inside of.
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
        return TRUE;
    }
}


}  // namespace

void set_stage(FilesStage s)
{
    InterlockedExchange(&stage, s);
    // Once the step a console event waited for is over, the run goes no
    // further: the handler ends the process from here.
    if (ending == ended_by_event && s != files_creating && s != files_placing)
        Sleep(INFINITE);
}

// Cuts the output written in place to zero bytes: one call to the system.
void cut_in_place()
{
    FILE_END_OF_FILE_INFO zero{};
    SetFileInformationByHandle(cut_handle, FileEndOfFileInfo, &zero, sizeof zero);
}


void cut_through(HANDLE h)
{
    cut_handle = h;
}

HANDLE cut_handle_now()
{
    return cut_handle;
}

void console_events_start()
{
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    std::atexit(at_exit);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}
