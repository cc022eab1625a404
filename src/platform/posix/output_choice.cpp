#include "platform/posix/output_choice.h"

OutputChoice choose_output(const OutputStanding& s)
{
    if (!s.exists)
        return s.free ? choose_temporary : choose_in_place;
    if (!s.plain || !s.ours)
        return choose_in_place;
    // Renaming over the input's own name would take the input away, and a
    // file that "wb" could not open is not renamed over either.
    if (s.is_input || !s.writable)
        return choose_refusal;
    if (s.mount_point)
        return choose_in_place;
    if (!s.flags.readable || (s.flags.known && !flags_let_a_new_file_in(s.flags.flags)))
        return choose_in_place;
    return choose_temporary;
}
