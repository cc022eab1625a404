// Writes and replacements that fail (made so by strace, a file size limit,
// a full or small file system, few descriptors): what the run says, and
// what it leaves of the earlier output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "posix_support.h"

namespace {

// A 24-bit image whose rows hold a fill byte: rows of 2 x 341 bytes keep 681.
TimImage rgb_with_fill(std::uint16_t height)
{
    TimImage t;
    t.flags = 3;
    t.stored_width = 341;
    t.height = height;
    t.pixels = random_bytes(2 * 341 * static_cast<std::size_t>(height), 9);
    return t;
}

// How a run writes its output: through a new file that takes its name, or
// into the file the name leads to.
enum class Written { through_temporary, in_place };

TEST(OutputLimits, AFileSizeLimitIsAWriteFailure)
{
    // Every mode and both ways of copying 24-bit rows, the limit met in the
    // middle; and images so small that only closing the output can tell.
    struct Case {
        const char* name;
        TimImage image;
        long long limit;
        std::size_t trailing = 0;  // a byte past the pixels: a lone last word
        Written written = Written::through_temporary;  // in place: PIC.TIF a link to a file yet to be made
    };
    const Case cases[] = {
        {"4_bit", tim_pattern(0, 256, 256), 20000},   {"8_bit", tim_pattern(1, 256, 256), 20000},
        {"16_bit", tim_pattern(2, 256, 256), 20000},  {"24_bit_whole_rows", tim_pattern(3, 256, 256), 20000},
        {"24_bit_fill", rgb_with_fill(100), 20000},   {"16_bit_small", tim_pattern(2, 4, 4), 100},
        {"24_bit_small", tim_pattern(3, 4, 4), 100},
        // A TIFF of 4 KiB and the lone word: cut anywhere, or by the word.
        {"16_bit_lone_word", tim_pattern(2, 32, 56), 1024, 1},
        {"16_bit_only_the_lone_word", tim_pattern(2, 32, 56), 4096, 1},
        {"16_bit_small_in_place", tim_pattern(2, 4, 4), 100, 0, Written::in_place},
        {"16_bit_lone_word_in_place", tim_pattern(2, 32, 56), 1024, 1, Written::in_place},
        {"16_bit_only_the_lone_word_in_place", tim_pattern(2, 32, 56), 4096, 1, Written::in_place},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Bytes input = tim_bytes(c.image);
        input.resize(input.size() + c.trailing, 'l');
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), input));
        if (c.written == Written::in_place)
            fs::create_symlink("target.tif", dir.file("PIC.TIF"));
        RunOptions limited;
        limited.file_size_limit = c.limit;
        const RunResult r = run_timtotiff(dir, {"pic"}, limited);
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.out.substr(r.out.size() - line_cannot_create("PIC.TIF").size()), line_cannot_create("PIC.TIF"))
            << c.name;
        if (c.written == Written::in_place) {
            EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM", "target.tif"})) << c.name;
            EXPECT_EQ(read_file(dir.file("target.tif")), Bytes{}) << c.name;
        } else {
            EXPECT_EQ(dir.entries(), (Names{"PIC.TIM"})) << c.name;
        }
    }
}

TEST(OutputLimits, AFailedRunLeavesTheEarlierOutputAsItWas)
{
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 256, 256);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    const Bytes old(30000, 'o');
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old));
    RunOptions limited;
    limited.file_size_limit = 40000;
    EXPECT_EQ(run_timtotiff(dir, {"pic"}, limited).status, 2);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), old);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));

    // Written in place (through a link), a failed run cuts the file to
    // nothing rather than leave it half-written.
    ASSERT_TRUE(fs::remove(dir.file("PIC.TIF")));
    ASSERT_TRUE(write_file(dir.file("target.tif"), old));
    fs::create_symlink("target.tif", dir.file("PIC.TIF"));
    EXPECT_EQ(run_timtotiff(dir, {"pic"}, limited).status, 2);
    EXPECT_TRUE(fs::is_symlink(dir.file("PIC.TIF")));
    EXPECT_EQ(fs::file_size(dir.file("target.tif")), 0u);
}

TEST(OutputLimits, AFailedRunUnderTheLongestNameLeavesTheEarlierOutput)
{
    // A 255-byte output name: the temporary file takes the short name, and
    // the failure costs the earlier output nothing.
    ScratchDir dir;
    const std::string stem(251, 'L');
    ASSERT_TRUE(write_file(dir.file(stem + ".TIM"), tim_bytes(tim_pattern(2, 256, 256))));
    const Bytes old(30000, 'o');
    ASSERT_TRUE(write_file(dir.file(stem + ".TIF"), old));
    RunOptions limited;
    limited.file_size_limit = 40000;
    const RunResult r = run_timtotiff(dir, {stem}, limited);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(line_cannot_create(stem + ".TIF")), std::string::npos);
    EXPECT_EQ(read_file(dir.file(stem + ".TIF")), old);
    EXPECT_EQ(dir.entries(), (Names{stem + ".TIF", stem + ".TIM"}));
}

