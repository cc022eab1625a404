// A run ended by a signal at any moment: no temporary file left, the
// earlier output as it was or the new one whole, and signals ignored at the
// start left ignored.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

#include "posix_support.h"
#include "platform/posix/ending_signals.h"

namespace {

// The signals that end a run without its handler: those the system's
// default ends it with (SIGKILL above all), a fault's, a real-time one.
std::vector<int> signals_not_caught()
{
    // An emulator takes the fault signals for its own.
    if (programs_run_emulated())
        return {SIGKILL};
    return {SIGKILL, SIGABRT, SIGSEGV, SIGBUS, SIGTRAP, SIGSYS, SIGRTMIN + 3};
}

// Whether a run ended by the signal: by its action, or, for a fault's, by a
// sanitizer's handler (a sanitizer build), which reports it and exits.
bool ended_by(const RunResult& r, int sig)
{
    const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGABRT || sig == SIGFPE || sig == SIGILL;
    return r.signal == sig || (fault && r.signal == 0 && r.status > 0);
}

// Whatever ends a run while it writes its temporary file with no name, the
// system frees the file: the folder holds the input and the earlier output,
// as it was, or no output.
TEST(Interrupt, LeavesNoTemporaryFileAndTheEarlierOutputAsItWas)
{
    std::vector<int> signals(std::begin(ending_signals), std::end(ending_signals));
    for (int sig : signals_not_caught())
        signals.push_back(sig);
    // No earlier output (0), a plain one, and one the user may only write.
    for (int sig : signals)
        for (mode_t earlier : {0, 0644, 0200}) {
            ScratchDir dir;
            write_busy_tim(dir.file("PIC.TIM"));
            if (earlier) {
                ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
                chmod(dir.file("PIC.TIF").c_str(), earlier);
            }
            Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path());
            ASSERT_TRUE(eventually([&] { return writes_unnamed(run.pid(), dir.path()); })) << sig << " " << earlier;
            EXPECT_EQ(dir.entries(), earlier ? (Names{"PIC.TIF", "PIC.TIM"}) : Names{"PIC.TIM"}) << sig;
            kill(run.pid(), sig);
            EXPECT_TRUE(ended_by(run.wait(), sig)) << sig;
            EXPECT_EQ(dir.entries(), earlier ? (Names{"PIC.TIF", "PIC.TIM"}) : Names{"PIC.TIM"}) << sig;
            if (earlier) {
                EXPECT_EQ(read_any(dir.file("PIC.TIF")), old_bytes) << sig << " " << earlier;
                EXPECT_EQ(mode_of(dir.file("PIC.TIF")), earlier);
            }
        }
}

// Where the temporary file has a name, every ending signal removes it first.
TEST(Interrupt, ANamedTemporaryFileIsRemovedByEveryEndingSignal)
{
    if (const char* why = cannot_mount_named_only())
        GTEST_SKIP() << why;
    for (int sig : ending_signals)
        for (bool earlier : {false, true}) {
            ScratchDir dir;
            write_busy_tim(dir.file("PIC.TIM"));
            fs::create_directory(dir.file(run_folder));
            NamedOnlyFolder named(dir.file(run_folder));
            ASSERT_TRUE(named.mounted());
            if (earlier) {
                ASSERT_TRUE(write_file(at(dir, "PIC.TIF"), old_bytes));
            }
            Process run(timtotiff_exe(), timtotiff_argv({"../pic"}), at(dir, ""));
            ASSERT_TRUE(eventually([&] { return !temporary_in(at(dir, "")).empty(); })) << sig << " " << earlier;
            kill(run.pid(), sig);
            EXPECT_EQ(run.wait().signal, sig);
            EXPECT_EQ(entries_of(at(dir, "")), earlier ? Names{"PIC.TIF"} : Names{}) << sig;
            if (earlier) {
                EXPECT_EQ(read_file(at(dir, "PIC.TIF")), old_bytes) << sig;
            }
        }
}

