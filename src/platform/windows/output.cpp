// File handling on Windows.
//
// Names are UTF-8 inside the program, as on POSIX: the arguments come from
// the system's UTF-16 and are turned into UTF-8 before the run sees them,
// and every call here is a wide (W) one, given the name turned back into
// UTF-16, in the \\?\ form where its full path is longer than the classic
// limit. No name is ever read in the ANSI code page, so none is replaced by
// a look-alike of it. The output is replaced as "wb" would replace it, seen
// from outside: a plain file gets its new bytes through a temporary file
// that takes over its attributes and security (ReplaceFile) once complete;
// a link, or a file with several names, is written in place, and cut only
// once it is known not to be the input. Devices (CON, NUL, COM1...) are
// neither read nor written.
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
#include <cwchar>

#include "platform/console.h"
#include "platform/lookup.h"
#include "platform/output.h"
#include "platform/process.h"
#include "text/ascii.h"
#include "text/paths.h"
#include "platform/windows/hooks.h"

void (*files_step_hook)(FilesStage) = nullptr;
BOOL(WINAPI* files_replace_file)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) = ReplaceFileW;

namespace {

// The character at s (n > 0 bytes left) in shortest-form UTF-8, its code
// point in *c: its length, or 0 when the bytes are none. Code points
// D800-DFFF are read too, as the three bytes utf8_from_wide gives a lone
// surrogate; the callers tell them apart.
std::size_t read_utf8(const unsigned char* s, std::size_t n, std::uint32_t* c)
{
    const unsigned char b = s[0];
    if (b < 0x80) {
        *c = b;
        return 1;
    }
    std::size_t length;
    std::uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        min = 0x80;
        *c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        min = 0x800;
        *c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        min = 0x10000;
        *c = b & 0x07;
    } else {
        return 0;
    }
    if (n < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        *c = (*c << 6) | (s[i] & 0x3F);
    }
    return *c >= min && *c <= 0x10FFFF ? length : 0;
}

