// Windows rows for what stands at the output and how a run ends: hidden and
// system outputs replaced with their attributes, a refused replacement, the
// console-event cleanup at each of its stages (console_events, a helper
// that sends real events from a console of its own), events at random
// times, a volume too small for the old and the new output together, runs
// at once on one output, an output name that reaches a file of another name
// on the disk, and runs killed from outside.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "cli_support.h"

namespace {

constexpr int interrupted = static_cast<int>(0xC000013A);  // STATUS_CONTROL_C_EXIT
const Bytes old_bytes{'o', 'l', 'd'};

std::string events_exe()
{
    return CONSOLE_EVENTS_EXE;
}

// One process started at a time, its pipe inheritable only meanwhile: the
// stress test runs several at once, and none may keep another's pipe (or
// file) open by inheriting it.
std::mutex starting;

// Runs console_events with args in dir, in a new console without a window.
RunResult run_events(const ScratchDir& dir, const std::vector<std::string>& args)
{
    std::string line = "console_events";
    for (const std::string& a : args)
        line += " \"" + a + "\"";
    RunResult r;
    HANDLE out_read;
    HANDLE out_write;
    if (!CreatePipe(&out_read, &out_write, nullptr, 0))
        return r;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = si.hStdError = out_write;
    PROCESS_INFORMATION pi{};
    bool started;
    {
        std::lock_guard<std::mutex> hold(starting);
        SetHandleInformation(out_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        started = CreateProcessA(events_exe().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 dir.path().c_str(), &si, &pi);
        CloseHandle(out_write);
    }
    if (started) {
        char buffer[4096];
        DWORD n;
        while (ReadFile(out_read, buffer, sizeof buffer, &n, nullptr) && n > 0)
            r.out.append(buffer, n);
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.status = static_cast<int>(code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(out_read);
    return r;
}

DWORD attributes_of(const std::string& path)
{
    return GetFileAttributesA(path.c_str());
}

// Volume serial and file index: which file a name stands for.
std::string identity_of(const std::string& path)
{
    const HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (!ok)
        return "none";
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
           std::to_string(info.nFileIndexLow);
}

bool exists(const std::string& path)
{
    return attributes_of(path) != INVALID_FILE_ATTRIBUTES;
}

// Wine's own ReplaceFile, when it fails, can leave the empty file it made to
// move the old output aside ("rf", up to four hex digits, ".tmp"); Windows
// makes none. Left out of the listings here.
Names entries_but_wines(const ScratchDir& dir)
{
    Names names;
    for (const std::string& n : dir.entries()) {
        const bool wines = n.size() >= 7 && n.size() <= 10 && n.compare(0, 2, "rf") == 0 &&
                           n.compare(n.size() - 4, 4, ".tmp") == 0;
        if (!wines)
            names.push_back(n);
    }
    return names;
}

// The temporary file's name: "PIC.TIF.part" and ten random lower-case
// letters and digits. The listings show it as "PIC.TIF.part*".
bool is_temporary_name(const std::string& n)
{
    if (n.size() != 22 || n.compare(0, 12, "PIC.TIF.part") != 0)
        return false;
    return std::all_of(n.begin() + 12, n.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

Names shown(Names names)
{
    for (std::string& n : names)
        if (is_temporary_name(n))
            n = "PIC.TIF.part*";
    std::sort(names.begin(), names.end());
    return names;
}

// The temporary file's path in dir, empty when none is there.
std::string temporary_in(const ScratchDir& dir)
{
    for (const std::string& n : dir.entries())
        if (is_temporary_name(n))
            return dir.file(n);
    return "";
}

struct AttributeCase {
    const char* name;
    DWORD attributes;
};

void PrintTo(const AttributeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReplacedOutput : public testing::TestWithParam<AttributeCase> {};

TEST_P(ReplacedOutput, KeepsItsAttributes)
{
    // Where "wb" would refuse a hidden or system file, it is replaced like
    // any plain one, through a new file (another file index), and keeps
    // those attributes; the archive attribute says it changed.
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 16, 4);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    ASSERT_TRUE(SetFileAttributesA(dir.file("PIC.TIF").c_str(), GetParam().attributes));
    ASSERT_EQ(attributes_of(dir.file("PIC.TIF")) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              GetParam().attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    const std::string before = identity_of(dir.file("PIC.TIF"));

    const RunResult r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, 16, 4) + line_converting("PIC.TIM", "PIC.TIF") +
                         line_done());
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
    const DWORD after = attributes_of(dir.file("PIC.TIF"));
    EXPECT_EQ(after & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              GetParam().attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_TRUE(after & FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_NE(identity_of(dir.file("PIC.TIF")), before);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
    SetFileAttributesA(dir.file("PIC.TIF").c_str(), FILE_ATTRIBUTE_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Table, ReplacedOutput,
                         testing::Values(AttributeCase{"plain", FILE_ATTRIBUTE_NORMAL},
                                         AttributeCase{"hidden", FILE_ATTRIBUTE_HIDDEN},
                                         AttributeCase{"system", FILE_ATTRIBUTE_SYSTEM},
                                         AttributeCase{"hidden_system",
                                                       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}),
                         [](const testing::TestParamInfo<AttributeCase>& info) { return info.param.name; });

TEST(WindowsOutput, AReadOnlyHiddenFileIsLeftAlone)
{
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(2, 4, 4))));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    // Hidden while it can still be written: Wine keeps that mark beside the
    // file, which a user other than root cannot add to a read-only one.
    ASSERT_TRUE(SetFileAttributesA(dir.file("PIC.TIF").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesA(dir.file("PIC.TIF").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_EQ(attributes_of(dir.file("PIC.TIF")) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    const RunResult r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(attributes_of(dir.file("PIC.TIF")) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    SetFileAttributesA(dir.file("PIC.TIF").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, failed_run_text("PIC.TIM", 15, 2, 4, 4));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), old_bytes);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

TEST(WindowsOutput, AReplacementTheSystemRefusesKeepsTheEarlierOutput)
{
    // Someone has the output open without sharing it for deletion, so
    // ReplaceFile cannot take its name away: nothing changes, and the
    // temporary file goes.
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(1, 8, 8))));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    const HANDLE held = CreateFileA(dir.file("PIC.TIF").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const RunResult r = run_timtotiff(dir, {"pic"});
    CloseHandle(held);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, failed_run_text("PIC.TIM", 8, 1, 8, 8));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), old_bytes);
    EXPECT_EQ(entries_but_wines(dir), (Names{"PIC.TIF", "PIC.TIM"}));
}

// What stands at PIC.TIF before a run of the cleanup table.
enum class Earlier { none, plain, hard_linked };
// What the run leaves there.
enum class Left { nothing, old, tiff, empty, folder, the_input, another };
// The image converted: a large one's conversion takes a while.
enum class Image { small, large };
// The temporary file: gone, or left, holding the complete TIFF.
enum class Temporary { gone, holds_the_tiff };

struct CleanupCase {
    const char* name;
    Earlier earlier;
    const char* stage;  // console_events' STAGE
    const char* fault;  // console_events' FAULT
    Image image;
    int status;
    Left left;          // at PIC.TIF
    Left other;         // at OTHER.TIF, the output's other name, when it has one
    Names entries;
    Temporary temporary;
};

void PrintTo(const CleanupCase& c, std::ostream* os)
{
    *os << c.name;
}

class Cleanup : public testing::TestWithParam<CleanupCase> {};

TEST_P(Cleanup, LeavesNothingOrTheOnlyCopy)
{
    const CleanupCase& c = GetParam();
    ScratchDir dir;
    const TimImage image = c.image == Image::large ? tim_pattern(2, 4096, 4096) : tim_pattern(1, 64, 32);
    const Bytes tim = tim_bytes(image);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim));
    if (c.earlier == Earlier::plain) {
        ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    }
    if (c.earlier == Earlier::hard_linked) {
        ASSERT_TRUE(write_file(dir.file("OTHER.TIF"), old_bytes));
        ASSERT_TRUE(CreateHardLinkA(dir.file("PIC.TIF").c_str(), dir.file("OTHER.TIF").c_str(), nullptr));
    }

    const RunResult r = run_events(dir, {"at", c.stage, c.fault, "pic"});
    EXPECT_EQ(r.status, c.status) << std::hex << r.status;
    if (c.status == 2) {
        EXPECT_EQ(r.out, failed_run_text("PIC.TIM", 8, 1, 64, 32));
    }
    const auto check = [&](const std::string& name, Left left) {
        const std::string path = dir.file(name);
        switch (left) {
        case Left::nothing: EXPECT_FALSE(exists(path)) << name; break;
        case Left::old: EXPECT_EQ(read_file(path), old_bytes) << name; break;
        case Left::tiff: EXPECT_EQ(read_file(path), expected_tiff(image)) << name; break;
        case Left::empty:
            EXPECT_TRUE(exists(path)) << name;
            EXPECT_EQ(read_file(path), Bytes{}) << name;
            break;
        case Left::folder: EXPECT_TRUE(attributes_of(path) & FILE_ATTRIBUTE_DIRECTORY) << name; break;
        case Left::the_input: EXPECT_EQ(read_file(path), tim) << name; break;
        case Left::another: EXPECT_EQ(read_file(path), (Bytes{'a', 'n', 'o', 't', 'h', 'e', 'r'})) << name; break;
        }
    };
    check("PIC.TIF", c.left);
    if (c.earlier == Earlier::hard_linked || c.other != Left::nothing) {
        check("OTHER.TIF", c.other);
    }
    if (c.temporary == Temporary::holds_the_tiff) {
        EXPECT_EQ(read_file(temporary_in(dir)), expected_tiff(image));
    }
    EXPECT_EQ(read_file(dir.file("PIC.TIM")), tim);
    EXPECT_EQ(shown(dir.entries()), c.entries);
    SetFileAttributesA(dir.file("PIC.TIF").c_str(), FILE_ATTRIBUTE_NORMAL);
}

const Names tim_and_tif{"PIC.TIF", "PIC.TIM"};

INSTANTIATE_TEST_SUITE_P(
    Table, Cleanup,
    testing::Values(
        // An event as the output is about to be opened, while the temporary
        // file exists but is not yet marked for deletion, once it is, while
        // it is being written, and while it replaces the output.
        CleanupCase{"before_creation", Earlier::plain, "idle", "none", Image::small, interrupted, Left::old,
                    Left::nothing, tim_and_tif, Temporary::gone},
        CleanupCase{"during_creation", Earlier::plain, "creating", "none", Image::small, interrupted, Left::old,
                    Left::nothing, tim_and_tif, Temporary::gone},
        CleanupCase{"during_creation_of_a_new_output", Earlier::none, "creating", "none", Image::small, interrupted,
                    Left::nothing, Left::nothing, Names{"PIC.TIM"}, Temporary::gone},
        CleanupCase{"after_creation", Earlier::plain, "temporary", "none", Image::small, interrupted, Left::old,
                    Left::nothing, tim_and_tif, Temporary::gone},
        CleanupCase{"while_writing", Earlier::plain, "written:PIC.TIF.part", "none", Image::large, interrupted,
                    Left::old, Left::nothing, tim_and_tif, Temporary::gone},
        CleanupCase{"while_replacing", Earlier::plain, "placing", "none", Image::small, interrupted, Left::tiff,
                    Left::nothing, tim_and_tif, Temporary::gone},
        // Written in place (a file with two names): cut, both names kept.
        CleanupCase{"in_place_while_writing", Earlier::hard_linked, "written:PIC.TIF", "none", Image::large,
                    interrupted, Left::empty, Left::empty, Names{"OTHER.TIF", "PIC.TIF", "PIC.TIM"}, Temporary::gone},
        // ReplaceFile fails with the old output still there: it stays, and
        // the temporary file goes. It fails having removed the old output,
        // and the move fails too: the temporary file is the only copy of
        // either and stays, with and without an event.
        CleanupCase{"failed_replace_earlier_kept", Earlier::plain, "none", "replace-fails-kept", Image::small, 2,
                    Left::old, Left::nothing, tim_and_tif, Temporary::gone},
        CleanupCase{"failed_replace_earlier_gone", Earlier::plain, "none", "replace-fails-gone", Image::small, 2,
                    Left::folder, Left::nothing, Names{"PIC.TIF", "PIC.TIF.part*", "PIC.TIM"},
                    Temporary::holds_the_tiff},
        CleanupCase{"event_at_failed_replace_earlier_gone", Earlier::plain, "placing", "replace-fails-gone",
                    Image::small, interrupted, Left::folder, Left::nothing,
                    Names{"PIC.TIF", "PIC.TIF.part*", "PIC.TIM"}, Temporary::holds_the_tiff},
        // The first ReplaceFile fails as another run's replacement makes
        // it fail; what stands at the name then is judged again, as at the
        // start. Another run's output, or nothing: replaced, or moved there.
        // The earlier output with a second name now: written in place, both
        // names keep it. Another file, read-only: left alone, and the
        // temporary file goes, for it is no longer the only copy of an
        // output. While ReplaceFile keeps failing with the earlier output
        // there (failed_replace_earlier_kept above), the run tries a
        // bounded number of times, then gives up as there.
        CleanupCase{"replaced_by_another_run_meanwhile", Earlier::plain, "none",
                    "replace-fails-once:replaced-by-another", Image::small, 0, Left::tiff, Left::nothing, tim_and_tif,
                    Temporary::gone},
        CleanupCase{"removed_meanwhile", Earlier::plain, "none", "replace-fails-once:removed", Image::small, 0,
                    Left::tiff, Left::nothing, tim_and_tif, Temporary::gone},
        CleanupCase{"linked_meanwhile", Earlier::plain, "none", "replace-fails-once:linked", Image::small, 0,
                    Left::tiff, Left::tiff, Names{"OTHER.TIF", "PIC.TIF", "PIC.TIM"}, Temporary::gone},
        CleanupCase{"made_read_only_meanwhile", Earlier::plain, "none", "replace-fails-once:read-only", Image::small, 2,
                    Left::another, Left::nothing, tim_and_tif, Temporary::gone},
        // The output's name is made another name of the input between its
        // examination and its opening: the input is never cut.
        CleanupCase{"output_becomes_the_input", Earlier::hard_linked, "none", "swap", Image::small, 2, Left::the_input,
                    Left::old, Names{"OTHER.TIF", "PIC.TIF", "PIC.TIM"}, Temporary::gone},
        CleanupCase{"no_event", Earlier::plain, "none", "none", Image::small, 0, Left::tiff, Left::nothing, tim_and_tif,
                    Temporary::gone}),
    [](const testing::TestParamInfo<CleanupCase>& info) { return info.param.name; });

// One run of the stress test below: an event at a given time after the
// program attached to the console.
struct EventRun {
    bool ok = false;  // the helper ran and reported
    int code = 0;     // the program's exit code
    long long elapsed_us = 0;
    unsigned long long printed = 0;  // bytes of console text
    unsigned long not_sent = 0;      // why the event could not be sent, 0 when it was
    bool hung = false;               // the program had not ended a minute after the event
    std::string report;              // what the helper said
};

EventRun send_event(const ScratchDir& dir, long long delay_us)
{
    // Now and then Wine fails to start a process at all (the helper, or
    // the program from it: status 100 or 101); that run is tried again.
    RunResult r;
    for (int attempt = 0; attempt < 3 && (r.status == -1 || r.status == 100 || r.status == 101); ++attempt)
        r = run_events(dir, {"send", std::to_string(delay_us), timtotiff_exe(), "pic"});
    EventRun run;
    unsigned long code = 0;
    run.ok = r.status == 0 && std::sscanf(r.out.c_str(), "%lx %lld %llu %lu", &code, &run.elapsed_us, &run.printed,
                                          &run.not_sent) == 4;
    run.code = static_cast<int>(code);
    run.hung = r.status == 103;
    run.report = "status " + std::to_string(r.status) + ", " + r.out;
    return run;
}

TEST(WindowsConsoleEvents, EventsAtRandomTimesLeaveNoTemporaryFile)
{
    // Ctrl-C at random times over the whole run, with no earlier output, a
    // plain one (replaced through a temporary file) and one with two names
    // (written in place). Whenever the event lands, no temporary file stays
    // and the output is the earlier one, the complete new one, or (in
    // place) cut to zero bytes: never half a TIFF.
    constexpr int runs = 501;  // a multiple of the three set-ups
    constexpr int workers = 4;
    const TimImage image = tim_pattern(1, 256, 128);
    const Bytes tim = tim_bytes(image);
    const Bytes tiff = expected_tiff(image);

    long long longest_us = 0;
    {
        ScratchDir dir;
        ASSERT_TRUE(put_file(dir.file("PIC.TIM"), tim));
        for (int i = 0; i < 3; ++i) {
            const EventRun run = send_event(dir, -1);
            ASSERT_TRUE(run.ok);
            ASSERT_EQ(run.code, 0);
            longest_us = std::max(longest_us, run.elapsed_us);
        }
    }

    std::mutex lock;
    std::vector<std::string> faults;
    std::map<std::string, int> outcomes;
    int next = 0;
    const auto work = [&] {
        ScratchDir dir;
        if (!put_file(dir.file("PIC.TIM"), tim)) {
            std::lock_guard<std::mutex> hold(lock);
            faults.push_back("cannot write the input");
            return;
        }
        for (;;) {
            int i;
            {
                std::lock_guard<std::mutex> hold(lock);
                i = next++;
            }
            if (i >= runs)
                return;
            const int kind = i % 3;  // no earlier output, a plain one, one with two names
            std::mt19937 random(static_cast<unsigned>(i));
            const long long delay = std::uniform_int_distribution<long long>(0, longest_us * 6 / 5)(random);
            // Wine delivers the event by a signal whose handler starts a
            // thread; landing inside Wine's own allocator, it can abort
            // the process ("Fatal glibc error: malloc assertion failure"),
            // which then never ends. Such a run is set up again and sent
            // the event at the same time; a hang that comes back at that
            // time is the program's, and a fault.
            std::string setup_fault;
            bool ready = false;
            EventRun run;
            int hangs = 0;
            for (int attempt = 0; attempt < 3 && (attempt == 0 || run.hung); ++attempt) {
                hangs += attempt > 0;
                setup_fault.clear();
                for (const std::string& name : dir.entries())
                    if (name != "PIC.TIM" && !DeleteFileA(dir.file(name).c_str()))
                        setup_fault = "cannot remove " + name + ": " + std::to_string(GetLastError());
                if (setup_fault.empty() && kind == 1 && !put_file(dir.file("PIC.TIF"), old_bytes))
                    setup_fault = "cannot write PIC.TIF";
                if (setup_fault.empty() && kind == 2 && !put_file(dir.file("OTHER.TIF"), old_bytes))
                    setup_fault = "cannot write OTHER.TIF";
                if (setup_fault.empty() && kind == 2 &&
                    !CreateHardLinkA(dir.file("PIC.TIF").c_str(), dir.file("OTHER.TIF").c_str(), nullptr))
                    setup_fault = "cannot link: " + std::to_string(GetLastError());
                ready = setup_fault.empty();
                run = ready ? send_event(dir, delay) : EventRun{};
            }
            const bool present = exists(dir.file("PIC.TIF"));
            const Bytes out = present ? get_file(dir.file("PIC.TIF")) : Bytes{};
            Names expected{"PIC.TIM"};
            if (present)
                expected.insert(expected.begin(), "PIC.TIF");
            if (kind == 2)
                expected.insert(expected.begin(), "OTHER.TIF");
            const std::string outcome = !present           ? "nothing"
                                        : out == tiff       ? "new"
                                        : out == old_bytes  ? "old"
                                        : out.empty()       ? "cut"
                                                            : "partial";
            const bool allowed = kind == 0 ? outcome == "nothing" || outcome == "new"
                                 : kind == 1 ? outcome == "old" || outcome == "new"
                                             : outcome == "old" || outcome == "new" || outcome == "cut";
            std::string fault;
            // Wine ends a process with status 0 for an event that comes
            // before it has a handler of its own, that is, before it has
            // printed anything (this program always prints first); the
            // run may go on meanwhile, even to its end.
            const bool not_started = run.code == 0 && run.printed == 0;
            if (!ready)
                fault = "the set-up failed: " + setup_fault;
            else if (run.hung)
                fault = "the program hung three times at this time";
            else if (!run.ok)
                fault = "the helper failed: " + run.report;
            else if (run.code != 0 && run.code != interrupted)
                fault = "exit code " + std::to_string(run.code);
            else if (dir.entries() != expected)
                fault = "left behind: " + testing::PrintToString(dir.entries());
            else if (!allowed || (run.code == 0 && !not_started && outcome != "new"))
                fault = "output " + outcome + ", exit code " + std::to_string(run.code);
            else if (kind == 2 && get_file(dir.file("OTHER.TIF")) != out)
                fault = "the other name differs";
            std::lock_guard<std::mutex> hold(lock);
            if (hangs)
                outcomes["hung and set up again"] += hangs;
            if (!fault.empty())
                faults.push_back("run " + std::to_string(i) + " (set-up " + std::to_string(kind) + ", after " +
                                 std::to_string(delay) + " us): " + fault);
            ++outcomes[std::string(run.not_sent                ? "no event sent, "
                                   : not_started               ? "ended by Wine at the start, "
                                   : run.code == interrupted   ? "interrupted, "
                                                               : "finished, ") +
                       outcome];
        }
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back(work);
    for (std::thread& t : threads)
        t.join();

    std::string tally;
    for (const auto& o : outcomes)
        tally += o.first + ": " + std::to_string(o.second) + "; ";
    RecordProperty("outcomes", tally);
    std::printf("%d runs, events up to %lld us after the start: %s\n", runs, longest_us * 6 / 5, tally.c_str());
    EXPECT_EQ(faults, std::vector<std::string>{});
    // Wine's abort is rare; hangs in more than a few runs are not Wine's.
    EXPECT_LE(outcomes["hung and set up again"], 5) << tally;
    // The times spread over the whole run: some events end it, some come
    // too late to.
    int ended = 0;
    for (const auto& o : outcomes)
        ended += o.first.compare(0, 11, "interrupted") == 0 ? o.second : 0;
    EXPECT_GT(ended, runs / 10) << tally;
    EXPECT_GT(outcomes["finished, new"], 0) << tally;
}

// A volume too small for the earlier output and the new one together:
// TIMTOTIFF_SMALL_VOLUME names an empty folder on it, which
// tests/small_volume.sh makes on a small tmpfs for the run under Wine.
// The input stays on the usual disk; each case works in a folder of its own.
struct VolumeCase {
    const char* name;
    const char* stem;  // of the input, and so of the output
    Earlier earlier;
    int earlier_percent;  // the earlier output's size, in per cent of the free space
    int tiff_percent;     // the new TIFF's
    int status;
    Left left;
};

void PrintTo(const VolumeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmallVolume : public testing::TestWithParam<VolumeCase> {};

unsigned long long free_space_at(const std::string& folder)
{
    ULARGE_INTEGER free_space{};
    GetDiskFreeSpaceExA((folder + "\\").c_str(), &free_space, nullptr, nullptr);
    return free_space.QuadPart;
}

TEST_P(SmallVolume, NoRoomBesideTheOutputIsNoReasonToFail)
{
    const char* volume = std::getenv("TIMTOTIFF_SMALL_VOLUME");
    if (!volume || !*volume)
        GTEST_SKIP() << "no small volume named by TIMTOTIFF_SMALL_VOLUME (tests/small_volume.sh gives one)";
    const VolumeCase& c = GetParam();
    const std::string folder = std::string(volume) + "\\" + c.name;
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const unsigned long long free_space = free_space_at(folder);
    ASSERT_GT(free_space, 1u << 20);
    ASSERT_LT(free_space, 64u << 20) << "not a small volume";
    // Whole pages, so that what the earlier output frees is what it holds.
    const auto share = [&](int percent) { return free_space * static_cast<unsigned>(percent) / 100 / 4096 * 4096; };

    // 16-bit pixels, rows of 1024: the TIFF is its 512-byte header and
    // 2048 bytes a row.
    constexpr std::uint16_t width = 1024;
    const std::uint16_t rows = static_cast<std::uint16_t>((share(c.tiff_percent) - 512) / (2 * width));
    const TimImage image = tim_pattern(2, width, rows);
    ScratchDir input;
    const std::string stem = c.stem;
    ASSERT_TRUE(write_file(input.file(stem + ".TIM"), tim_bytes(image)));
    const Bytes earlier(static_cast<std::size_t>(share(c.earlier_percent)), 'o');
    const std::string out = folder + "\\" + stem + ".TIF";
    const std::string other = folder + "\\OTHER.TIF";
    if (c.earlier == Earlier::plain) {
        ASSERT_TRUE(write_file(out, earlier));
    }
    if (c.earlier == Earlier::hard_linked) {
        ASSERT_TRUE(write_file(other, earlier));
        ASSERT_TRUE(CreateHardLinkA(out.c_str(), other.c_str(), nullptr));
    }

    const RunResult r = run_program(timtotiff_exe(), timtotiff_argv({input.file(stem)}), folder);
    EXPECT_EQ(r.status, c.status);
    const std::string last = c.status == 0 ? line_done() : line_cannot_create(stem + ".TIF");
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), last.size())), last);
    switch (c.left) {
    case Left::tiff: EXPECT_EQ(read_file(out), expected_tiff(image)); break;
    case Left::old: EXPECT_EQ(read_file(out), earlier); break;
    case Left::empty:
        EXPECT_TRUE(exists(out));
        EXPECT_EQ(read_file(out), Bytes{});
        EXPECT_EQ(read_file(other), Bytes{});
        break;
    default: EXPECT_FALSE(exists(out)); break;
    }
    Names expected;
    if (c.earlier == Earlier::hard_linked)
        expected.push_back("OTHER.TIF");
    if (c.left != Left::nothing)
        expected.push_back(stem + ".TIF");
    EXPECT_EQ(entries_of(folder), expected);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SmallVolume,
    testing::Values(
        // Old and new do not fit together, the new fits once the old is
        // freed: converted again in place, as "wb" would have written it.
        VolumeCase{"fits_once_the_earlier_is_freed", "PIC", Earlier::plain, 55, 55, 0, Left::tiff},
        // The free space is asked of the output's folder, found from a
        // full path that holds a character the ANSI code page lacks.
        VolumeCase{"fits_with_a_unicode_name", "표", Earlier::plain, 55, 55, 0, Left::tiff},
        // Not even then: the earlier output stays as it was.
        VolumeCase{"fits_not_even_then", "PIC", Earlier::plain, 5, 110, 2, Left::old},
        VolumeCase{"no_earlier_output", "PIC", Earlier::none, 0, 110, 2, Left::nothing},
        // Written in place from the start: cut to zero bytes, names kept.
        VolumeCase{"in_place", "PIC", Earlier::hard_linked, 5, 110, 2, Left::empty}),
    [](const testing::TestParamInfo<VolumeCase>& info) { return info.param.name; });

