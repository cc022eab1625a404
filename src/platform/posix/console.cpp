// The console on POSIX.
//
// Files, pipes and devices get the bytes. A terminal gets names without
// their control characters, which it would take as commands, and the texts
// in its character set: UTF-8, the one every current terminal reads, unless
// the locale says Shift JIS, which gets the bytes, or EUC-JP. A freshly
// installed system has no locale, or "C", and a terminal that reads UTF-8.
// The locale is read from the environment, as the terminal's user set it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "text/terminal.h"

namespace {

bool console_is_terminal = false;
TerminalCharset console_charset = terminal_utf8;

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
    console_is_terminal = true;
    console_charset = terminal_charset(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

void console_platform_text(const char* text, std::size_t text_size, const char* sjis, std::size_t sjis_size)
{
    if (!console_is_terminal || console_charset == terminal_shift_jis) {
        std::fwrite(sjis, 1, sjis_size, stdout);
    } else if (console_charset == terminal_utf8) {
        std::fwrite(text, 1, text_size, stdout);
    } else {
        const auto* bytes = reinterpret_cast<const unsigned char*>(sjis);
        for (std::size_t i = 0; i < sjis_size;) {
            unsigned char euc[2];
            std::size_t euc_size;
            i += euc_jp_of_shift_jis(bytes + i, sjis_size - i, euc, &euc_size);
            std::fwrite(euc, 1, euc_size, stdout);
        }
    }
}

void console_platform_name(const char* name, std::size_t size)
{
    if (!console_is_terminal) {
        std::fwrite(name, 1, size, stdout);
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    for (std::size_t i = 0; i < size;) {
        const std::size_t n = terminal_character_length(bytes + i, size - i, console_charset);
        if (n == 0) {
            std::fputc('?', stdout);
            ++i;
        } else {
            std::fwrite(bytes + i, 1, n, stdout);
            i += n;
        }
    }
}
