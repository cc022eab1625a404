// Test helper for Windows: delivers real console events to a conversion.
// The tests start it in a console of its own (CREATE_NO_WINDOW: a new one,
// without a window, so no desktop has to be started), so that its events
// reach only the processes started here, never the test.
//
//   console_events send DELAY_US PROGRAM ARGS...
//       runs PROGRAM ARGS... in this console, sends Ctrl-C to the console
//       DELAY_US microseconds after the program attached to it (never, when
//       negative), waits, and prints the program's exit code in hex, the
//       microseconds from its attaching to the console to its end, the
//       number of bytes it wrote to its standard output, and 0 or the error
//       with which sending the event failed (Wine's now and then does).
//       (Wine 8 sends no Ctrl-Break: GenerateConsoleCtrlEvent refuses it.)
//   console_events at STAGE FAULT ARGS...
//       runs the conversion ARGS... in this process and sends Ctrl-C to
//       itself as the file handling reaches STAGE (idle, creating,
//       temporary, placing, in_place, none), holding the run there while
//       the handler acts; or, for written:NAME, once the file NAME (for a
//       NAME ending in ".part", the temporary file whose name begins with
//       it) has bytes after the output was opened. FAULT is none, or
//       names-taken / name-taken-once: every draw of a temporary name, or
//       the first, gives zero bytes (the name PIC.TIF.part0000000000, which
//       the test plants); or replace-fails-kept /
//       replace-fails-gone: ReplaceFile fails with the earlier output left
//       as it was / already removed (and a folder then standing in its way,
//       so that moving the file there fails as well); or swap: just before
//       the output is opened, PIC.TIF becomes another name of PIC.TIM; or
//       replace-fails-once:THEN: the first ReplaceFile fails as one run's
//       does when another run's replacement gets in its way, leaving at
//       PIC.TIF, as THEN says, another file (replaced-by-another, as that
//       run's output), nothing (removed), the earlier output with a second
//       name, OTHER.TIF (linked), or another file, read-only (read-only).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "platform/windows/seams.h"
#include "text/paths.h"

namespace {

BOOL WINAPI swallow(DWORD)
{
    return TRUE;
}

std::string command_line(char** argv, int argc)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        line += i ? " " : "";
        line += a.find_first_of(" \t\"") == std::string::npos && !a.empty() ? a : "\"" + a + "\"";
    }
    return line;
}