TEST(OutputLimits, LeftoverTemporaryFilesAreNeverTouched)
{
    ScratchDir dir;
    const TimImage image = tim_pattern(1, 4, 4);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    Names want{"PIC.TIF", "PIC.TIM"};
    for (int n = 0; n < 100; ++n) {
        const std::string name = "PIC.TIF.part" + (n ? std::to_string(n) : std::string());
        ASSERT_TRUE(write_file(dir.file(name), {static_cast<unsigned char>(n)}));
        want.push_back(name);
    }
    fs::create_symlink("nowhere", dir.file("PIC.TIF.part100"));
    want.push_back("PIC.TIF.part100");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(run_timtotiff(dir, {"pic"}).status, 0);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ(read_file(dir.file("PIC.TIF.part" + (n ? std::to_string(n) : std::string()))),
                  (Bytes{static_cast<unsigned char>(n)}));
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    EXPECT_EQ(dir.entries(), want);
}

// Where the kernel has no statx (older kernels), a mount point is told by
// its device alone: a file bound from another file system is still written
// where it stands, and a plain file is still replaced through a new one.
// A run that fails at its first write shows which: in place, the output is
// cut; through a new file, it is left as it was.
TEST(OutputFailure, WithoutStatxAMountPointIsToldByItsDevice)
{
    SKIP_UNLESS_TRACEABLE();
    if (!root() || !have("/bin/mount"))
        GTEST_SKIP() << "binding a file onto another needs root";
    for (bool bound : {false, true}) {
        ScratchDir dir;
        Undo undo;
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(table_image)));
        ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
        if (bound) {
            fs::create_directory(dir.file("other"));
            mount_tmpfs(dir.file("other"), "1m");
            ASSERT_TRUE(write_file(dir.file("other/bound.tif"), old_bytes));
            bind_mount(dir.file("other/bound.tif"), dir.file("PIC.TIF"));
        }
        RunOptions failing;
        failing.file_size_limit = 256;
        const RunResult r = run_program(
            strace_exe, traced({"-e", "trace=statx", "-e", "inject=statx:error=ENOSYS"}, {"pic"}), dir.path(), failing);
        EXPECT_EQ(r.status, 2) << bound;
        EXPECT_EQ(read_file(dir.file(bound ? "other/bound.tif" : "PIC.TIF")), bound ? Bytes{} : old_bytes) << bound;
    }
}

// Fills the 64 pages of the small file system at dir's fs: the earlier
// output (old, mode 0640) where it has bytes, and a filler that leaves
// free_pages free. *left: what stands there afterwards.
bool fill_small_folder(const ScratchDir& dir, const Bytes& old, std::size_t free_pages, Names* left)
{
    *left = {"filler"};
    if (!old.empty()) {
        if (!write_file(dir.file("fs/PIC.TIF"), old) || chmod(dir.file("fs/PIC.TIF").c_str(), 0640) != 0)
            return false;
        left->insert(left->begin(), "PIC.TIF");
    }
    return write_file(dir.file("fs/filler"), Bytes((64 - old.size() / page - free_pages) * page, 'f'));
}

// The image of the room tests: a TIFF of 102,912 bytes, 26 pages of 4 KiB.
const TimImage room_image = tim_pattern(2, 128, 400);

constexpr std::size_t tiff_pages = 26;

// A write or a replacement that fails, made so by strace: what follows.
// Whether the run's temporary file has a name: in a folder that makes only
// named files (the name is drawn at random: no strace option can name it).
enum class TemporaryFile { unnamed, named };

// How the earlier output stands at PIC.TIF.
enum class Earlier {
    plain_file,
    through_link,  // PIC.TIF a link to target.tif: written in place
};

struct FailureCase {
    std::string name;
    std::vector<std::string> strace_options;  // "@" stands for the run's folder
    TimImage image;
    int status;
    enum { tiff, old, empty } left;  // what PIC.TIF holds afterwards
    TemporaryFile temporary = TemporaryFile::unnamed;
    NamedOnly folder = NamedOnly::plain;  // how the named folder's writes to it fail
    Earlier earlier = Earlier::plain_file;
    long long open_files = -1;  // the run's limit of open files, -1 for the test's own
};

