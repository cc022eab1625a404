// The ending signals' handler and the one state it may see: what a run that
// ends now has to undo. That state changes only while the signals are held.
#pragma once

#include <signal.h>

// Sets the ending signals' handlers, once: just before the run makes
// something that a signal would have to undo (a named temporary file, an
// output opened where it stands). A run that never does sets none.
void catch_ending_signals();

// Which signals SignalsHeld keeps out.
enum HeldSignals {
    held_ending,  // the ending ones, while the cleanup state changes (none
                  // before their handlers are set: nothing would see it)
    held_all,     // every signal that can be held
};

class SignalsHeld {
public:
    explicit SignalsHeld(HeldSignals which = held_ending);
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    bool held_;
    bool whole_;  // every signal, asked of the kernel itself
    sigset_t old_;
    unsigned long long whole_old_;
};

// What an ending signal undoes from now on: the temporary file of that name
// (which must outlive the run's use of it), an output written in place that
// the descriptor fd reaches, or nothing. Called with the signals held.
void undo_on_signal_temporary(const char* name);
void undo_on_signal_in_place(int fd);
void undo_on_signal_nothing();
// Whether an output written in place is what a signal would cut.
bool undo_on_signal_is_in_place();

// Removes the temporary file, or cuts the output written in place, and
// forgets it. Async-signal-safe: the handler calls it too.
void leave_nothing_behind();
