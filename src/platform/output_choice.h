// How the output is written, chosen from what stands at its name. Each
// platform chooses by a pure function of what its system said
// (posix/output_choice.h, windows/output_choice.h), tested row by row.
#pragma once

enum OutputChoice {
    choose_temporary,  // a new file beside it, which replaces it once complete
    choose_in_place,   // where it stands, as "wb" would (which may then fail)
    choose_refusal,    // not at all, leaving it as it is
};