// Runs started at once on one output: every one replaces what another has
// just put there. Each run's console text goes to a file of its own,
// outside the folder. Without a console: one made for each would outlive a
// run ended before it attached.
struct RaceRound {
    std::vector<int> statuses;
    std::vector<std::string> texts;
    std::string fault;  // why not every run could be started
};

// Run i is given arguments[i % their number].
RaceRound race(const ScratchDir& dir, const ScratchDir& logs, int round_number, int runs, const Names& arguments)
{
    RaceRound round;
    std::vector<PROCESS_INFORMATION> started;
    std::vector<std::string> log_names;
    for (int i = 0; i < runs && round.fault.empty(); ++i) {
        std::string line = "timtotiff \"" + arguments[static_cast<std::size_t>(i) % arguments.size()] + "\"";
        const std::string log_name = logs.file("round" + std::to_string(round_number) + "_" + std::to_string(i));
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE log = CreateFileA(log_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (log == INVALID_HANDLE_VALUE) {
            round.fault = "cannot create " + log_name + ": " + std::to_string(GetLastError());
            break;
        }
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = INVALID_HANDLE_VALUE;
        si.hStdOutput = si.hStdError = log;
        PROCESS_INFORMATION pi{};
        bool ok = false;
        {
            // Now and then Wine fails to make a process (ERROR_INTERNAL_ERROR
            // has been seen); that one is tried again.
            std::lock_guard<std::mutex> hold(starting);
            for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
                if (attempt > 0)
                    Sleep(50);
                ok = CreateProcessA(timtotiff_exe().c_str(), line.data(), nullptr, nullptr, TRUE,
                                    CREATE_SUSPENDED | DETACHED_PROCESS, nullptr, dir.path().c_str(), &si, &pi);
            }
            if (!ok)
                round.fault = "cannot start run " + std::to_string(i) + ": " + std::to_string(GetLastError());
            CloseHandle(log);
        }
        if (ok) {
            started.push_back(pi);
            log_names.push_back(log_name);
        }
    }
    // Let go together, once all exist.
    for (const PROCESS_INFORMATION& pi : started)
        ResumeThread(pi.hThread);
    for (std::size_t i = 0; i < started.size(); ++i) {
        const PROCESS_INFORMATION& pi = started[i];
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        round.statuses.push_back(static_cast<int>(code));
        const Bytes text = get_file(log_names[i]);
        round.texts.emplace_back(text.begin(), text.end());
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    return round;
}

// What stands at the output before the runs at once: a plain file, one
// with a second name (written in place), a hidden and system one, and one
// the runs reach by its 8.3 short name.
enum class RaceEarlier { plain, hard_linked, hidden_system, short_name };

struct RaceCase {
    const char* name;
    RaceEarlier earlier;
};

void PrintTo(const RaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunsAtOnce : public testing::TestWithParam<RaceCase> {};

TEST_P(RunsAtOnce, LeaveOneWholeTiff)
{
    // Each round, fifty runs let go together on one output, alternating two
    // inputs of different sizes (A\PIC.TIM, B\PIC.TIM): every one ends with
    // status 0, one of the two TIFFs stands whole at the name (at both of
    // its names, when it has two), no temporary file is left (Wine's
    // ReplaceFile leaves files of its own, rfXXXX.tmp, now and then, which
    // Windows's does not), and the earlier output's attributes and name on
    // the disk are what they were.
    const RaceCase& c = GetParam();
    constexpr int runs = 50;
    constexpr int rounds = 3;
    ScratchDir dir;
    ScratchDir logs;
    const TimImage images[2] = {tim_pattern(2, 1024, 1024), tim_pattern(1, 128, 96)};
    const Bytes tiffs[2] = {expected_tiff(images[0]), expected_tiff(images[1])};
    ASSERT_TRUE(CreateDirectoryA(dir.file("A").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(dir.file("B").c_str(), nullptr));
    std::string on_disk = "PIC.TIF";
    std::string stem = "PIC";
    Names expected{"A", "B"};
    if (c.earlier == RaceEarlier::short_name) {
        on_disk = "picture one.tif";
        ASSERT_TRUE(put_file(dir.file(on_disk), old_bytes));
        wchar_t short_path[MAX_PATH];
        const DWORD n = GetShortPathNameW(wide(dir.file(on_disk)).c_str(), short_path, MAX_PATH);
        ASSERT_GT(n, 0u);
        ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
        const std::string short_name = utf8(short_path).substr(utf8(short_path).find_last_of("\\/") + 1);
        if (short_name == on_disk)
            GTEST_SKIP() << "the volume gives no short names";
        ASSERT_EQ(short_name.substr(short_name.size() - 4), ".TIF") << short_name;
        stem = short_name.substr(0, short_name.size() - 4);
    } else if (c.earlier == RaceEarlier::hard_linked) {
        ASSERT_TRUE(put_file(dir.file("OTHER.TIF"), old_bytes));
        ASSERT_TRUE(CreateHardLinkA(dir.file("PIC.TIF").c_str(), dir.file("OTHER.TIF").c_str(), nullptr));
        expected.push_back("OTHER.TIF");
    } else {
        ASSERT_TRUE(put_file(dir.file("PIC.TIF"), old_bytes));
    }
    constexpr DWORD hidden_system = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (c.earlier == RaceEarlier::hidden_system) {
        ASSERT_TRUE(SetFileAttributesA(dir.file("PIC.TIF").c_str(), hidden_system));
    }
    expected.push_back(on_disk);
    std::sort(expected.begin(), expected.end());
    ASSERT_TRUE(put_file(dir.file("A\\" + stem + ".TIM"), tim_bytes(images[0])));
    ASSERT_TRUE(put_file(dir.file("B\\" + stem + ".TIM"), tim_bytes(images[1])));
    int not_started = 0;
    for (int round = 0; round < rounds; ++round) {
        const RaceRound r = race(dir, logs, round, runs, {"A\\" + stem, "B\\" + stem});
        ASSERT_EQ(r.fault, "");
        for (int i = 0; i < runs; ++i) {
            // Now and then Wine fails to start a process at all: it prints
            // nothing, not even the program's first line.
            if (r.statuses[i] != 0 && r.texts[i].empty()) {
                ++not_started;
                continue;
            }
            EXPECT_EQ(r.statuses[i], 0) << "round " << round << ", run " << i << ": " << r.texts[i];
            const std::string done = line_done();
            EXPECT_EQ(r.texts[i].substr(r.texts[i].size() - std::min(r.texts[i].size(), done.size())), done)
                << "round " << round << ", run " << i;
        }
        EXPECT_EQ(entries_but_wines(dir), expected) << "round " << round;
        const Bytes out = get_file(dir.file(on_disk));
        EXPECT_TRUE(out == tiffs[0] || out == tiffs[1]) << "round " << round << ": " << out.size() << " bytes, not "
                                                        << tiffs[0].size() << " or " << tiffs[1].size();
        if (c.earlier == RaceEarlier::hard_linked) {
            EXPECT_EQ(get_file(dir.file("OTHER.TIF")), out) << "round " << round;
        }
        if (c.earlier == RaceEarlier::hidden_system) {
            EXPECT_EQ(attributes_of(dir.file("PIC.TIF")) & hidden_system, hidden_system) << "round " << round;
        }
    }
    SetFileAttributesA(dir.file(on_disk).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_LE(not_started, 2);
}

INSTANTIATE_TEST_SUITE_P(Table, RunsAtOnce,
                         testing::Values(RaceCase{"plain", RaceEarlier::plain},
                                         RaceCase{"in_place_through_a_hard_link", RaceEarlier::hard_linked},
                                         RaceCase{"hidden_and_system", RaceEarlier::hidden_system},
                                         RaceCase{"through_a_short_name", RaceEarlier::short_name}),
                         [](const testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

// A name drawn for the temporary file that is taken already: the run
// draws again; every draw taken, up to the bound: "cannot create", the
// earlier output and the planted file as they were.
enum class EarlierOutput { kept, replaced };

struct DrawCase {
    const char* name;
    const char* fault;  // console_events' FAULT
    int status;
    EarlierOutput earlier;
};

void PrintTo(const DrawCase& c, std::ostream* os)
{
    *os << c.name;
}

class DrawnName : public testing::TestWithParam<DrawCase> {};

TEST_P(DrawnName, TakenIsDrawnAgain)
{
    const DrawCase& c = GetParam();
    ScratchDir dir;
    const TimImage image = tim_pattern(1, 8, 8);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    const Bytes planted{'p', 'l', 'a', 'n', 't', 'e', 'd'};
    ASSERT_TRUE(write_file(dir.file("PIC.TIF.part0000000000"), planted));
    const RunResult r = run_events(dir, {"at", "none", c.fault, "pic"});
    EXPECT_EQ(r.status, c.status);
    const std::string last = c.status == 0 ? line_done() : line_cannot_create("PIC.TIF");
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 8, 1, 8, 8) + line_converting("PIC.TIM", "PIC.TIF") + last);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), c.earlier == EarlierOutput::replaced ? expected_tiff(image) : old_bytes);
    EXPECT_EQ(read_file(dir.file("PIC.TIF.part0000000000")), planted);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIF.part0000000000", "PIC.TIM"}));
}

INSTANTIATE_TEST_SUITE_P(Table, DrawnName,
                         testing::Values(DrawCase{"taken_once", "name-taken-once", 0, EarlierOutput::replaced},
                                         DrawCase{"taken_every_time", "names-taken", 2, EarlierOutput::kept}),
                         [](const testing::TestParamInfo<DrawCase>& info) { return info.param.name; });

// The output name reaches a file whose name on the disk is another: its
// 8.3 short name, or its long name in other letters. "wb" writes into that
// file and leaves it its name; so does the replacement. The messages keep
// the name as the program built it.
// The argument: PIC, or the stem of the earlier output's 8.3 short name.
enum class Argument { pic, stem_of_the_short_name };

struct DiskNameCase {
    const char* name;
    const char* on_disk;  // the earlier output's name
    Argument argument;
};

void PrintTo(const DiskNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiskName : public testing::TestWithParam<DiskNameCase> {};

TEST_P(DiskName, IsKeptByTheReplacement)
{
    const DiskNameCase& c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(put_file(dir.file(c.on_disk), old_bytes));
    std::string stem = "PIC";
    if (c.argument == Argument::stem_of_the_short_name) {
        wchar_t short_path[MAX_PATH];
        const DWORD n = GetShortPathNameW(wide(dir.file(c.on_disk)).c_str(), short_path, MAX_PATH);
        ASSERT_GT(n, 0u);
        ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
        const std::string short_name = utf8(short_path).substr(utf8(short_path).find_last_of("\\/") + 1);
        if (short_name == c.on_disk)
            GTEST_SKIP() << "the volume gives no short names";
        ASSERT_EQ(short_name.size(), 12u) << short_name;
        ASSERT_EQ(short_name.substr(8), ".TIF") << short_name;
        stem = short_name.substr(0, 8);
    }
    const TimImage image = tim_pattern(1, 16, 8);
    ASSERT_TRUE(put_file(dir.file(stem + ".TIM"), tim_bytes(image)));

    const RunResult r = run_timtotiff(dir, {stem});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, console_start() + line_info(stem + ".TIM", 8, 1, 16, 8) +
                         line_converting(stem + ".TIM", stem + ".TIF") + line_done());
    EXPECT_EQ(read_file(dir.file(c.on_disk)), expected_tiff(image));
    Names expected{c.on_disk, stem + ".TIM"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DiskName,
                         testing::Values(DiskNameCase{"short_name", "picture one.tif", Argument::stem_of_the_short_name},
                                         DiskNameCase{"letter_case", "pic.tif", Argument::pic}),
                         [](const testing::TestParamInfo<DiskNameCase>& info) { return info.param.name; });

// A run killed from outside (TerminateProcess: nothing of the program's
// runs) at a random moment, with and without an earlier output: the
// delete-pending temporary file goes with the process. Only in the two
// short steps the console-event handler waits out can a kill leave it:
// between its creation and its mark (empty), and from clearing the mark to
// the end of ReplaceFile (complete; and Wine's ReplaceFile, stopped between
// its two moves, leaves the earlier output as its rfXXXX.tmp and nothing at
// the name). Never a part of a TIFF.
constexpr DWORD killed = 9;

struct KillRun {
    DWORD code = 0;
    bool seen_writing = false;  // the temporary file had bytes before the kill
};

// Starts the program on pic in dir, without a console, tried again where
// Wine fails to make the process, as race() does. False, *failure holding
// the reason with its top bit set, when it could not be started.
bool start_detached(const ScratchDir& dir, PROCESS_INFORMATION* pi, DWORD* failure)
{
    std::string line = "timtotiff pic";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::lock_guard<std::mutex> hold(starting);
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0)
            Sleep(50);
        if (CreateProcessA(timtotiff_exe().c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                           dir.path().c_str(), &si, pi))
            return true;
    }
    *failure = GetLastError() | 0x80000000u;
    return false;
}

// Whether the file at path has bytes.
bool has_bytes(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) && (data.nFileSizeLow || data.nFileSizeHigh);
}