std::vector<FailureCase> failure_cases()
{
    const TimImage small = tim_pattern(2, 8, 8);  // written only when closed
    const NamedOnly no_room_beside = NamedOnly::part_writes_no_room;
    const std::vector<std::string> no_strace{"-e", "trace=none"};
    return {
        // No room for the temporary file: done again where the old one was.
        {"no_room_beside_it", no_strace, room_image, 0, FailureCase::tiff, TemporaryFile::named, no_room_beside},
        {"no_room_when_closing", no_strace, small, 0, FailureCase::tiff, TemporaryFile::named, no_room_beside},
        {"no_room_beside_it_8_bit", no_strace, tim_pattern(1, 128, 400), 0, FailureCase::tiff,
         TemporaryFile::named, no_room_beside},
        {"over_quota_beside_it", no_strace, room_image, 0, FailureCase::tiff,
         TemporaryFile::named, NamedOnly::part_writes_no_quota},
        // No room in place either: cut to nothing, as "wb" would leave it.
        {"no_room_anywhere", {"-P", "@/PIC.TIF", "-e", "inject=write,writev:error=ENOSPC"}, room_image, 2,
         FailureCase::empty, TemporaryFile::named, no_room_beside},
        // Any other write error is no reason to try again.
        {"write_error_beside_it", no_strace, room_image, 2, FailureCase::old,
         TemporaryFile::named, NamedOnly::part_writes_fail},
        // A mount point that the file system does not show as one.
        {"rename_busy", {"-e", "trace=/^rename", "-e", "inject=/^rename:error=EBUSY"}, room_image, 0,
         FailureCase::tiff},
        {"rename_refused", {"-e", "trace=/^rename", "-e", "inject=/^rename:error=EPERM"}, room_image, 2,
         FailureCase::old},
        // No room for the link at a temporary name: done again in place.
        {"no_room_for_the_link", {"-e", "trace=linkat", "-e", "inject=linkat:error=ENOSPC"}, room_image, 0,
         FailureCase::tiff},
        // ... where the earlier output then cannot be cut, or its room not
        // be told: left as it was.
        {"no_room_for_the_link_nor_a_cut",
         {"-e", "trace=linkat,/^ftruncate", "-e", "inject=linkat:error=ENOSPC", "-e", "inject=/^ftruncate:error=EPERM"},
         room_image, 2, FailureCase::old},
        {"no_room_for_the_link_nor_a_look_at_the_room",
         {"-e", "trace=linkat,/^fstatfs", "-e", "inject=linkat:error=ENOSPC", "-e", "inject=/^fstatfs:error=EIO"},
         room_image, 2, FailureCase::old},
        // A change of bits that the system says it made but did not: the
        // new file lacks the earlier output's bits, which is written in place.
        {"bits_not_taken", {"-e", "trace=fchmod", "-e", "inject=fchmod:retval=0"}, room_image, 0, FailureCase::tiff},
        // With the fewest descriptors "wb" needs, the new file is let go
        // before the earlier output is opened in place.
        {"rename_busy_at_the_fewest_descriptors", {"-e", "trace=/^rename", "-e", "inject=/^rename:error=EBUSY"},
         room_image, 0, FailureCase::tiff, TemporaryFile::unnamed, NamedOnly::plain, Earlier::plain_file, 5},
        {"bits_refused_at_the_fewest_descriptors", {"-e", "trace=fchmod", "-e", "inject=fchmod:error=EPERM"},
         room_image, 0, FailureCase::tiff, TemporaryFile::unnamed, NamedOnly::plain, Earlier::plain_file, 5},
        // Written in place, an output the system refuses to cut is left as
        // it was (ftruncate64 on 32-bit systems).
        {"earlier_output_not_cut",
         {"-P", "@/target.tif", "-e", "trace=/^ftruncate", "-e", "inject=/^ftruncate:error=EIO"}, room_image, 2,
         FailureCase::old, TemporaryFile::unnamed, NamedOnly::plain, Earlier::through_link},
        // No room for the new file, and the earlier output's place, tried
        // then, refused when opened again (its second open, after the one for
        // its flags): the retry ends there.
        {"earlier_output_not_opened_again",
         {"-P", "PIC.TIF", "-e", "trace=open,openat", "-e", "inject=open,openat:error=EACCES:when=2"}, room_image, 2,
         FailureCase::old, TemporaryFile::named, no_room_beside},
    };
}

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OutputFailure, IsToldAndLeavesTheOutputWhole)
{
    const FailureCase& c = GetParam();
    SKIP_UNLESS_TRACEABLE();
    const char* cannot_name = c.temporary == TemporaryFile::named ? cannot_mount_named_only() : nullptr;
    if (cannot_name)
        GTEST_SKIP() << cannot_name;
    ScratchDir top;
    fs::create_directory(top.file(run_folder));
    std::unique_ptr<NamedOnlyFolder> named;
    if (c.temporary == TemporaryFile::named) {
        named = std::make_unique<NamedOnlyFolder>(top.file(run_folder), c.folder);
        ASSERT_TRUE(named->mounted());
    }
    const std::string folder = top.file(run_folder);
    ASSERT_TRUE(write_file(folder + "/PIC.TIM", tim_bytes(c.image)));
    const bool through_link = c.earlier == Earlier::through_link;
    const std::string earlier = folder + (through_link ? "/target.tif" : "/PIC.TIF");
    const Bytes old(3 * page, 'o');
    ASSERT_TRUE(write_file(earlier, old));
    chmod(earlier.c_str(), 0640);
    if (through_link)
        fs::create_symlink("target.tif", folder + "/PIC.TIF");
    std::vector<std::string> options = c.strace_options;
    for (std::string& o : options)
        if (o[0] == '@')
            o = folder + o.substr(1);
    RunOptions limits;
    limits.open_files_limit = c.open_files;
    const RunResult r = run_program(strace_exe, traced(options, {"pic"}), folder, limits);
    const int mode = c.image.flags & 7;
    const int pixel_width = mode == 1 ? 2 * c.image.stored_width : c.image.stored_width;  // modes 1 and 2 only
    const std::string start = console_start() +
                              line_info("PIC.TIM", mode == 1 ? 8 : 15, mode, pixel_width, c.image.height) +
                              line_converting("PIC.TIM", "PIC.TIF");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, start + (c.status == 0 ? line_done() : line_cannot_create("PIC.TIF")));
    const Bytes want = c.left == FailureCase::tiff ? expected_tiff(c.image) : c.left == FailureCase::old ? old : Bytes{};
    EXPECT_EQ(read_file(earlier), want);
    EXPECT_EQ(mode_of(earlier), 0640u);
    EXPECT_EQ(fs::is_symlink(folder + "/PIC.TIF"), through_link);
    EXPECT_EQ(entries_of(folder),
              through_link ? (Names{"PIC.TIF", "PIC.TIM", "target.tif"}) : (Names{"PIC.TIF", "PIC.TIM"}));
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return info.param.name; });

