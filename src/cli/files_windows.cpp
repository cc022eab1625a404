// File handling on Windows.
//
// Names are byte strings in the ANSI code page from end to end: every call
// here is an A function or the C runtime's own, which read the bytes the same
// way. The output is replaced as "wb" would replace it, seen from outside:
// a plain file gets its new bytes through a temporary file that takes over
// its attributes and security (ReplaceFile) once complete; a link, or a file
// with several names, is written in place. Devices (CON, NUL, COM1...) are
// neither read nor written.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>

#include "cli.h"
#include "console.h"
#include "files.h"

namespace {

enum OutputKind { no_output, temporary_output, in_place_output };

// Read by the console control handler, which runs on a thread of its own
// and stops the main one before it looks.
volatile LONG output_kind = no_output;
Name temporary_path;
HANDLE in_place_handle = INVALID_HANDLE_VALUE;
HANDLE main_thread = nullptr;

std::FILE* output_stream = nullptr;
Name output_name;
char output_buffer[4096];

void leave_nothing_behind()
{
    if (output_kind == temporary_output) {
        // Opened with FILE_SHARE_DELETE: it goes as soon as it is closed.
        DeleteFileA(temporary_path.text);
    } else if (output_kind == in_place_output && in_place_handle != INVALID_HANDLE_VALUE &&
               GetFileType(in_place_handle) == FILE_TYPE_DISK) {
        LARGE_INTEGER zero{};
        if (SetFilePointerEx(in_place_handle, zero, nullptr, FILE_BEGIN))
            SetEndOfFile(in_place_handle);
    }
    output_kind = no_output;
}

// Ctrl-C, Ctrl-Break, a closed console window, logoff and shutdown.
BOOL WINAPI on_console_event(DWORD)
{
    if (output_kind == no_output)
        return FALSE;  // nothing to clean up: the usual ending
    if (main_thread)
        SuspendThread(main_thread);
    leave_nothing_behind();
    // Ended as the default handler would, without running the C runtime's
    // exit code, which the stopped thread may be inside of.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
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
    const Piece name = path_file_name(path, files_lead_byte);
    std::size_t size = 0;
    while (size < name.size && name.data[size] != '.')
        ++size;
    while (size > 0 && name.data[size - 1] == ' ')
        --size;
    char base[8];
    if (size >= sizeof base)
        return false;
    std::memcpy(base, name.data, size);
    upper_ascii(base, size, files_lead_byte);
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

bool same_file(HANDLE a, const char* b_name)
{
    const HANDLE b = CreateFileA(b_name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (b == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    const bool same = GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
                      ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
                      ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    CloseHandle(b);
    return same;
}

// Several names for one file: replacing one of them would split it.
bool has_other_names(const char* name)
{
    const HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return true;
    BY_HANDLE_FILE_INFORMATION info;
    const bool several = !GetFileInformationByHandle(h, &info) || info.nNumberOfLinks != 1;
    CloseHandle(h);
    return several;
}

std::FILE* stream_on(HANDLE h)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (!f)
        _close(fd);
    return f;
}

// A fresh file beside the output. Null when the folder takes no new file;
// the caller then writes in place.
std::FILE* create_temporary(const Name& out_name)
{
    constexpr int attempts = 1000;
    for (int n = 0; n < attempts; ++n) {
        static Name name;
        temporary_output_name(&name, out_name, n);
        // CREATE_NEW: never opens a file that is already there.
        const HANDLE h = CreateFileA(name.text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)
                continue;
            return nullptr;
        }
        name_join(&temporary_path, {{name.text, name.size}});
        output_kind = temporary_output;
        std::FILE* f = stream_on(h);
        if (!f)
            leave_nothing_behind();
        return f;
    }
    return nullptr;
}

std::FILE* open_in_place(const char* out_name)
{
    std::FILE* f = std::fopen(out_name, "wb");
    if (!f)
        return nullptr;
    if (!is_disk_file(f)) {
        std::fclose(f);
        return nullptr;
    }
    DuplicateHandle(GetCurrentProcess(), handle_of(f), GetCurrentProcess(), &in_place_handle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    output_kind = in_place_output;
    return f;
}

void forget_in_place_handle()
{
    if (in_place_handle != INVALID_HANDLE_VALUE)
        CloseHandle(in_place_handle);
    in_place_handle = INVALID_HANDLE_VALUE;
}

}  // namespace

bool files_lead_byte(unsigned char byte)
{
    return IsDBCSLeadByteEx(CP_ACP, byte) != 0;
}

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
    if (names_a_device(out_name.text) || same_file(handle_of(in), out_name.text))
        return nullptr;

    name_join(&output_name, {{out_name.text, out_name.size}});
    const DWORD attributes = GetFileAttributesA(out_name.text);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // What "wb" cannot open is left alone.
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
            return nullptr;
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !has_other_names(out_name.text))
            output_stream = create_temporary(out_name);
    } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        output_stream = create_temporary(out_name);
    }
    if (!output_stream)
        output_stream = open_in_place(out_name.text);
    if (output_stream)
        std::setvbuf(output_stream, output_buffer, _IOFBF, sizeof output_buffer);
    return output_stream;
}

bool files_finish_output()
{
    const bool closed = std::fclose(output_stream) == 0;
    output_stream = nullptr;
    bool placed = closed;
    if (closed && output_kind == temporary_output) {
        // ReplaceFile keeps the old file's attributes, security and times of
        // creation, as writing it in place would; a new output is moved.
        placed = ReplaceFileA(output_name.text, temporary_path.text, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                              nullptr, nullptr) ||
                 MoveFileExA(temporary_path.text, output_name.text, MOVEFILE_REPLACE_EXISTING);
    }
    if (!placed)
        leave_nothing_behind();
    output_kind = no_output;
    forget_in_place_handle();
    return placed;
}

// No second try in place here: the output is discarded.
std::FILE* files_retry_in_place(std::uint64_t)
{
    files_discard_output();
    return nullptr;
}

void files_discard_output()
{
    if (output_stream)
        std::fclose(output_stream);
    output_stream = nullptr;
    leave_nothing_behind();
    forget_in_place_handle();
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