// Starts the program on pic in dir, without a console (as race() does),
// and ends it after delay_us (when
// writing, once its temporary file has bytes), or lets it finish (delay_us
// negative and not writing).
KillRun run_and_kill(const ScratchDir& dir, long long delay_us, bool when_writing)
{
    KillRun run;
    PROCESS_INFORMATION pi{};
    if (!start_detached(dir, &pi, &run.code))
        return run;
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (;;) {
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0)
            break;
        if (when_writing) {
            if (has_bytes(temporary_in(dir))) {
                run.seen_writing = true;
                TerminateProcess(pi.hProcess, killed);
                break;
            }
            Sleep(0);
            continue;
        }
        if (delay_us < 0) {
            WaitForSingleObject(pi.hProcess, INFINITE);
            break;
        }
        QueryPerformanceCounter(&now);
        if ((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart >= delay_us) {
            TerminateProcess(pi.hProcess, killed);
            break;
        }
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &run.code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return run;
}

// Starts the program on pic in dir, as run_and_kill does, and kills it
// once its temporary file has had bytes for part eighths of the time from
// their first sight to whole_us after the start (the time a run against a
// held output takes to give up); *seen_us the last time they were first
// seen. Bytes come only once the file is marked: the moment between its
// creation and its mark, where a kill leaves it empty, is not this test's
// (AKilledRunLeavesNoTemporaryFile's is).
KillRun run_and_kill_in_retries(const ScratchDir& dir, int part, long long whole_us, long long* seen_us)
{
    KillRun run;
    PROCESS_INFORMATION pi{};
    if (!start_detached(dir, &pi, &run.code))
        return run;
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const auto elapsed_us = [&] {
        QueryPerformanceCounter(&now);
        return (now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
    };
    long long seen = -1;
    long long kill_at = 0;
    while (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) {
        if (seen < 0 && has_bytes(temporary_in(dir))) {
            seen = elapsed_us();
            *seen_us = seen;
            kill_at = seen + (std::max(whole_us - seen, 0LL)) * part / 8;
        }
        if (seen >= 0 && elapsed_us() >= kill_at) {
            TerminateProcess(pi.hProcess, killed);
            break;
        }
        Sleep(0);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &run.code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return run;
}

TEST(WindowsOutput, AKilledRunLeavesNoTemporaryFile)
{
    const TimImage image = tim_pattern(2, 4096, 2048);
    const Bytes tim = tim_bytes(image);
    const Bytes tiff = expected_tiff(image);
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "with an earlier output" : "with no earlier output");
        ScratchDir dir;
        ASSERT_TRUE(put_file(dir.file("PIC.TIM"), tim));
        const auto set_up = [&] {
            for (const std::string& name : dir.entries())
                if (name != "PIC.TIM" && !DeleteFileA(dir.file(name).c_str()))
                    return false;
            return !earlier || put_file(dir.file("PIC.TIF"), old_bytes);
        };
        // How long a whole run takes here.
        ASSERT_TRUE(set_up());
        LARGE_INTEGER frequency;
        LARGE_INTEGER before;
        LARGE_INTEGER after;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&before);
        ASSERT_EQ(run_and_kill(dir, -1, false).code, 0u);
        QueryPerformanceCounter(&after);
        ASSERT_EQ(get_file(dir.file("PIC.TIF")), tiff);
        const long long whole_us = (after.QuadPart - before.QuadPart) * 1000000 / frequency.QuadPart;

        // A few times once it writes the temporary file (the kill takes a
        // moment to land, and may land later), then at random moments over
        // the whole run.
        constexpr int when_writing = 4;
        constexpr int runs = when_writing + 24;
        std::mt19937 random(earlier ? 2u : 1u);
        int ended = 0;
        int ended_writing = 0;
        int left_empty = 0;
        int left_whole = 0;
        for (int i = 0; i < runs; ++i) {
            ASSERT_TRUE(set_up());
            const bool writing = i < when_writing;
            const long long delay = writing ? 0 : std::uniform_int_distribution<long long>(0, whole_us)(random);
            const KillRun run = run_and_kill(dir, delay, writing);
            SCOPED_TRACE("run " + std::to_string(i) + (writing ? ", killed once writing" : ", killed after " +
                                                                     std::to_string(delay) + " us"));
            ASSERT_TRUE(run.code == killed || run.code == 0) << std::hex << run.code;
            ended += run.code == killed;
            const bool present = exists(dir.file("PIC.TIF"));
            const Bytes out = get_file(dir.file("PIC.TIF"));
            const std::string part_name = temporary_in(dir);
            const bool part = !part_name.empty();
            Names expected{"PIC.TIM"};
            if (present)
                expected.insert(expected.begin(), "PIC.TIF");
            if (part) {
                const Bytes left = get_file(part_name);
                EXPECT_EQ(run.code, killed);
                EXPECT_TRUE(left.empty() || left == tiff) << left.size() << " bytes left of " << tiff.size();
                left_empty += left.empty();
                left_whole += left == tiff;
                expected.insert(expected.end() - 1, "PIC.TIF.part*");
            }
            EXPECT_EQ(shown(entries_but_wines(dir)), expected);
            if (run.code == 0)
                EXPECT_EQ(out, tiff);
            else if (earlier)
                EXPECT_TRUE(out == tiff || out == old_bytes || (part && !present));
            else
                EXPECT_TRUE(out == tiff || !present);
            if (writing) {
                ASSERT_TRUE(run.seen_writing);
                ended_writing += run.code == killed && !part && out != tiff;
            }
        }
        std::printf("%s: %d of %d runs killed (%d of %d while writing), in %lld us at most; left as PIC.TIF.part*: "
                    "%d empty, %d the whole TIFF\n",
                    earlier ? "earlier output" : "no earlier output", ended, runs, ended_writing, when_writing,
                    whole_us, left_empty, left_whole);
        EXPECT_GT(ended, runs / 4);
        EXPECT_GT(ended_writing, 0);
    }
}