bool is_surrogate(std::uint32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// The UTF-16 of code point c (no surrogate) at out: 1 or 2 units.
std::size_t put_utf16(std::uint32_t c, wchar_t* out)
{
    if (c < 0x10000) {
        out[0] = static_cast<wchar_t>(c);
        return 1;
    }
    c -= 0x10000;
    out[0] = static_cast<wchar_t>(0xD800 + (c >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    return 2;
}

// A name as the wide calls take it. The system takes no path of more than
// 32,767 characters, the \\?\UNC\ form included.
constexpr std::size_t wide_capacity = 32768;
struct WidePath {
    const wchar_t* text;  // into buffer
    wchar_t buffer[wide_capacity];
};
// Two names at most go to one call (ReplaceFileW, MoveFileExW).
WidePath wide_first;
WidePath wide_second;
// A UTF-8 name of name_capacity bytes never needs more UTF-16 units.
wchar_t wide_given[name_capacity];

bool starts_with(const wchar_t* s, const wchar_t* prefix)
{
    return wcsncmp(s, prefix, wcslen(prefix)) == 0;
}

// Sets *path to name (UTF-8) as the wide calls take it: as it is, in UTF-16,
// when its full path is within the classic limit (MAX_PATH, the closing zero
// included); otherwise as that full path in the \\?\ form, which has no
// such limit. Null when name is no UTF-8 (a lone surrogate in the argument)
// or the system cannot tell its full path.
const wchar_t* wide_path(WidePath* path, const char* name)
{
    std::size_t size = 0;
    if (!utf8_to_wide(name, std::strlen(name), wide_given, name_capacity, &size))
        return nullptr;
    wchar_t* const full = path->buffer + 8;  // room for \\?\UNC before it
    const DWORD n = GetFullPathNameW(wide_given, wide_capacity - 8, full, nullptr);
    if (starts_with(wide_given, L"\\\\?\\") || starts_with(wide_given, L"\\\\.\\") || (n > 0 && n < MAX_PATH)) {
        wmemcpy(path->buffer, wide_given, size + 1);
        path->text = path->buffer;
        return path->text;
    }
    if (n == 0 || n >= wide_capacity - 8)
        return nullptr;
    if (full[0] == L'\\' && full[1] == L'\\') {
        // \\server\share\... is \\?\UNC\server\share\...
        wmemcpy(path->buffer + 2, L"\\\\?\\UNC", 7);
        path->text = path->buffer + 2;
    } else {
        wmemcpy(path->buffer + 4, L"\\\\?\\", 4);
        path->text = path->buffer + 4;
    }
    return path->text;
}

// The wide calls on UTF-8 names. A name that has no UTF-16 form is one no
// file has: the call fails as for an invalid name.
DWORD attributes_of(const char* name)
{
    const wchar_t* wide = wide_path(&wide_first, name);
    if (!wide) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(wide);
}

HANDLE create_file(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    const wchar_t* wide = wide_path(&wide_first, name);
    if (!wide) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr);
}

BOOL free_space_at(const char* folder, ULARGE_INTEGER* free_space)
{
    const wchar_t* wide = wide_path(&wide_first, folder);
    return wide && GetDiskFreeSpaceExW(wide, free_space, nullptr, nullptr);
}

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
    const wchar_t* wide = wide_path(&wide_first, path);
    std::FILE* f = wide ? _wfopen(wide, L"rb") : nullptr;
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
    const HANDLE h = create_file(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE)
        return other_file;
    BY_HANDLE_FILE_INFORMATION info;
    Standing standing = the_input;
    if (!maybe_same_file(h, input_handle) && GetFileInformationByHandle(h, &info))
        standing = info.nNumberOfLinks == 1 ? plain_file : other_file;
    CloseHandle(h);
    return standing;
}

// Sets *path to the full path of name, in UTF-8. False, with *path empty,
// when the system cannot tell it, it holds a lone surrogate (a folder's name
// may), or it does not fit.
bool full_path(Name* path, const char* name)
{
    wchar_t* const full = wide_second.buffer;  // free but for two-name calls
    std::size_t size = 0;
    DWORD n = 0;
    if (utf8_to_wide(name, std::strlen(name), wide_given, name_capacity, &size))
        n = GetFullPathNameW(wide_given, wide_capacity, full, nullptr);
    // Written straight into the buffer, then taken as the name's one piece;
    // what utf8_to_wide refuses there, no call could be given.
    if (n == 0 || n >= wide_capacity || !utf8_from_wide(full, n, path->text, name_capacity, &size) ||
        !utf8_to_wide(path->text, size, wide_given, name_capacity, &size)) {
        name_join(path, {});
        return false;
    }
    return name_join(path, {{path->text, std::strlen(path->text)}});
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
        const HANDLE h = create_file(temporary_path.text, GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL);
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
            if (const wchar_t* wide = wide_path(&wide_first, temporary_path.text))
                DeleteFileW(wide);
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
    const HANDLE h =
        create_file(out_name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, FILE_ATTRIBUTE_NORMAL);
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
    const HANDLE h = create_file(temporary_path.text, DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT);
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
    const DWORD now = attributes_of(output_path.text);
    if (now != INVALID_FILE_ATTRIBUTES && (now & (carried | FILE_ATTRIBUTE_ARCHIVE)) == wanted)
        return true;
    const DWORD others = now == INVALID_FILE_ATTRIBUTES ? 0 : now & settable & ~(carried | FILE_ATTRIBUTE_ARCHIVE);
    const wchar_t* wide = wide_path(&wide_first, output_path.text);
    if (!wide || !SetFileAttributesW(wide, others | wanted)) {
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
    // Both were full paths that utf8_to_wide takes (full_path).
    const wchar_t* output = wide_path(&wide_first, output_path.text);
    const wchar_t* temporary = wide_path(&wide_second, temporary_path.text);
    if (!output || !temporary) {
        failure = ERROR_INVALID_NAME;
        remove_temporary();
        return false;
    }
    if (files_replace_file(output, temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return attributes_kept();
    const DWORD e = GetLastError();
    if (MoveFileExW(temporary, output, 0))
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
           free_space_at(output_folder.text, &free_space) &&
           free_space.QuadPart + static_cast<std::uint64_t>(written.QuadPart) < tiff_size;
}

// The arguments the run is given: the program's name and the one argument
// as UTF-8. The longest command line is 32,767 UTF-16 units, each at most
// three bytes of UTF-8.
constexpr std::size_t argument_capacity = 3 * 32768;
char program_text[argument_capacity];
char argument_text[argument_capacity];
char no_text[1];

}  // namespace

bool utf8_from_wide(const wchar_t* s, std::size_t size, char* out, std::size_t capacity, std::size_t* written)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(s[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(s[++i]) - 0xDC00);
        const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (n + length >= capacity)
            return false;
        if (length == 1) {
            out[n++] = static_cast<char>(c);
            continue;
        }
        static constexpr unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        for (std::size_t k = length; k-- > 1;) {
            out[n + k] = static_cast<char>(0x80 | (c & 0x3F));
            c >>= 6;
        }
        out[n] = static_cast<char>(lead[length] | c);
        n += length;
    }
    out[n] = '\0';
    *written = n;
    return true;
}

bool utf8_to_wide(const char* s, std::size_t size, wchar_t* out, std::size_t capacity, std::size_t* written)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(s);
    std::size_t n = 0;
    for (std::size_t i = 0; i < size;) {
        std::uint32_t c;
        const std::size_t length = read_utf8(bytes + i, size - i, &c);
        if (length == 0 || is_surrogate(c) || n + (c < 0x10000 ? 1 : 2) >= capacity)
            return false;
        n += put_utf16(c, out + n);
        i += length;
    }
    out[n] = L'\0';
    *written = n;
    return true;
}

int files_arguments(int argc, wchar_t** argv, char* args[4])
{
    // The run looks at the program's name and, when it is the only one, the
    // argument: a second argument is all it needs to know there are too many.
    for (int i = 0; i < 3; ++i)
        args[i] = no_text;
    args[3] = nullptr;
    std::size_t size;
    if (argc > 0 && !utf8_from_wide(argv[0], wcslen(argv[0]), program_text, sizeof program_text, &size))
        program_text[0] = '\0';  // cannot be: the command line is shorter
    if (argc > 0)
        args[0] = program_text;
    if (argc == 2) {
        if (!utf8_from_wide(argv[1], wcslen(argv[1]), argument_text, sizeof argument_text, &size))
            argument_text[0] = '\0';
        args[1] = argument_text;
    }
    return argc < 3 ? argc : 3;
}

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
    if (attributes_of(in_name.text) != INVALID_FILE_ATTRIBUTES || names_a_device(in_name.text))
        return open_for_reading(in_name.text);
    for (int i = 0; i < typed_count; ++i) {
        const DWORD attributes = attributes_of(typed[i].text);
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
    name_join(&output_folder, {path_directory(output_path.text, files_separators)});
    input_handle = handle_of(in);
    earlier_attributes = INVALID_FILE_ATTRIBUTES;
    failure = ERROR_SUCCESS;
    only_copy_kept = false;

    bool replace = false;
    const DWORD attributes = attributes_of(out_name.text);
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
    if (!GetFileSizeEx(h, &size) || !free_space_at(output_folder.text, &free_space) ||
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
// which is what they are; names as the UTF-8 they are held in; a name's
// control characters, and a lone surrogate, show as "?". Files, pipes and
// devices get the texts' Shift JIS bytes and the names in the ANSI code
// page, a character it lacks as "?", never as a look-alike (on a Japanese
// system, the bytes of every name code page 932 holds); standard output
// ends each line with CR LF.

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

// Room for a CR LF, or for both halves of a surrogate pair, which must
// reach the console in one write.
void console_make_room()
{
    if (console_used + 2 > sizeof console_buffer / sizeof console_buffer[0])
        console_write_buffer();
}

bool is_control(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The fixed texts, in code page 932: a line feed ends the line as CR LF.
void console_put_text(const char* s, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(s);
    for (std::size_t i = 0; i < size;) {
        console_make_room();
        const std::size_t n = IsDBCSLeadByteEx(932, bytes[i]) && size - i >= 2 ? 2 : 1;
        wchar_t wide[2];
        const int w = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, s + i, static_cast<int>(n), wide, 2);
        if (w == 1 && wide[0] == L'\n')
            console_put(L'\r');
        for (int k = 0; k < w; ++k)
            console_put(wide[k]);
        if (w <= 0)
            console_put(L'?');
        i += n;
    }
    console_write_buffer();
}

// The characters of a UTF-8 name, each in turn: f(UTF-16 units, their
// count, the UTF-8 bytes, their count), or f(nullptr, 0, ...) for what is
// shown as "?" (a lone surrogate; a byte that is no UTF-8, which a name of
// the program's never holds).
template <typename F>
void each_character(const char* name, std::size_t size, F f)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    for (std::size_t i = 0; i < size;) {
        std::uint32_t c;
        const std::size_t length = read_utf8(bytes + i, size - i, &c);
        wchar_t wide[2];
        if (length == 0 || is_surrogate(c))
            f(nullptr, 0, name + i, length == 0 ? 1 : length);
        else
            f(wide, put_utf16(c, wide), name + i, length);
        i += length == 0 ? 1 : length;
    }
}

void console_put_name(const char* name, std::size_t size)
{
    each_character(name, size, [](const wchar_t* wide, std::size_t n, const char*, std::size_t) {
        console_make_room();
        if (!wide || (n == 1 && is_control(wide[0]))) {
            console_put(L'?');
            return;
        }
        for (std::size_t k = 0; k < n; ++k)
            console_put(wide[k]);
    });
    console_write_buffer();
}

// A name into a file or a pipe, in the ANSI code page.
void write_name(const char* name, std::size_t size)
{
    const UINT code_page = GetACP();
    each_character(name, size, [code_page](const wchar_t* wide, std::size_t n, const char* utf8, std::size_t length) {
        if (!wide) {
            std::fputc('?', stdout);
        } else if (code_page == CP_UTF8) {
            // A system set to UTF-8 takes no flags and no default character.
            std::fwrite(utf8, 1, length, stdout);
        } else {
            char bytes[8];
            BOOL lacking = FALSE;
            const int b = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(n), bytes,
                                              sizeof bytes, "?", &lacking);
            if (b > 0 && !lacking)
                std::fwrite(bytes, 1, static_cast<std::size_t>(b), stdout);
            else
                std::fputc('?', stdout);
        }
    });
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
        console_put_text(sjis, sjis_size);
    else
        std::fwrite(sjis, 1, sjis_size, stdout);
}

void console_platform_name(const char* name, std::size_t size)
{
    if (console_output)
        console_put_name(name, size);
    else
        write_name(name, size);
}