// The earlier output's attributes listed with an error: where the file
// system has none to list, the run goes through a new file as anywhere;
// where the listing fails (EIO), the earlier output is written where it
// stands, keeping its user attribute, and nothing is left beside it.
// Whether the earlier output has an attribute (a user's note).
enum class Attribute { none, user_note };

TEST(OutputAttributes, AListingThatFailsIsNoReasonToLoseAnything)
{
    SKIP_UNLESS_TRACEABLE();
    if (!have("/usr/bin/setfattr"))
        GTEST_SKIP() << "needs setfattr";
    struct Case {
        const char* name;
        const char* inject;
        Attribute attribute;  // what the earlier output has
        Written written;
    };
    const Case cases[] = {
        {"no_attributes_here", "inject=llistxattr:error=EOPNOTSUPP", Attribute::none, Written::through_temporary},
        {"listing_fails", "inject=llistxattr:error=EIO", Attribute::user_note, Written::in_place},
        {"new_files_listing_fails", "inject=flistxattr:error=EIO", Attribute::user_note, Written::in_place},
    };
    const TimImage image = tim_pattern(2, 8, 8);
    for (const Case& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
        ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
        if (c.attribute == Attribute::user_note) {
            ASSERT_EQ(tool({"/usr/bin/setfattr", "-n", "user.note", "-v", "kept", dir.file("PIC.TIF")}), "");
        }
        struct stat before;
        ASSERT_EQ(stat(dir.file("PIC.TIF").c_str(), &before), 0);
        const RunResult r = run_program(strace_exe, traced({"-e", c.inject}, {"pic"}), dir.path());
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image)) << c.name;
        struct stat after;
        ASSERT_EQ(stat(dir.file("PIC.TIF").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, c.written == Written::in_place) << c.name;
        EXPECT_EQ(state_of(dir.file("PIC.TIF")).attributes.count("user.note"),
                  c.attribute == Attribute::user_note ? 1u : 0u)
            << c.name;
        EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"})) << c.name;
    }
}