int send(long long delay_us, int argc, char** argv)
{
    if (!SetConsoleCtrlHandler(swallow, TRUE))
        return 100;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr);
    // Its console text is small enough to wait in the pipe until it ends.
    HANDLE out_read;
    HANDLE out_write;
    if (!CreatePipe(&out_read, &out_write, &inherit, 65536))
        return 100;
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdError = null;
    si.hStdOutput = out_write;
    PROCESS_INFORMATION pi{};
    std::string line = command_line(argv, argc);
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    QueryPerformanceFrequency(&frequency);
    if (!CreateProcessA(argv[0], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 101;
    CloseHandle(out_write);
    // The delay runs from the moment the program is attached to the console:
    // an event before then would not reach it.
    for (;;) {
        DWORD pids[16];
        const DWORD n = GetConsoleProcessList(pids, 16);
        bool attached = false;
        for (DWORD i = 0; i < n && i < 16; ++i)
            attached = attached || pids[i] == pi.dwProcessId;
        if (attached || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0)
            break;
        Sleep(0);
    }
    QueryPerformanceCounter(&start);
    if (delay_us >= 0) {
        const long long ticks = delay_us * frequency.QuadPart / 1000000;
        LARGE_INTEGER now;
        do
            QueryPerformanceCounter(&now);
        while (now.QuadPart - start.QuadPart < ticks);
    }
    const bool sent = delay_us < 0 || GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    const DWORD send_error = sent ? 0 : GetLastError();
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        return 103;
    }
    LARGE_INTEGER end;
    QueryPerformanceCounter(&end);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    unsigned long long written = 0;
    char buffer[4096];
    DWORD n;
    while (ReadFile(out_read, buffer, sizeof buffer, &n, nullptr) && n > 0)
        written += n;
    std::printf("%08lX %lld %llu %lu\n", code, (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart, written,
                send_error);
    return 0;
}

FilesStage wanted_stage = files_idle;
bool event_wanted = false;
bool swap_wanted = false;
std::string watched;  // written:NAME

void send_event_and_hold()
{
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    // The handler stops this thread wherever it is; if it lets it go on,
    // it does so only to see the step through.
    Sleep(500);
}

// Whether the file watched has bytes: NAME itself, or, for a NAME that
// ends in ".part", the temporary file whose name begins with it.
bool watched_has_bytes()
{
    std::string name = watched;
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
        WIN32_FIND_DATAA found;
        const HANDLE h = FindFirstFileA((watched + "*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        FindClose(h);
        name = found.cFileName;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data) &&
           (data.nFileSizeLow || data.nFileSizeHigh);
}

DWORD WINAPI send_once_written(LPVOID)
{
    while (!watched_has_bytes())
        Sleep(0);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    return 0;
}

void at_step(FilesStage stage)
{
    if (swap_wanted && stage == files_idle) {
        swap_wanted = false;
        DeleteFileA("PIC.TIF");
        CreateHardLinkA("PIC.TIF", "PIC.TIM", nullptr);
    }
    if (!event_wanted)
        return;
    if (!watched.empty() && (stage == files_temporary || stage == files_in_place)) {
        event_wanted = false;
        CloseHandle(CreateThread(nullptr, 0, send_once_written, nullptr, 0, nullptr));
    } else if (watched.empty() && stage == wanted_stage) {
        event_wanted = false;
        send_event_and_hold();
    }
}

BOOL WINAPI replace_fails_kept(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID)
{
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
}

BOOL WINAPI replace_fails_gone(LPCWSTR replaced, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID)
{
    DeleteFileW(replaced);
    CreateDirectoryW(replaced, nullptr);
    SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    return FALSE;
}

// The first ReplaceFile fails, as another run's replacement makes it fail,
// and leaves the name as the fault asks; the next ones are the system's.
enum class Meanwhile { replaced_by_another, removed, linked, read_only };
Meanwhile meanwhile;
bool replaced_once = false;

BOOL WINAPI replace_fails_once(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                               LPVOID reserved)
{
    if (replaced_once)
        return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
    replaced_once = true;
    DWORD error = ERROR_UNABLE_TO_MOVE_REPLACEMENT;
    if (meanwhile == Meanwhile::linked) {
        CreateHardLinkW(L"OTHER.TIF", replaced, nullptr);
        error = ERROR_SHARING_VIOLATION;
    } else {
        DeleteFileW(replaced);
    }
    if (meanwhile == Meanwhile::replaced_by_another || meanwhile == Meanwhile::read_only) {
        const HANDLE h = CreateFileW(replaced, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD n;
        WriteFile(h, "another", 7, &n, nullptr);
        CloseHandle(h);
        if (meanwhile == Meanwhile::read_only)
            SetFileAttributesW(replaced, FILE_ATTRIBUTE_READONLY);
    }
    SetLastError(error);
    return FALSE;
}

int at(const std::string& stage, const std::string& fault, int argc, char** argv)
{
    const char* names[] = {"idle", "creating", "temporary", "placing", "in_place"};
    event_wanted = stage != "none";
    if (stage.compare(0, 8, "written:") == 0)
        watched = stage.substr(8);
    else if (event_wanted) {
        int i = 0;
        while (i < 5 && stage != names[i])
            ++i;
        if (i == 5)
            return 104;
        wanted_stage = static_cast<FilesStage>(i);
    }
    if (fault == "replace-fails-kept")
        files_replace_file = replace_fails_kept;
    else if (fault == "replace-fails-gone")
        files_replace_file = replace_fails_gone;
    else if (fault == "swap")
        swap_wanted = true;
    else if (fault == "names-taken")
        files_zero_draws = -1;
    else if (fault == "name-taken-once")
        files_zero_draws = 1;
    else if (fault.compare(0, 19, "replace-fails-once:") == 0) {
        const std::string then = fault.substr(19);
        files_replace_file = replace_fails_once;
        if (then == "replaced-by-another")
            meanwhile = Meanwhile::replaced_by_another;
        else if (then == "removed")
            meanwhile = Meanwhile::removed;
        else if (then == "linked")
            meanwhile = Meanwhile::linked;
        else if (then == "read-only")
            meanwhile = Meanwhile::read_only;
        else
            return 104;
    }
    else if (fault != "none")
        return 104;
    files_step_hook = at_step;
    std::vector<char*> run{const_cast<char*>("timtotiff")};
    run.insert(run.end(), argv, argv + argc);
    return timtotiff_main(static_cast<int>(run.size()), run.data());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "send") == 0)
        return send(std::atoll(argv[2]), argc - 3, argv + 3);
    if (argc >= 4 && std::strcmp(argv[1], "at") == 0)
        return at(argv[2], argv[3], argc - 4, argv + 4);
    std::fputs("usage: console_events send DELAY_US PROGRAM ARGS... | at STAGE FAULT ARGS...\n", stderr);
    return 104;
}
