// File handling on Windows.
//
// Names are byte strings in the ANSI code page from end to end: every call
// here is an A function or the C runtime's own, which read the bytes the same
// way. The output is replaced as "wb" would replace it, seen from outside:
// a plain file gets its new bytes through a temporary file that takes over
// its attributes and security (ReplaceFile) once complete; a link, or a file
// with several names, is written in place, and cut only once it is known not
// to be the input. Devices (CON, NUL, COM1...) are neither read nor written.
//
// The temporary file is marked for deletion from the moment it exists until
// just before it replaces the output, so that however the process ends
// before then, the system removes it with the process's handles. A console
// event (Ctrl-C, Ctrl-Break, a closed window, logoff, shutdown) stops the
// main thread, waits out the two short steps where the file is being marked
// or placed, cuts an output written in place through a handle of its own,
// and ends the process: it deletes nothing by name and takes no lock.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "console.h"
#include "files.h"
#include "files_windows.h"

void (*files_step_hook)(FilesStage) = nullptr;
BOOL(WINAPI* files_replace_file)(LPCSTR, LPCSTR, LPCSTR, DWORD, LPVOID, LPVOID) = ReplaceFileA;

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

void set_stage(FilesStage s)
{
    InterlockedExchange(&stage, s);
    // Once the step a console event waited for is over, the run goes no
    // further: the handler ends the process from here.
    if (ending == ended_by_event && s != files_creating && s != files_placing)
        Sleep(INFINITE);
}

void reached(FilesStage s)
{
    if (files_step_hook)
        files_step_hook(s);
}