// SIGKILL at random moments of a conversion of some MiB, with and without
// an earlier output, on the test's own file system and on a tmpfs: the
// output is the old one or the new one, whole, and nothing else is left
// but in the moment between the link and the rename.
TEST(Interrupt, SigkillAtAnyMomentLeavesTheOldOutputOrTheNewOne)
{
    const TimImage image = tim_pattern(2, 1024, 1024);  // a TIFF of 2 MiB
    const Bytes tim = tim_bytes(image);
    const Bytes tiff = expected_tiff(image);
    std::vector<std::string> parents{""};
    if (root() && have("/bin/mount"))
        parents.push_back("tmpfs");
    unsigned seed = 1;
    for (const std::string& parent : parents) {
        ScratchDir top;
        Undo undo;
        std::string folder = top.path();
        if (!parent.empty()) {
            folder = top.file(parent);
            fs::create_directory(folder);
            mount_tmpfs(folder, "64m");
        }
        int done = 0;
        int killed = 0;
        for (int round = 0; round < 40; ++round) {
            const bool earlier = round % 2 == 1;
            ScratchDir dir(folder);
            ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim));
            if (earlier) {
                ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
            }
            seed = seed * 1103515245 + 12345;
            const int wait_us = static_cast<int>((seed >> 8) % 12000);
            Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path());
            usleep(static_cast<useconds_t>(wait_us));
            kill(run.pid(), SIGKILL);
            const RunResult r = run.wait();
            (r.signal == SIGKILL ? killed : done)++;
            const Names left = dir.entries();
            const std::string what = parent + " round " + std::to_string(round);
            if (fs::exists(dir.file("PIC.TIF"))) {
                const Bytes out = read_file(dir.file("PIC.TIF"));
                EXPECT_TRUE(out == tiff || (earlier && out == old_bytes)) << what << ": " << out.size() << " bytes";
            }
            const std::string temporary = temporary_in(dir.path());
            if (!temporary.empty()) {
                EXPECT_EQ(read_file(dir.file(temporary)), tiff) << what;
                EXPECT_TRUE(earlier) << what;
            }
            for (const std::string& name : left)
                EXPECT_TRUE(name == "PIC.TIM" || name == "PIC.TIF" || name == temporary) << what << ": " << name;
            EXPECT_TRUE(!earlier || fs::exists(dir.file("PIC.TIF"))) << what;
        }
        // The moments drawn must fall inside runs as well as after them.
        EXPECT_GT(killed, 0) << parent;
        std::cout << parent << ": " << killed << " runs killed, " << done << " done first\n";
    }
}

// SIGKILL leaves an output written in place as the run's start cut it: to
// nothing, as "wb" does, the TIFF's header still in the stream's buffer.
TEST(Interrupt, SigkillAfterTheCutLeavesAnOutputInPlaceEmpty)
{
    ScratchDir dir;
    write_busy_tim(dir.file("PIC.TIM"));
    ASSERT_TRUE(write_file(dir.file("target.tif"), old_bytes));
    fs::create_symlink("target.tif", dir.file("PIC.TIF"));
    Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path());
    ASSERT_TRUE(run.wait_for_output(line_converting("PIC.TIM", "PIC.TIF")));
    ASSERT_TRUE(eventually([&] { return fs::file_size(dir.file("target.tif")) != old_bytes.size(); }));
    kill(run.pid(), SIGKILL);
    EXPECT_EQ(run.wait().signal, SIGKILL);
    EXPECT_EQ(fs::file_size(dir.file("target.tif")), 0u);
}

TEST(Interrupt, AnOutputWrittenInPlaceIsCutToNothing)
{
    for (int sig : ending_signals) {
        ScratchDir dir;
        write_endless_tim(dir.file("PIC.TIM"));
        ASSERT_TRUE(write_file(dir.file("target.tif"), old_bytes));
        fs::create_symlink("target.tif", dir.file("PIC.TIF"));
        Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path());
        // Converted bytes have reached the file.
        ASSERT_TRUE(eventually([&] { return fs::file_size(dir.file("target.tif")) >= 65536; })) << sig;
        kill(run.pid(), sig);
        EXPECT_EQ(run.wait().signal, sig);
        EXPECT_TRUE(fs::is_symlink(dir.file("PIC.TIF")));
        EXPECT_EQ(fs::file_size(dir.file("target.tif")), 0u) << sig;
    }
}