TEST(WindowsOutput, AKillWhileReplaceFileIsRetriedLeavesNoTemporaryFile)
{
    // The earlier output is held open without sharing for deletion, so
    // every ReplaceFile fails and the run tries again, output_tries times.
    // Killed while it waits between two tries, at times spread over the
    // retries (measured first on a run left to give up): no temporary file
    // stays, and the earlier output is as it was.
    ScratchDir dir;
    ASSERT_TRUE(put_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(1, 8, 8))));
    ASSERT_TRUE(put_file(dir.file("PIC.TIF"), old_bytes));
    const HANDLE held = CreateFileA(dir.file("PIC.TIF").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    LARGE_INTEGER frequency;
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    const KillRun given_up = run_and_kill(dir, -1, false);
    QueryPerformanceCounter(&after);
    const long long whole_us = (after.QuadPart - before.QuadPart) * 1000000 / frequency.QuadPart;
    EXPECT_EQ(given_up.code, 2u);
    EXPECT_EQ(entries_but_wines(dir), (Names{"PIC.TIF", "PIC.TIM"}));

    // From when the temporary file appears to the run's end, cut in eight.
    constexpr int kills = 16;
    int killed_while_retrying = 0;
    int left = 0;
    long long first_seen_us = 0;
    for (int i = 0; i < kills; ++i) {
        const KillRun run = run_and_kill_in_retries(dir, i % 8, whole_us, &first_seen_us);
        SCOPED_TRACE("kill " + std::to_string(i));
        killed_while_retrying += run.code == killed;
        const bool part = !temporary_in(dir).empty();
        left += part;
        EXPECT_FALSE(part) << "left: " << temporary_in(dir);
        EXPECT_EQ(get_file(dir.file("PIC.TIF")), old_bytes);
        for (const std::string& name : entries_but_wines(dir))
            if (is_temporary_name(name))
                DeleteFileA(dir.file(name).c_str());
    }
    CloseHandle(held);
    std::printf("held output: a run gives up after %lld us; the temporary file seen %lld us after the start; "
                "%d of %d kills while it retried, %d left a temporary file\n",
                whole_us, first_seen_us, killed_while_retrying, kills, left);
    EXPECT_GT(killed_while_retrying, kills / 2);
}

}  // namespace
