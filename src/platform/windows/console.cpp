// The console on Windows.
//
// A console is given the text as UTF-16, which it shows in any code page;
// its code page is never changed. The fixed texts are read as code page 932,
// which is what they are; names as the UTF-8 they are held in; a name's
// control characters, and a lone surrogate, show as "?". Files, pipes and
// devices get the texts' Shift JIS bytes and the names in the ANSI code
// page, a character it lacks as "?", never as a look-alike (on a Japanese
// system, the bytes of every name code page 932 holds); standard output
// ends each line with CR LF.

#include <io.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/windows/system.h"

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

// The characters of a UTF-8 name, each in turn: f(its code point, its
// UTF-16 units, their count, its UTF-8 bytes, their count), or f(0, nullptr,
// 0, ...) for what is shown as "?" (a lone surrogate; a byte that is no
// UTF-8, which a name of the program's never holds).
template <typename F>
void each_character(const char* name, std::size_t size, F f)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    for (std::size_t i = 0; i < size;) {
        std::uint32_t c = 0;
        const std::size_t length = utf8_decode(bytes + i, size - i, &c);
        wchar_t wide[2];
        if (length == 0 || is_surrogate(c))
            f(0, nullptr, 0, name + i, length == 0 ? 1 : length);
        else
            f(c, wide, put_utf16(c, wide), name + i, length);
        i += length == 0 ? 1 : length;
    }
}

// A name on the console: what a terminal may be shown of it, by the same
// rule as on POSIX (terminal_shows), each other character as "?".
void console_put_name(const char* name, std::size_t size)
{
    each_character(name, size, [](std::uint32_t c, const wchar_t* wide, std::size_t n, const char*, std::size_t) {
        console_make_room();
        if (!wide || !terminal_shows(c)) {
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
    each_character(name, size, [code_page](std::uint32_t, const wchar_t* wide, std::size_t n, const char* utf8,
                                           std::size_t length) {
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