TEST(Interrupt, TheTemporaryNameFitsTheLongestName)
{
    if (const char* why = cannot_mount_named_only())
        GTEST_SKIP() << why;
    // NAME.TIF.part and its ten random characters are at most 255 bytes
    // up to a 236-byte stem; from 237 bytes on, TIMTOTIFF.part stands in for
    // NAME.TIF.part.
    for (std::size_t length : {236, 237}) {
        ScratchDir dir;
        const std::string stem(length, 'L');
        write_endless_tim(dir.file(stem + ".TIM"));
        fs::create_directory(dir.file(run_folder));
        NamedOnlyFolder named(dir.file(run_folder));
        ASSERT_TRUE(named.mounted());
        const std::string beside = length == 236 ? stem + ".TIF" : "TIMTOTIFF";
        Process run(timtotiff_exe(), timtotiff_argv({"../" + stem}), at(dir, ""));
        ASSERT_TRUE(eventually([&] { return !temporary_in(at(dir, ""), beside).empty(); })) << length;
        EXPECT_EQ(entries_of(at(dir, "")), Names{temporary_in(at(dir, ""), beside)}) << length;
        kill(run.pid(), SIGTERM);
        EXPECT_EQ(run.wait().signal, SIGTERM);
        EXPECT_EQ(entries_of(at(dir, "")), Names{}) << length;
    }
}

// A file bound onto PIC.TIF is written where it stands from the start: no
// temporary file, which could never replace it, and an interrupted run cuts
// it like any output written in place.
TEST(Interrupt, AMountPointIsWrittenWhereItStandsFromTheStart)
{
    if (!root() || !have("/bin/mount"))
        GTEST_SKIP() << "binding a file onto another needs root";
    ScratchDir dir;
    Undo undo;
    write_endless_tim(dir.file("PIC.TIM"));
    ASSERT_TRUE(write_file(dir.file("bound.tif"), old_bytes));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), {}));
    bind_mount(dir.file("bound.tif"), dir.file("PIC.TIF"));
    Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path());
    ASSERT_TRUE(eventually([&] { return fs::file_size(dir.file("bound.tif")) >= 65536; }));
    EXPECT_FALSE(!temporary_in(dir.path()).empty());
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait().signal, SIGTERM);
    EXPECT_EQ(fs::file_size(dir.file("bound.tif")), 0u);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM", "bound.tif"}));
}

// A soft CPU time limit sends SIGXCPU, once the run has used that much.
TEST(Interrupt, ACpuTimeLimitEndsTheRunLikeAnyOtherSignal)
{
    ScratchDir dir;
    write_busy_tim(dir.file("PIC.TIM"));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    RunOptions limited;
    limited.cpu_seconds = 1;
    Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path(), limited);
    ASSERT_TRUE(eventually([&] { return writes_unnamed(run.pid(), dir.path()); }));
    const RunResult r = run.wait();
    EXPECT_EQ(r.signal, SIGXCPU);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 24, 3, 0, -1) + line_converting("PIC.TIM", "PIC.TIF"));
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), old_bytes);
}

// Whoever started the program ignoring a signal (nohup, a shell's
// background job) meant it to go on through it: where the run sets its
// handlers (an output written in place, a named temporary file) as where it
// sets none.
TEST(Interrupt, ASignalIgnoredAtTheStartStaysIgnored)
{
    enum Way { unnamed, in_place, named };
    for (Way way : {unnamed, in_place, named}) {
        if (way == named && cannot_mount_named_only())
            continue;
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1}) {
            ScratchDir dir;
            write_busy_tim(dir.file("PIC.TIM"));
            fs::create_directory(dir.file(run_folder));
            std::unique_ptr<NamedOnlyFolder> mounted;
            if (way == named) {
                mounted = std::make_unique<NamedOnlyFolder>(dir.file(run_folder));
                ASSERT_TRUE(mounted->mounted());
            }
            if (way == in_place) {
                ASSERT_TRUE(write_file(dir.file("target.tif"), old_bytes));
                fs::create_symlink("../target.tif", at(dir, "PIC.TIF"));
            }
            RunOptions ignoring;
            ignoring.ignored_signals = {sig};
            Process run(timtotiff_exe(), timtotiff_argv({"../pic"}), at(dir, ""), ignoring);
            ASSERT_TRUE(eventually([&] {
                return way == unnamed ? writes_unnamed(run.pid(), dir.file(run_folder))
                       : way == named ? !temporary_in(at(dir, "")).empty()
                                      : fs::file_size(dir.file("target.tif")) != old_bytes.size();
            })) << sig;
            // Pending together, the lower-numbered signal comes first: had sig
            // been caught, it would end the run before SIGTERM could.
            kill(run.pid(), sig);
            kill(run.pid(), SIGTERM);
            EXPECT_EQ(run.wait().signal, SIGTERM) << sig;
            if (way == in_place) {
                EXPECT_EQ(fs::file_size(dir.file("target.tif")), 0u) << sig;
            } else {
                EXPECT_EQ(entries_of(at(dir, "")), Names{}) << sig;
            }
        }
    }
}