// A small file system (a tmpfs of 64 pages) holding an earlier output and a
// filler, so that the free room is as the row says.
struct RoomCase {
    std::string name;
    std::size_t old_pages;   // 0: no earlier output
    std::size_t free_pages;  // before the run
    Converts converts;
    TimImage image = room_image;
    Bytes trailing = {};  // converted too: a TIFF of any size in bytes
};

// 24-bit, 2 pixels by 16984 rows: a TIFF of 25 pages less 2 bytes, and
// each byte past the pixels one more.
const TimImage pages_image = tim_pattern(3, 2, 16984);

const RoomCase room_cases[] = {
    {"old_and_new_do_not_fit_but_new_does", 30, 20, Converts::yes},
    {"new_does_not_fit_even_without_old", 3, 20, Converts::no},
    {"no_earlier_output", 0, 20, Converts::no},
    {"both_fit", 10, 40, Converts::yes},
    // The TIFF's 26 pages are exactly the free ones and the old output's.
    {"new_fits_exactly_without_old", 6, 20, Converts::yes},
    {"new_is_a_page_short_without_old", 5, 20, Converts::no},
    // A TIFF of exactly 25 pages, and one of 25 pages and a byte.
    {"new_of_whole_pages_fits_exactly_without_old", 5, 20, Converts::yes, pages_image, Bytes(2, 'p')},
    {"new_is_a_byte_over_without_old", 5, 20, Converts::no, pages_image, Bytes(3, 'p')},
};

void PrintTo(const RoomCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(OutputRoom, TheNewTiffTakesTheOldOnesPlaceWhenThatIsWhatFits)
{
    const RoomCase& c = GetParam();
    if (!root() || !have("/bin/mount"))
        GTEST_SKIP() << "mounting a small file system needs root";
    for (const RunOptions& options : every_user()) {
        ScratchDir dir;
        Undo undo;
        Bytes input = tim_bytes(c.image);
        input.insert(input.end(), c.trailing.begin(), c.trailing.end());
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), input));
        fs::create_directory(dir.file("fs"));
        mount_tmpfs(dir.file("fs"), std::to_string(64 * page));
        const Bytes old(c.old_pages * page, 'o');
        Names want;
        ASSERT_TRUE(fill_small_folder(dir, old, c.free_pages, &want));
        if (options.uid >= 0)
            give_to_user(dir.path());
        const RunResult r = run_program(timtotiff_exe(), timtotiff_argv({"../pic"}), dir.file("fs"), options);
        const bool deep = (c.image.flags & 7) == 3;
        const std::string start =
            console_start() +
            line_info("../PIC.TIM", deep ? 24 : 15, c.image.flags & 7,
                      deep ? c.image.stored_width * 2 / 3 : c.image.stored_width,
                      c.image.height) +
            line_converting("../PIC.TIM", "PIC.TIF");
        if (c.converts == Converts::yes) {
            EXPECT_EQ(r.status, 0) << options.uid;
            EXPECT_EQ(r.out, start + line_done());
            EXPECT_EQ(read_file(dir.file("fs/PIC.TIF")), expected_tiff(c.image, c.trailing));
            EXPECT_EQ(mode_of(dir.file("fs/PIC.TIF")), 0640u);
        } else {
            EXPECT_EQ(r.status, 2) << options.uid;
            EXPECT_EQ(r.out, start + line_cannot_create("PIC.TIF"));
            if (c.old_pages) {
                EXPECT_EQ(read_file(dir.file("fs/PIC.TIF")), old);
            }
        }
        EXPECT_EQ(entries_of(dir.file("fs")), want) << options.uid;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OutputRoom, ::testing::ValuesIn(room_cases),
                         [](const auto& info) { return info.param.name; });

