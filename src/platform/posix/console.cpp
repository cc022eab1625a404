// The console on POSIX.
//
// Files, pipes and devices get the bytes. A terminal gets names without
// their control characters, which it would take as commands; one whose
// locale reads UTF-8 also gets the texts in UTF-8, and of a name only the
// valid UTF-8 of characters it can show. The locale is read from the
// environment, as the terminal's user set it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "text/terminal.h"

namespace {

enum ConsoleForm { console_bytes, console_terminal, console_utf8_terminal };

ConsoleForm console_form = console_bytes;

}  // namespace

void console_platform_start()
{
    // The one look at standard output. Set here, the buffering spares the
    // C library a look of its own: lines go out as they end on a terminal,
    // all at once elsewhere.
    const bool terminal = isatty(STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, terminal ? _IOLBF : _IOFBF, BUFSIZ);
    if (!terminal)
        return;
    const bool utf8 = locale_reads_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    console_form = utf8 ? console_utf8_terminal : console_terminal;
}

void console_platform_text(const char* text, std::size_t text_size, const char* sjis, std::size_t sjis_size)
{
    if (console_form == console_utf8_terminal)
        std::fwrite(text, 1, text_size, stdout);
    else
        std::fwrite(sjis, 1, sjis_size, stdout);
}

void console_platform_name(const char* name, std::size_t size)
{
    if (console_form == console_bytes) {
        std::fwrite(name, 1, size, stdout);
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    for (std::size_t i = 0; i < size;) {
        const std::size_t n = terminal_character_length(bytes + i, size - i, console_form == console_utf8_terminal);
        if (n == 0) {
            std::fputc('?', stdout);
            ++i;
        } else {
            std::fwrite(bytes + i, 1, n, stdout);
            i += n;
        }
    }
}