// Leftover temporary files, of today's form or an older one, are passed
// over, so an interrupted run still leaves them and the earlier output as
// they were.
TEST(Interrupt, LeftoverTemporaryNamesArePassedOver)
{
    if (const char* why = cannot_mount_named_only())
        GTEST_SKIP() << why;
    ScratchDir dir;
    write_busy_tim(dir.file("PIC.TIM"));
    fs::create_directory(dir.file(run_folder));
    NamedOnlyFolder named(dir.file(run_folder));
    ASSERT_TRUE(named.mounted());
    ASSERT_TRUE(write_file(at(dir, "PIC.TIF"), old_bytes));
    const Bytes stale{'s', 't', 'a', 'l', 'e'};
    const Names leftovers{"PIC.TIF.part", "PIC.TIF.part0000000000", "PIC.TIF.part1"};
    for (const std::string& name : leftovers)
        ASSERT_TRUE(write_file(at(dir, name), stale));
    Process run(timtotiff_exe(), timtotiff_argv({"../pic"}), at(dir, ""));
    ASSERT_TRUE(eventually([&] { return entries_of(at(dir, "")).size() == leftovers.size() + 2; }));
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait().signal, SIGTERM);
    EXPECT_EQ(entries_of(at(dir, "")), (Names{"PIC.TIF", "PIC.TIF.part", "PIC.TIF.part0000000000", "PIC.TIF.part1"}));
    EXPECT_EQ(read_file(at(dir, "PIC.TIF")), old_bytes);
    for (const std::string& name : leftovers)
        EXPECT_EQ(read_file(at(dir, name)), stale) << name;
}

// A signal that comes while the temporary file is being made (held there by
// the file system once the file exists, before the program has heard of
// it) is kept out until the program knows what to remove: nothing is left
// behind.
TEST(Interrupt, ASignalWhileTheTemporaryFileIsMadeLeavesNothing)
{
    if (const char* why = cannot_mount_named_only())
        GTEST_SKIP() << why;
    for (bool earlier : {false, true}) {
        ScratchDir dir;
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(2, 64, 64))));
        fs::create_directory(dir.file(run_folder));
        // The folder holds the open that makes the temporary file once the
        // file shows: the run is caught in the middle of it.
        NamedOnlyFolder named(dir.file(run_folder), NamedOnly::slow_part_create);
        ASSERT_TRUE(named.mounted());
        if (earlier) {
            ASSERT_TRUE(write_file(at(dir, "PIC.TIF"), old_bytes));
        }
        Process run(timtotiff_exe(), timtotiff_argv({"../pic"}), at(dir, ""));
        ASSERT_TRUE(eventually([&] { return !temporary_in(at(dir, "")).empty(); })) << earlier;
        kill(run.pid(), SIGTERM);
        EXPECT_EQ(run.wait().signal, SIGTERM) << earlier;
        EXPECT_EQ(entries_of(at(dir, "")), earlier ? Names{"PIC.TIF"} : Names{}) << earlier;
        if (earlier) {
            EXPECT_EQ(read_file(at(dir, "PIC.TIF")), old_bytes);
        }
    }
}

// An earlier output is replaced by a rename, the new file being linked at a
// temporary name just before: the one moment at which a name of the run's
// can be left, and then only by SIGKILL. Any other signal that comes in
// that moment (held there by strace) waits until the rename is done.
TEST(Interrupt, TheMomentBetweenTheLinkAndTheRenameHoldsEverySignal)
{
    SKIP_UNLESS_TRACEABLE();
    // 32 and 33: the signals a C library keeps for itself, which
    // sigfillset leaves out.
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGABRT, SIGSEGV, SIGUSR1, 32, 33, SIGKILL}) {
        ScratchDir dir;
        const TimImage image = tim_pattern(2, 64, 64);
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
        ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
        Process run(strace_exe, traced({"-e", "trace=linkat", "-e", "inject=linkat:delay_exit=1500000"}, {"pic"}),
                    dir.path());
        ASSERT_TRUE(eventually([&] { return !temporary_in(dir.path()).empty(); })) << sig;
        const std::string temporary = temporary_in(dir.path());
        kill(run.pid(), sig);
        const RunResult r = run.wait();
        if (sig == SIGKILL) {
            // Linked, not yet renamed: the new TIFF whole under the
            // temporary name, the earlier output as it was.
            EXPECT_EQ(r.signal, SIGKILL);
            EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", temporary, "PIC.TIM"}));
            EXPECT_EQ(read_file(dir.file(temporary)), expected_tiff(image));
            EXPECT_EQ(read_file(dir.file("PIC.TIF")), old_bytes);
        } else {
            // Held until the new output stood in place.
            EXPECT_TRUE(ended_by(r, sig)) << sig;
            EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"})) << sig;
            EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image)) << sig;
        }
    }
}