// A folder that takes no new file for want of inodes (a tmpfs of few): the
// earlier output is written in place when the TIFF fits once its own
// blocks are freed, and is otherwise left as it was; with none, nothing is
// made.
TEST(OutputInodes, NoInodeForANewFileIsAFullDisk)
{
    if (!root() || !have("/bin/mount"))
        GTEST_SKIP() << "mounting a small file system needs root";
    struct Case {
        const char* name;
        std::size_t old_pages;  // 0: no earlier output
        std::size_t free_pages;
        Converts converts;
    };
    const Case cases[] = {
        {"fits_once_freed", 10, 20, Converts::yes},
        {"does_not_fit", 3, 20, Converts::no},
        {"no_earlier_output", 0, 40, Converts::no},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Undo undo;
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(room_image)));
        fs::create_directory(dir.file("fs"));
        // The root folder takes one inode, the filler and the earlier
        // output one each: none is left over.
        const std::string inodes = std::to_string(c.old_pages ? 3 : 2);
        ASSERT_EQ(run_program("/bin/mount",
                              {"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(64 * page) + ",nr_inodes=" + inodes,
                               "tmpfs", dir.file("fs")},
                              ".")
                      .status,
                  0);
        undo_later.push_back({"/bin/umount", dir.file("fs")});
        const Bytes old(c.old_pages * page, 'o');
        Names want;
        ASSERT_TRUE(fill_small_folder(dir, old, c.free_pages, &want));
        const RunResult r = run_program(timtotiff_exe(), timtotiff_argv({"../pic"}), dir.file("fs"));
        EXPECT_EQ(r.status, c.converts == Converts::yes ? 0 : 2) << c.name;
        EXPECT_EQ(r.out, console_start() + line_info("../PIC.TIM", 15, 2, 128, 400) +
                             line_converting("../PIC.TIM", "PIC.TIF") +
                             (c.converts == Converts::yes ? line_done() : line_cannot_create("PIC.TIF")))
            << c.name;
        if (c.converts == Converts::yes) {
            EXPECT_EQ(read_file(dir.file("fs/PIC.TIF")), expected_tiff(room_image)) << c.name;
            EXPECT_EQ(mode_of(dir.file("fs/PIC.TIF")), 0640u);
        } else if (c.old_pages) {
            EXPECT_EQ(read_file(dir.file("fs/PIC.TIF")), old) << c.name;
        }
        EXPECT_EQ(entries_of(dir.file("fs")), want) << c.name;
    }
}

// Written in place (through a link, PIC.TIF -> target) onto a full file
// system, with as few descriptors as the run may have: at every limit from
// `lowest` on, the file is either left untouched or cut to nothing, never
// half-written; and 5 descriptors (0-2, the input and the output), as with
// "wb", are the fewest with which it is written.
void expect_never_half_written(const ScratchDir& dir, const std::string& target, const RunOptions& user, int lowest,
                               const std::function<RunResult(const RunOptions&)>& run)
{
    const Bytes old(2 * page, 'o');
    int first_written = -1;
    for (int limit = lowest; limit <= 8; ++limit) {
        ASSERT_TRUE(write_file(target, old));
        if (user.uid >= 0)
            give_to_user(dir.path());
        RunOptions options = user;
        options.open_files_limit = limit;
        const RunResult r = run(options);
        const Bytes left = read_file(target);
        // A program linked dynamically (a sanitizer build) may not even
        // start, its loader short of descriptors too (127).
        if (r.status == 127 && left == old)
            continue;
        EXPECT_EQ(r.status, 2) << limit;
        EXPECT_TRUE(left == old || left.empty()) << limit << ": " << left.size() << " bytes";
        if (left.empty() && first_written < 0)
            first_written = limit;
        if (first_written >= 0) {
            EXPECT_TRUE(left.empty()) << limit;
            EXPECT_EQ(r.out, failed_run_text("PIC.TIM", 15, 2, 128, 400));
        }
    }
    EXPECT_EQ(first_written, 5) << user.uid;
}

TEST(OutputRoomInPlace, AFullFileSystemWithFewDescriptorsLeavesNothingHalfWritten)
{
    if (!root() || !have("/bin/mount"))
        GTEST_SKIP() << "mounting a small file system needs root";
    if (programs_run_emulated()) {
        // The emulator needs descriptors of its own: where it cannot start
        // the program with the fewest given here (qemu-user 7 ends with 127,
        // 10 with 1), nothing of the program's is seen.
        ScratchDir probe;
        RunOptions few;
        few.open_files_limit = 3;
        const RunResult r = run_timtotiff(probe, {}, few);
        if (r.status != 1 || r.out.rfind(console_start(), 0) != 0)
            GTEST_SKIP() << "the emulator cannot start the program with 3 descriptors (status " << r.status << ")";
    }
    for (const RunOptions& user : every_user()) {
        ScratchDir dir;
        Undo undo;
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(room_image)));
        fs::create_directory(dir.file("fs"));
        mount_tmpfs(dir.file("fs"), std::to_string(16 * page));
        ASSERT_TRUE(write_file(dir.file("fs/filler"), Bytes(10 * page, 'f')));
        fs::create_symlink("fs/target.tif", dir.file("PIC.TIF"));
        expect_never_half_written(dir, dir.file("fs/target.tif"), user, 3,
                                  [&](const RunOptions& o) { return run_timtotiff(dir, {"pic"}, o); });
    }
}

