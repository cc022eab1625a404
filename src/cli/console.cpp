// Messages taken apart into fixed text, names and numbers, for the platform
// to write in the form standard output needs.
#include "cli/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "text/name.h"

void console_start()
{
    console_platform_start();
}

void console_say(Message message, ...)
{
    std::va_list args;
    va_start(args, message);
    const char* text = message.text;
    const char* sjis = message.sjis;
    for (;;) {
        // Up to the next conversion, or the end, in both forms at once:
        // both hold the same conversions, and no byte of a Shift JIS
        // character is a "%".
        const std::size_t text_size = std::strcspn(text, "%");
        const std::size_t sjis_size = std::strcspn(sjis, "%");
        if (text_size > 0 || sjis_size > 0)
            console_platform_text(text, text_size, sjis, sjis_size);
        text += text_size;
        sjis += sjis_size;
        if (*text != '%' || *sjis != '%' || text[1] != sjis[1])
            break;
        if (text[1] == 's') {
            // A name too long for its buffer is shown from its pieces.
            const Name* name = va_arg(args, const Name*);
            if (name_fits(*name)) {
                console_platform_name(name->text, name->size);
            } else {
                for (int i = 0; i < name->piece_count; ++i)
                    console_platform_name(name->pieces[i].data, name->pieces[i].size);
            }
        } else if (text[1] == 'd') {
            char digits[16];
            const int size = std::snprintf(digits, sizeof digits, "%d", va_arg(args, int));
            console_platform_text(digits, static_cast<std::size_t>(size), digits, static_cast<std::size_t>(size));
        } else {
            break;
        }
        text += 2;
        sjis += 2;
    }
    va_end(args);
}

void console_flush()
{
    std::fflush(stdout);
}