// Cuts the output written in place to zero bytes: one call to the system.
void cut_in_place()
{
    FILE_END_OF_FILE_INFO zero{};
    SetFileInformationByHandle(cut_handle, FileEndOfFileInfo, &zero, sizeof zero);
}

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

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 name devices in every folder
// and with any extension; so does the same with blanks before the dot.
bool is_device_base(const char* base, std::size_t size)
{
    const auto is = [&](const char* device) {
        return size == std::strlen(device) && std::memcmp(base, device, size) == 0;
    };
    if (is("CON") || is("PRN") || is("AUX") || is("NUL"))
        return true;
    return size == 4 && (std::memcmp(base, "COM", 3) == 0 || std::memcmp(base, "LPT", 3) == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

bool names_a_device(const char* path)
{
    // The file name up to its first dot, upper-cased, without the blanks
    // that end it. Longer than any device name, it is none.
    const Piece name = path_file_name(path, files_separators);
    std::size_t size = 0;
    while (size < name.size && name.data[size] != '.')
        ++size;
    while (size > 0 && name.data[size - 1] == ' ')
        --size;
    char base[8];
    if (size >= sizeof base)
        return false;
    std::memcpy(base, name.data, size);
    upper_ascii(base, size);
    return is_device_base(base, size);
}

HANDLE handle_of(std::FILE* f)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

bool is_disk_file(std::FILE* f)
{
    return GetFileType(handle_of(f)) == FILE_TYPE_DISK;
}

std::FILE* open_for_reading(const char* path)
{
    if (names_a_device(path))
        return nullptr;
    std::FILE* f = std::fopen(path, "rb");
    if (f && !is_disk_file(f)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// The output as the main thread knows it.
enum OutputWay { no_output, temporary_output, in_place_output };
OutputWay output_way = no_output;
std::FILE* output_stream = nullptr;
char output_buffer[4096];
Name output_name;
Name output_path;    // full paths: ReplaceFile takes no other
Name output_folder;  // output_path up to its file name
Name temporary_path;
Name temporary_try;  // the name create_temporary tries next
HANDLE temporary_handle = INVALID_HANDLE_VALUE;  // the stream's own
BY_HANDLE_FILE_INFORMATION temporary_id{};
HANDLE input_handle = INVALID_HANDLE_VALUE;
DWORD earlier_attributes = INVALID_FILE_ATTRIBUTES;  // of the output being replaced
DWORD failure = ERROR_SUCCESS;                       // why writing or placing the output failed
bool only_copy_kept = false;                         // the temporary file is all there is

bool same_id(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// True unless both are known to be different files.
bool maybe_same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    return !GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib) || same_id(ia, ib);
}

enum Standing { plain_file, the_input, other_file };

// What stands at an existing output name that is no link: the input itself,
// a plain file with one name, or something else (several names).
Standing look_at(const char* name)
{
    const HANDLE h = CreateFileA(name, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return other_file;
    BY_HANDLE_FILE_INFORMATION info;
    Standing standing = the_input;
    if (!maybe_same_file(h, input_handle) && GetFileInformationByHandle(h, &info))
        standing = info.nNumberOfLinks == 1 ? plain_file : other_file;
    CloseHandle(h);
    return standing;
}

// Sets *path to the full path of name. False, with *path empty, when the
// system cannot tell it or it does not fit.
bool full_path(Name* path, const char* name)
{
    // Written straight into the buffer, then taken as the name's one piece.
    const DWORD n = GetFullPathNameA(name, name_capacity, path->text, nullptr);
    if (n == 0 || n >= name_capacity) {
        name_join(path, {});
        return false;
    }
    return name_join(path, {{path->text, n}});
}

std::FILE* stream_on(HANDLE h)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (f)
        std::setvbuf(f, output_buffer, _IOFBF, sizeof output_buffer);
    else
        _close(fd);
    return f;
}

bool mark_for_deletion(HANDLE h, BOOLEAN remove)
{
    FILE_DISPOSITION_INFO disposition{remove};
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// A fresh file beside the output, marked for deletion before the run goes
// on. Null when the folder takes no new file; the caller then writes in
// place.
std::FILE* create_temporary(const Name& out_name)
{
    constexpr int attempts = 1000;
    for (int n = 0; n < attempts; ++n) {
        temporary_output_name(&temporary_try, out_name, n);
        if (!name_fits(temporary_try) || !full_path(&temporary_path, temporary_try.text))
            return nullptr;
        set_stage(files_creating);
        // CREATE_NEW: never opens a file that is already there. Not shared
        // for deletion: nobody else removes or renames it while it is open.
        const HANDLE h = CreateFileA(temporary_path.text, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            set_stage(files_idle);
            if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)
                continue;
            return nullptr;
        }
        reached(files_creating);
        if (!mark_for_deletion(h, TRUE) || !GetFileInformationByHandle(h, &temporary_id)) {
            // No file system does this; should one, the file is not kept.
            CloseHandle(h);
            DeleteFileA(temporary_path.text);
            set_stage(files_idle);
            return nullptr;
        }
        temporary_handle = h;
        set_stage(files_temporary);
        reached(files_temporary);
        std::FILE* f = stream_on(h);  // closing h on failure removes the file
        if (!f) {
            set_stage(files_idle);
            return nullptr;
        }
        output_way = temporary_output;
        return f;
    }
    return nullptr;
}

// Opens the output for writing where it stands, leaving its bytes as they
// are: null when it cannot be opened, is no disk file, or may be the input.
HANDLE open_unchanged(const char* out_name, DWORD disposition)
{
    const HANDLE h = CreateFileA(out_name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    if (GetFileType(h) != FILE_TYPE_DISK || maybe_same_file(h, input_handle)) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

// Cuts an output opened by open_unchanged to zero bytes and writes it from
// there, as "wb" would, keeping a handle of its own for the cleanup.
std::FILE* write_in_place(HANDLE h)
{
    const HANDLE cut = ReOpenFile(h, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    FILE_END_OF_FILE_INFO zero{};
    if (cut == INVALID_HANDLE_VALUE || !SetFileInformationByHandle(h, FileEndOfFileInfo, &zero, sizeof zero)) {
        if (cut != INVALID_HANDLE_VALUE)
            CloseHandle(cut);
        CloseHandle(h);
        return nullptr;
    }
    cut_handle = cut;
    output_way = in_place_output;
    set_stage(files_in_place);
    reached(files_in_place);
    std::FILE* f = stream_on(h);
    if (!f)
        files_discard_output();
    return f;
}

void end_in_place()
{
    set_stage(files_idle);
    CloseHandle(cut_handle);
    cut_handle = INVALID_HANDLE_VALUE;
}

// Why the last write to the output failed, as the C runtime saw it. It says
// ENOSPC without a system error for a write that stored nothing.
DWORD write_failure()
{
    if (errno == ENOSPC)
        return ERROR_DISK_FULL;
    return _doserrno ? static_cast<DWORD>(_doserrno) : ERROR_WRITE_FAULT;
}

bool no_room(DWORD e)
{
    return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL;
}

// Closes the stream on a temporary file that is still marked: it goes.
void drop_temporary()
{
    std::fclose(output_stream);
    output_stream = nullptr;
    set_stage(files_idle);
}

// Removes the temporary file after the run's own handle is closed: opened
// again by its name, and marked only when it is still the very file this
// run made.
void remove_temporary()
{
    const HANDLE h = CreateFileA(temporary_path.text, DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) && same_id(info, temporary_id))
        mark_for_deletion(h, TRUE);
    CloseHandle(h);
}

// A replaced output keeps its hidden, system and not-content-indexed
// attributes and is marked for archiving, as a write in place leaves it.
// Not every ReplaceFile carries them over, so they are checked here.
bool attributes_kept()
{
    if (earlier_attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    constexpr DWORD carried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    constexpr DWORD settable = carried | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY |
                               FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
    const DWORD wanted = (earlier_attributes & carried) | FILE_ATTRIBUTE_ARCHIVE;
    const DWORD now = GetFileAttributesA(output_path.text);
    if (now != INVALID_FILE_ATTRIBUTES && (now & (carried | FILE_ATTRIBUTE_ARCHIVE)) == wanted)
        return true;
    const DWORD others = now == INVALID_FILE_ATTRIBUTES ? 0 : now & settable & ~(carried | FILE_ATTRIBUTE_ARCHIVE);
    if (!SetFileAttributesA(output_path.text, others | wanted)) {
        failure = GetLastError();
        return false;
    }
    return true;
}

// Puts the complete, closed temporary file in the output's place:
// ReplaceFile over an earlier output, which keeps its security and
// attributes; a move where none stands, never over anything. When
// ReplaceFile has already removed the earlier output and the move fails
// too, the temporary file is the new TIFF's only copy and stays.
bool put_in_place()
{
    if (files_replace_file(output_path.text, temporary_path.text, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                           nullptr, nullptr))
        return attributes_kept();
    const DWORD e = GetLastError();
    if (MoveFileExA(temporary_path.text, output_path.text, 0))
        return attributes_kept();
    failure = e;
    if (e == ERROR_UNABLE_TO_MOVE_REPLACEMENT)
        only_copy_kept = true;
    else
        remove_temporary();
    return false;
}

bool finish_temporary()
{
    // Until the mark is cleared, a failure leaves the file for
    // files_retry_in_place to judge and let go.
    if (std::fflush(output_stream) != 0) {
        failure = write_failure();
        return false;
    }
    set_stage(files_placing);
    if (!mark_for_deletion(temporary_handle, FALSE)) {
        failure = GetLastError();
        set_stage(files_temporary);
        return false;
    }
    reached(files_placing);
    const bool closed = std::fclose(output_stream) == 0;
    output_stream = nullptr;
    if (!closed) {
        failure = write_failure();
        remove_temporary();
    }
    const bool placed = closed && put_in_place();
    set_stage(files_idle);
    return placed;
}

// Whether the temporary file found no room to grow to the whole TIFF: as
// the system said, or, where the C runtime lost what it said (a short
// write), as the volume says now.
bool ran_out_of_room(std::uint64_t tiff_size)
{
    if (no_room(failure))
        return true;
    LARGE_INTEGER written;
    ULARGE_INTEGER free_space;
    return output_stream && GetFileSizeEx(temporary_handle, &written) &&
           GetDiskFreeSpaceExA(output_folder.text, &free_space, nullptr, nullptr) &&
           free_space.QuadPart + static_cast<std::uint64_t>(written.QuadPart) < tiff_size;
}

}  // namespace

const PathSeparators files_separators = slash_colon_backslash;

const bool files_slash_begins_a_switch = true;

void files_start()
{
    // Without a console or redirection, descriptors 0-2 are free, and the
    // first file opened would take one of them.
    for (int fd = 0; fd < 3; ++fd)
        if (_get_osfhandle(fd) == -1) {
            const int null_fd = _open("NUL", _O_RDWR | _O_BINARY);
            if (null_fd >= 0 && null_fd != fd) {
                _dup2(null_fd, fd);
                _close(null_fd);
            }
        }
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    std::atexit(at_exit);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

std::FILE* files_open_input(const Name& in_name, const Name* typed, int typed_count)
{
    // The file system ignores letter case, so the built name finds the file
    // whatever its spelling; the typed ones matter only where it does not.
    if (GetFileAttributesA(in_name.text) != INVALID_FILE_ATTRIBUTES || names_a_device(in_name.text))
        return open_for_reading(in_name.text);
    for (int i = 0; i < typed_count; ++i) {
        const DWORD attributes = GetFileAttributesA(typed[i].text);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return open_for_reading(typed[i].text);
    }
    return nullptr;
}

std::FILE* files_create_output(const Name& out_name, std::FILE* in)
{
    if (names_a_device(out_name.text))
        return nullptr;
    name_join(&output_name, {{out_name.text, out_name.size}});
    const bool have_path = full_path(&output_path, out_name.text);
    // Through path_directory, which knows a trail byte that reads as '\\'.
    name_join(&output_folder, {path_directory(output_path.text, files_separators)});
    input_handle = handle_of(in);
    earlier_attributes = INVALID_FILE_ATTRIBUTES;
    failure = ERROR_SUCCESS;
    only_copy_kept = false;

    bool replace = false;
    const DWORD attributes = GetFileAttributesA(out_name.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        replace = GetLastError() == ERROR_FILE_NOT_FOUND;
    } else {
        // What "wb" cannot open is left alone.
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
            return nullptr;
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            const Standing standing = look_at(out_name.text);
            if (standing == the_input)
                return nullptr;
            replace = standing == plain_file;
            earlier_attributes = attributes;
        }
    }
    reached(files_idle);
    if (replace && have_path)
        output_stream = create_temporary(out_name);
    if (!output_stream) {
        const HANDLE h = open_unchanged(out_name.text, OPEN_ALWAYS);
        output_stream = h ? write_in_place(h) : nullptr;
    }
    return output_stream;
}

bool files_finish_output()
{
    if (output_way == temporary_output) {
        const bool placed = finish_temporary();
        if (placed)
            output_way = no_output;
        return placed;
    }
    const bool closed = std::fclose(output_stream) == 0;
    output_stream = nullptr;
    if (!closed)
        return false;  // still in place, for files_retry_in_place to cut
    output_way = no_output;
    end_in_place();
    return true;
}

std::FILE* files_retry_in_place(std::uint64_t tiff_size)
{
    if (output_stream && failure == ERROR_SUCCESS)
        failure = write_failure();
    const bool again = output_way == temporary_output && !only_copy_kept &&
                       earlier_attributes != INVALID_FILE_ATTRIBUTES && ran_out_of_room(tiff_size);
    files_discard_output();
    if (!again)
        return nullptr;
    // The earlier output's bytes count as room: "wb" would free them first.
    const HANDLE h = open_unchanged(output_name.text, OPEN_EXISTING);
    if (!h)
        return nullptr;
    LARGE_INTEGER size;
    ULARGE_INTEGER free_space;
    if (!GetFileSizeEx(h, &size) || !GetDiskFreeSpaceExA(output_folder.text, &free_space, nullptr, nullptr) ||
        free_space.QuadPart + static_cast<std::uint64_t>(size.QuadPart) < tiff_size) {
        CloseHandle(h);
        return nullptr;
    }
    output_stream = write_in_place(h);
    return output_stream;
}

void files_discard_output()
{
    // A temporary file whose stream is closed is gone, placed or kept already.
    if (output_way == temporary_output && output_stream) {
        drop_temporary();
    } else if (output_way == in_place_output) {
        if (output_stream)
            std::fclose(output_stream);
        output_stream = nullptr;
        cut_in_place();
        end_in_place();
    }
    output_way = no_output;
}

// ---------------------------------------------------------------------------
// The console.
//
// A console is given the text as UTF-16, which it shows in any code page;
// its code page is never changed. The fixed texts are read as code page 932,
// which is what they are; names as the ANSI code page, which is what the
// system gave them in; a name's control characters show as "?". Files,
// pipes and devices get the bytes, through standard output, which ends
// each line with CR LF.

namespace {

HANDLE console_output = nullptr;  // set when standard output is a console

wchar_t console_buffer[256];
std::size_t console_used = 0;

void console_write_buffer()
{
    DWORD written;
    if (console_used > 0)
        WriteConsoleW(console_output, console_buffer, static_cast<DWORD>(console_used), &written, nullptr);
    console_used = 0;
}

void console_put(wchar_t c)
{
    console_buffer[console_used++] = c;
}

bool is_control(wchar_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The size of the character at s in code page cp, n > 0 bytes left.
std::size_t character_size(UINT cp, const unsigned char* s, std::size_t n)
{
    if (cp == CP_UTF8) {
        const std::size_t size = terminal_character_length(s, n, true);
        return size > 0 ? size : 1;
    }
    return IsDBCSLeadByteEx(cp, s[0]) && n >= 2 ? 2 : 1;
}

// Adds the character of code page cp that is size bytes at s; false, with
// nothing added, when those bytes are no character there, or when a name's
// character is a control character. A line feed ends the line as CR LF.
bool console_put_character(UINT cp, const char* s, std::size_t size, bool in_name)
{
    wchar_t wide[2];
    const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s, static_cast<int>(size), wide, 2);
    if (n <= 0 || (in_name && n == 1 && is_control(wide[0])))
        return false;
    if (n == 1 && wide[0] == L'\n')
        console_put(L'\r');
    for (int i = 0; i < n; ++i)
        console_put(wide[i]);
    return true;
}

void console_put_bytes(UINT cp, const char* s, std::size_t size, bool in_name)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(s);
    for (std::size_t i = 0; i < size;) {
        // Room for a CR LF, or for both halves of a surrogate pair, which
        // must reach the console in one write.
        if (console_used + 2 > sizeof console_buffer / sizeof console_buffer[0])
            console_write_buffer();
        const std::size_t n = character_size(cp, bytes + i, size - i);
        if (console_put_character(cp, s + i, n, in_name)) {
            i += n;
        } else {
            // Its first byte shows as "?"; the rest is read again.
            console_put(L'?');
            ++i;
        }
    }
    console_write_buffer();
}

}  // namespace

void console_platform_start()
{
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    DWORD mode;
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode))
        console_output = h;
}

void console_platform_text(const char*, std::size_t, const char* sjis, std::size_t sjis_size)
{
    if (console_output)
        console_put_bytes(932, sjis, sjis_size, false);
    else
        std::fwrite(sjis, 1, sjis_size, stdout);
}

void console_platform_name(const char* name, std::size_t size)
{
    if (console_output)
        console_put_bytes(GetACP(), name, size, true);
    else
        std::fwrite(name, 1, size, stdout);
}