// The same with the file system's answer made by strace, which needs 5
// descriptors itself.
TEST(OutputRoomInPlace, AFullDiskReportedWithFewDescriptorsLeavesNothingHalfWritten)
{
    SKIP_UNLESS_TRACEABLE();
    for (const RunOptions& user : every_user()) {
        ScratchDir dir;
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(room_image)));
        fs::create_symlink("target.tif", dir.file("PIC.TIF"));
        const std::vector<std::string> argv =
            traced({"-P", dir.file("target.tif"), "-e", "inject=write,writev:error=ENOSPC"}, {"pic"});
        expect_never_half_written(dir, dir.file("target.tif"), user, 5, [&](const RunOptions& o) {
            return run_program(strace_exe, argv, dir.path(), o);
        });
    }
}

// A write that fails for want of room, and an input whose headers change
// before they are read again for a second try: the TIFF would not match
// them, so the run gives up, leaving the earlier output as it was.
TEST(OutputFailure, AnInputChangedBeforeTheSecondTryIsNotConvertedAgain)
{
    SKIP_UNLESS_TRACEABLE();
    if (const char* why = cannot_mount_named_only())
        GTEST_SKIP() << why;
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 128, 400);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    fs::create_directory(dir.file(run_folder));
    NamedOnlyFolder named(dir.file(run_folder), NamedOnly::part_writes_no_room);
    ASSERT_TRUE(named.mounted());
    ASSERT_TRUE(write_file(at(dir, "PIC.TIF"), old_bytes));
    // The first write fails at once; the earlier output, opened again for
    // the second try (its second open, after the one for its flags), is
    // held there while the input changes.
    Process run(strace_exe,
                traced({"-P", "PIC.TIF", "-e", "trace=open,openat", "-e",
                        "inject=open,openat:delay_exit=1500000:when=2"},
                       {"../pic"}),
                at(dir, ""));
    ASSERT_TRUE(run.wait_for_output(line_converting("../PIC.TIM", "PIC.TIF")));
    usleep(500000);
    // The same file, another height.
    const Bytes changed = tim_bytes(tim_pattern(2, 128, 399));
    const int fd = open(dir.file("PIC.TIM").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, changed.data(), changed.size()), static_cast<ssize_t>(changed.size()));
    close(fd);
    const RunResult r = run.wait();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, failed_run_text("../PIC.TIM", 15, 2, 128, 400));
    EXPECT_EQ(read_file(at(dir, "PIC.TIF")), old_bytes);
    EXPECT_EQ(entries_of(at(dir, "")), Names{"PIC.TIF"});
}

// At the fewest open files "wb" needs (standard input, output and error,
// the input and the output), an earlier output is replaced or written
// through as with descriptors to spare, and a run that fails leaves it as
// such a run would: a plain file as it was, one written in place cut.
// What a failed run leaves of the earlier output.
enum class Failed { as_it_was, cut };

TEST(OutputLimits, TheFewestDescriptorsThatWbNeedsAreEnough)
{
    const TimImage image = tim_pattern(2, 64, 64);  // 8 KiB of pixels
    struct Case {
        const char* name;
        Earlier earlier;
        long long file_size_limit;
        int status;
        Failed failed;  // what a failed run leaves of the earlier output
    };
    const Case cases[] = {
        {"plain", Earlier::plain_file, -1, 0, Failed::as_it_was},
        {"plain_failing", Earlier::plain_file, 4096, 2, Failed::as_it_was},
        {"link", Earlier::through_link, -1, 0, Failed::as_it_was},
        {"link_failing", Earlier::through_link, 4096, 2, Failed::cut},
    };
    for (const Case& c : cases) {
        for (long long open_files : {64LL, 5LL}) {
            ScratchDir dir;
            ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
            const std::string earlier = dir.file(c.earlier == Earlier::through_link ? "target" : "PIC.TIF");
            ASSERT_TRUE(write_file(earlier, old_bytes));
            if (c.earlier == Earlier::through_link)
                fs::create_symlink("target", dir.file("PIC.TIF"));
            RunOptions o;
            o.open_files_limit = open_files;
            o.file_size_limit = c.file_size_limit;
            const RunResult r = run_timtotiff(dir, {"pic"}, o);
            const std::string what = std::string(c.name) + " with " + std::to_string(open_files) + " files";
            EXPECT_EQ(r.status, c.status) << what << r.out;
            if (c.status == 0) {
                EXPECT_EQ(read_file(earlier), expected_tiff(image)) << what;
            } else {
                EXPECT_EQ(read_file(earlier), c.failed == Failed::cut ? Bytes{} : old_bytes) << what;
            }
            EXPECT_EQ(dir.entries(), c.earlier == Earlier::through_link ? (Names{"PIC.TIF", "PIC.TIM", "target"})
                                                                        : (Names{"PIC.TIF", "PIC.TIM"}))
                << what;
        }
    }
}

