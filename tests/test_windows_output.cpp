// Windows rows for what stands at the output and how a run ends: hidden and
// system outputs replaced with their attributes, a refused replacement, the
// console-event cleanup at each of its stages (console_events, a helper
// that sends real events from a console of its own), events at random
// times, and a volume too small for the old and the new output together.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "cli_support.h"

namespace {

using Names = std::vector<std::string>;

constexpr int interrupted = static_cast<int>(0xC000013A);  // STATUS_CONTROL_C_EXIT
const Bytes old_bytes{'o', 'l', 'd'};

std::string events_exe()
{
    return CONSOLE_EVENTS_EXE;
}

RunResult run_events(const ScratchDir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{events_exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(events_exe(), argv, dir.path());
}

DWORD attributes_of(const std::string& path)
{
    return GetFileAttributesA(path.c_str());
}

// Volume serial and file index: which file a name stands for.
std::string identity_of(const std::string& path)
{
    const HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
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

struct AttributeCase {
    const char* name;
    DWORD attributes;
};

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
    ASSERT_TRUE(SetFileAttributesA(dir.file("PIC.TIF").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    const RunResult r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(attributes_of(dir.file("PIC.TIF")) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    SetFileAttributesA(dir.file("PIC.TIF").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, 4, 4) + line_converting("PIC.TIM", "PIC.TIF") +
                         line_cannot_create("PIC.TIF"));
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
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 8, 1, 8, 8) + line_converting("PIC.TIM", "PIC.TIF") +
                         line_cannot_create("PIC.TIF"));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), old_bytes);
    EXPECT_EQ(entries_but_wines(dir), (Names{"PIC.TIF", "PIC.TIM"}));
}

// What stands at PIC.TIF before a run of the cleanup table.
enum class Earlier { none, plain, hard_linked };
// What the run leaves there.
enum class Left { nothing, old, tiff, empty, folder, the_input };

struct CleanupCase {
    const char* name;
    Earlier earlier;
    const char* stage;  // console_events' STAGE
    const char* fault;  // console_events' FAULT
    bool large;         // an image whose conversion takes a while
    int status;
    Left left;          // at PIC.TIF
    Left other;         // at OTHER.TIF, the output's other name, when it has one
    Names entries;
    bool part_is_tiff;  // PIC.TIF.part stays, holding the complete TIFF
};

class Cleanup : public testing::TestWithParam<CleanupCase> {};

TEST_P(Cleanup, LeavesNothingOrTheOnlyCopy)
{
    const CleanupCase& c = GetParam();
    ScratchDir dir;
    const TimImage image = c.large ? tim_pattern(2, 4096, 4096) : tim_pattern(1, 64, 32);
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
        EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 8, 1, 64, 32) + line_converting("PIC.TIM", "PIC.TIF") +
                             line_cannot_create("PIC.TIF"));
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
        }
    };
    check("PIC.TIF", c.left);
    if (c.earlier == Earlier::hard_linked) {
        check("OTHER.TIF", c.other);
    }
    if (c.part_is_tiff) {
        EXPECT_EQ(read_file(dir.file("PIC.TIF.part")), expected_tiff(image));
    }
    EXPECT_EQ(read_file(dir.file("PIC.TIM")), tim);
    EXPECT_EQ(dir.entries(), c.entries);
}

const Names tim_and_tif{"PIC.TIF", "PIC.TIM"};

INSTANTIATE_TEST_SUITE_P(
    Table, Cleanup,
    testing::Values(
        // An event as the output is about to be opened, while the temporary
        // file exists but is not yet marked for deletion, once it is, while
        // it is being written, and while it replaces the output.
        CleanupCase{"before_creation", Earlier::plain, "idle", "none", false, interrupted, Left::old, Left::nothing,
                    tim_and_tif, false},
        CleanupCase{"during_creation", Earlier::plain, "creating", "none", false, interrupted, Left::old,
                    Left::nothing, tim_and_tif, false},
        CleanupCase{"during_creation_of_a_new_output", Earlier::none, "creating", "none", false, interrupted,
                    Left::nothing, Left::nothing, Names{"PIC.TIM"}, false},
        CleanupCase{"after_creation", Earlier::plain, "temporary", "none", false, interrupted, Left::old,
                    Left::nothing, tim_and_tif, false},
        CleanupCase{"while_writing", Earlier::plain, "written:PIC.TIF.part", "none", true, interrupted, Left::old,
                    Left::nothing, tim_and_tif, false},
        CleanupCase{"while_replacing", Earlier::plain, "placing", "none", false, interrupted, Left::tiff,
                    Left::nothing, tim_and_tif, false},
        // Written in place (a file with two names): cut, both names kept.
        CleanupCase{"in_place_while_writing", Earlier::hard_linked, "written:PIC.TIF", "none", true, interrupted,
                    Left::empty, Left::empty, Names{"OTHER.TIF", "PIC.TIF", "PIC.TIM"}, false},
        // ReplaceFile fails with the old output still there: it stays, and
        // the temporary file goes. It fails having removed the old output,
        // and the move fails too: the temporary file is the only copy of
        // either and stays, with and without an event.
        CleanupCase{"failed_replace_earlier_kept", Earlier::plain, "none", "replace-fails-kept", false, 2,
                    Left::old, Left::nothing, tim_and_tif, false},
        CleanupCase{"failed_replace_earlier_gone", Earlier::plain, "none", "replace-fails-gone", false, 2,
                    Left::folder, Left::nothing, Names{"PIC.TIF", "PIC.TIF.part", "PIC.TIM"}, true},
        CleanupCase{"event_at_failed_replace_earlier_gone", Earlier::plain, "placing", "replace-fails-gone", false,
                    interrupted, Left::folder, Left::nothing, Names{"PIC.TIF", "PIC.TIF.part", "PIC.TIM"}, true},
        // The output's name is made another name of the input between its
        // examination and its opening: the input is never cut.
        CleanupCase{"output_becomes_the_input", Earlier::hard_linked, "none", "swap", false, 2, Left::the_input,
                    Left::old, Names{"OTHER.TIF", "PIC.TIF", "PIC.TIM"}, false},
        CleanupCase{"no_event", Earlier::plain, "none", "none", false, 0, Left::tiff, Left::nothing, tim_and_tif,
                    false}),
    [](const testing::TestParamInfo<CleanupCase>& info) { return info.param.name; });

}  // namespace
