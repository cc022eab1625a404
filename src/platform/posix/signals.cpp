// The ending signals: blocked while the cleanup state changes, and caught
// to leave nothing half-written behind.
#include "platform/posix/signals.h"

#include <fcntl.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/posix/ending_signals.h"

namespace {

// What the output is, as far as cleaning up goes.
enum UndoKind { undo_nothing, undo_temporary, undo_in_place };

// Whether the handlers are set (catch_ending_signals), and what they undo.
bool caught = false;
volatile std::sig_atomic_t undo_kind = undo_nothing;
const char* volatile undo_temporary_name = nullptr;
volatile int undo_in_place_fd = -1;

extern "C" void on_ending_signal(int sig)
{
    leave_nothing_behind();
    // The handler was reset on entry; the signal, blocked until the handler
    // returns, then ends the process as it would have without us (with a
    // core dump where it makes one).
    raise(sig);
}

}  // namespace

SignalsHeld::SignalsHeld(HeldSignals which) : held_(which == held_all || caught), whole_(false), whole_old_(0)
{
    if (!held_)
        return;
#if defined(__linux__) && defined(SYS_rt_sigprocmask)
    // The C library leaves a signal or two of its own out of sigfillset's
    // set; the kernel's own call holds them too (not SIGKILL or SIGSTOP).
    if (which == held_all) {
        const unsigned long long every = ~0ull;
        whole_ = syscall(SYS_rt_sigprocmask, SIG_BLOCK, &every, &whole_old_, sizeof every) == 0;
        if (whole_)
            return;
    }
#endif
    sigset_t set;
    if (which == held_all) {
        sigfillset(&set);
    } else {
        sigemptyset(&set);
        for (int sig : ending_signals)
            sigaddset(&set, sig);
    }
    sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalsHeld::~SignalsHeld()
{
#if defined(__linux__) && defined(SYS_rt_sigprocmask)
    if (whole_) {
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &whole_old_, nullptr, sizeof whole_old_);
        return;
    }
#endif
    if (held_)
        sigprocmask(SIG_SETMASK, &old_, nullptr);
}

void undo_on_signal_temporary(const char* name)
{
    undo_temporary_name = name;
    undo_kind = undo_temporary;
}

void undo_on_signal_in_place(int fd)
{
    undo_in_place_fd = fd;
    undo_kind = undo_in_place;
}

void undo_on_signal_nothing()
{
    undo_kind = undo_nothing;
    undo_in_place_fd = -1;
}

bool undo_on_signal_is_in_place()
{
    return undo_kind == undo_in_place;
}

// Needs nothing it has to get first: the name and the descriptor are
// already in hand.
void leave_nothing_behind()
{
    if (undo_kind == undo_temporary) {
        unlink(undo_temporary_name);
    } else if (undo_kind == undo_in_place && undo_in_place_fd >= 0) {
        (void)!ftruncate(undo_in_place_fd, 0);
    }
    undo_kind = undo_nothing;
}

void catch_ending_signals()
{
    if (caught)
        return;
    caught = true;
    // One call a signal sets the handler and reads what was there before.
    // A signal that whoever started us ignores (nohup, a background job) is
    // given back SIG_IGN at once; the signals are blocked meanwhile, so none
    // can reach the handler in between, and one that came is dropped when
    // SIG_IGN is restored, as it would have been.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : ending_signals)
        sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESETHAND;
    sigset_t before;
    sigprocmask(SIG_BLOCK, &sa.sa_mask, &before);
    for (int sig : ending_signals) {
        struct sigaction old;
        if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
            sigaction(sig, &old, nullptr);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}
