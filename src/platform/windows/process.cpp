// Process start-up on Windows: the standard descriptors, the arguments in
// UTF-8, and the console events' handler installed (console_events.cpp).
#include <fcntl.h>
#include <io.h>

#include <cwchar>

#include "platform/process.h"
#include "platform/windows/console_events.h"
#include "platform/windows/system.h"

const PathSeparators process_separators = slash_colon_backslash;

const bool process_slash_begins_a_switch = true;

namespace {

constexpr std::size_t argument_capacity = 3 * 32768;
char program_text[argument_capacity];
char argument_text[argument_capacity];
char no_text[1];

}  // namespace

int process_arguments(int argc, wchar_t** argv, char* args[4])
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

void process_start()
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
    console_events_start();
}