// The ending signals' handlers are set only where there is something for
// them to clean: none for a run through a file with no name, all of them
// for one written in place (through a link), just before it is opened.
TEST(Interrupt, HandlersAreSetOnlyWhereSomethingIsToBeCleaned)
{
    SKIP_UNLESS_TRACEABLE();
    for (bool in_place : {false, true}) {
        ScratchDir dir;
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(2, 8, 8))));
        if (in_place) {
            ASSERT_TRUE(write_file(dir.file("target.tif"), old_bytes));
            fs::create_symlink("target.tif", dir.file("PIC.TIF"));
        }
        const std::string log = dir.file("calls");
        std::vector<std::string> argv = traced({"-e", "trace=rt_sigaction,openat,open"}, {"pic"});
        argv[4] = log;  // strace's -o
        const RunResult r = run_program(strace_exe, argv, dir.path());
        ASSERT_EQ(r.status, 0) << in_place;
        std::ifstream calls(log);
        std::set<std::string> caught;
        bool opened_output = false;
        bool caught_before_open = true;
        for (std::string line; std::getline(calls, line);) {
            if (line.find("\"PIC.TIF\"") != std::string::npos && line.find("O_WRONLY") != std::string::npos)
                opened_output = true;
            const std::size_t at_call = line.find("rt_sigaction(SIG");
            if (at_call == std::string::npos || line.find("sa_handler=0x") == std::string::npos)
                continue;
            const std::size_t name = at_call + std::strlen("rt_sigaction(");
            std::string sig = line.substr(name, line.find(',', name) - name);
            // One signal, two names: strace's and the C library's.
            if (sig == "SIGIO")
                sig = std::string("SIG") + sigabbrev_np(SIGIO);
            caught.insert(sig);
            caught_before_open = caught_before_open && !opened_output;
        }
        std::set<std::string> ending;
        for (int sig : ending_signals)
            ending.insert(std::string("SIG") + sigabbrev_np(sig));
        std::set<std::string> ending_caught;
        for (const std::string& c : caught)
            if (ending.count(c))
                ending_caught.insert(c);
        EXPECT_EQ(ending_caught, in_place ? ending : std::set<std::string>{});
        EXPECT_TRUE(caught_before_open);
    }
}

// A signal ignored at the start stays ignored while the program sets its
// handlers, too: one that comes in that moment is dropped, not handled.
// strace sends it on every rt_sigaction call, the one that sets the
// signal's handler included; caught even once, it would end the run.
TEST(Interrupt, ASignalIgnoredAtTheStartIsNotCaughtWhileTheHandlersAreSet)
{
    SKIP_UNLESS_TRACEABLE();
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
        ScratchDir dir;
        const TimImage image = tim_pattern(2, 8, 8);
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
        // Written in place, through a link: the handlers are set for that.
        ASSERT_TRUE(write_file(dir.file("target.tif"), old_bytes));
        fs::create_symlink("target.tif", dir.file("PIC.TIF"));
        RunOptions ignoring;
        ignoring.ignored_signals = {sig};
        const std::string inject = "inject=rt_sigaction:signal=" + std::to_string(sig);
        const RunResult r = run_program(strace_exe, traced({"-e", inject}, {"pic"}), dir.path(), ignoring);
        EXPECT_EQ(r.signal, 0) << sig;
        EXPECT_EQ(r.status, 0) << sig;
        EXPECT_EQ(read_file(dir.file("target.tif")), expected_tiff(image)) << sig;
    }
}

}  // namespace