bool writes_a_file(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    std::string fd;
    if (!(f >> nr >> fd))
        return false;
    return (nr == SYS_write || nr == SYS_writev) && fd != "0x1" && fd != "0x2";
}

// Written where it stands (it has two names) at the fewest descriptors, so
// that a failed write cuts it by its name: another file moved onto that
// name meanwhile is not the one written, and is left as it is.
TEST(OutputFailure, AFileMovedOntoTheNameOfAnOutputWrittenInPlaceIsNotCut)
{
    SKIP_UNLESS_TRACEABLE();
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(2, 64, 64))));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    ASSERT_EQ(link(dir.file("PIC.TIF").c_str(), dir.file("other.tif").c_str()), 0);
    const Bytes theirs{'t', 'h', 'e', 'i', 'r', 's'};
    ASSERT_TRUE(write_file(dir.file("theirs.tif"), theirs));
    // The first write to the output held; less room than the TIFF's header
    // (a file size limit) fails the write once made.
    RunOptions fewest;
    fewest.open_files_limit = 5;
    fewest.file_size_limit = 256;
    Process run(strace_exe,
                traced({"-P", dir.file("PIC.TIF"), "-e", "trace=write,writev", "-e",
                        "inject=write,writev:delay_enter=1000000"},
                       {"pic"}),
                dir.path(), fewest);
    ASSERT_TRUE(eventually([&] { return writes_a_file(run.pid()); }));
    ASSERT_EQ(rename(dir.file("theirs.tif").c_str(), dir.file("PIC.TIF").c_str()), 0);
    const RunResult r = run.wait();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, failed_run_text("PIC.TIM", 15, 2, 64, 64));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), theirs);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM", "other.tif"}));
}

// Without /proc (a container's), a file with no name cannot be linked: the
// run makes a named one, and a failed run leaves the earlier output as it
// was.
TEST(OutputFailure, WithoutProcAFailedRunLeavesTheEarlierOutputAsItWas)
{
    if (!root() || !have("/usr/bin/unshare"))
        GTEST_SKIP() << "hiding /proc needs root and unshare";
#if defined(TIMTOTIFF_SANITIZED_PROGRAM)
    GTEST_SKIP() << "a sanitizer's runtime cannot start without /proc";
#endif
    ScratchDir dir;
    // A container may give no mount namespace, or no mount in it.
    if (run_program("/usr/bin/unshare",
                    {"unshare", "-m", "--propagation", "private", "/bin/sh", "-c", "mount -t tmpfs none /proc"}, dir.path())
            .status != 0)
        GTEST_SKIP() << "this system lets nobody hide /proc in a mount namespace";
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(2, 256, 256))));
    const Bytes old(30000, 'o');
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old));
    RunOptions limited;
    limited.file_size_limit = 40000;
    // An empty file system over /proc, in a mount namespace of the run's own.
    std::vector<std::string> argv{"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                  "mount -t tmpfs none /proc && exec \"$@\" pic", "sh"};
    for (const std::string& word : program_words(timtotiff_exe()))
        argv.push_back(word);
    const RunResult r = run_program("/usr/bin/unshare", argv, dir.path(), limited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, failed_run_text("PIC.TIM", 15, 2, 256, 256));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), old);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

// Bits the system says it gave a new file but did not: the earlier output
// stands still, so it is written in place at once, after one new file. A
// run that took an earlier call's "no such file" (its own lookup of the
// input makes some) for the earlier output's removal would look again and
// make a new file every time, as often as it looks.
TEST(OutputFailure, BitsNotTakenByANewFileAreWrittenInPlaceAfterOneTry)
{
    SKIP_UNLESS_TRACEABLE();
    ScratchDir dir;
    ScratchDir logs;
    const TimImage image = tim_pattern(2, 64, 64);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    ASSERT_EQ(chmod(dir.file("PIC.TIF").c_str(), 0640), 0);
    // "pic" first looked up as pic.TIM, which is not there.
    const RunResult r = run_program(
        strace_exe, traced({"-o", logs.file("calls"), "-e", "trace=fchmod", "-e", "inject=fchmod:retval=0"}, {"pic"}),
        dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
    EXPECT_EQ(mode_of(dir.file("PIC.TIF")), 0640u);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
    long tries = 0;
    for (const std::string& line : calls_of(logs.file("calls")))
        tries += line.find("fchmod(") != std::string::npos;
    EXPECT_EQ(tries, 1);
}

}  // namespace
