/*
 * Settles the choice by the first test that matches, so their order matters.
 */
#include "platform/windows/output_choice.h"

OutputChoice choose_output(const OutputStanding& s)
{
    // A name that is merely unknown has free false and goes in place.
    if (!s.exists)
        return s.free && s.has_full_path ? choose_temporary : choose_in_place;
    if (s.folder_or_read_only)
        return choose_refusal;
    if (s.reparse_point)
        return choose_in_place;
    if (s.is_input)
        return choose_refusal;
    return s.plain && s.has_full_path ? choose_temporary : choose_in_place;
}
