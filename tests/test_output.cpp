// What the program does to whatever stands at the output's name, to the
// console it is given, and to its files when it is interrupted; and which
// file it reads when several spellings of the input name exist.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

bool root()
{
    return geteuid() == 0;
}

mode_t mode_of(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct stat stat_of(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

mode_t current_umask()
{
    const mode_t m = umask(022);
    umask(m);
    return m;
}

// Reads a file whatever its permission bits (a write-only output).
Bytes read_any(const std::string& path)
{
    const mode_t m = mode_of(path);
    chmod(path.c_str(), m | S_IRUSR);
    Bytes b = read_file(path);
    chmod(path.c_str(), m);
    return b;
}

const Bytes old_bytes{'o', 'l', 'd', ' ', 't', 'i', 'f'};

// One row: what is put at PIC.TIF (the run's folder is `folder` inside the
// scratch directory), and what must hold afterwards.
struct TargetCase {
    std::string name;
    bool needs_user;  // only meaningful when not run as root
    bool needs_root;
    std::function<void(const ScratchDir&)> setup;
    bool converts;
    std::function<void(const ScratchDir&, const Bytes& tiff)> check;
};

const char* const run_folder = "run";

std::string at(const ScratchDir& d, const std::string& name)
{
    return d.file(std::string(run_folder) + "/" + name);
}

std::vector<TargetCase> target_cases()
{
    return {
        {"nothing", false, false, [](const ScratchDir&) {}, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0666 & ~current_umask());
         }},
        {"private_file", false, false,
         [](const ScratchDir& d) {
             write_file(at(d, "PIC.TIF"), old_bytes);
             chmod(at(d, "PIC.TIF").c_str(), 0600);
         },
         true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0600u);
         }},
        {"group_writable_file", false, false,
         [](const ScratchDir& d) {
             write_file(at(d, "PIC.TIF"), old_bytes);
             chmod(at(d, "PIC.TIF").c_str(), 0664);
         },
         true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0664u);
         }},
        {"read_only_file", true, false,
         [](const ScratchDir& d) {
             write_file(at(d, "PIC.TIF"), old_bytes);
             chmod(at(d, "PIC.TIF").c_str(), 0444);
         },
         false,
         [](const ScratchDir& d, const Bytes&) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), old_bytes);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0444u);
         }},
        // Root may write a read-only file, and "wb" would.
        {"read_only_file_as_root", false, true,
         [](const ScratchDir& d) {
             write_file(at(d, "PIC.TIF"), old_bytes);
             chmod(at(d, "PIC.TIF").c_str(), 0444);
         },
         true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0444u);
         }},
        {"directory", false, false, [](const ScratchDir& d) { fs::create_directory(at(d, "PIC.TIF")); }, false,
         [](const ScratchDir& d, const Bytes&) { EXPECT_TRUE(fs::is_directory(at(d, "PIC.TIF"))); }},
        {"symlink", false, false,
         [](const ScratchDir& d) {
             write_file(d.file("target.tif"), old_bytes);
             fs::create_symlink("../target.tif", at(d, "PIC.TIF"));
         },
         true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_TRUE(fs::is_symlink(at(d, "PIC.TIF")));
             EXPECT_EQ(read_file(d.file("target.tif")), tiff);
         }},
        {"dangling_symlink", false, false,
         [](const ScratchDir& d) { fs::create_symlink("../made.tif", at(d, "PIC.TIF")); }, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_TRUE(fs::is_symlink(at(d, "PIC.TIF")));
             EXPECT_EQ(read_file(d.file("made.tif")), tiff);
         }},
        {"hard_link", false, false,
         [](const ScratchDir& d) {
             write_file(d.file("other.tif"), old_bytes);
             fs::create_hard_link(d.file("other.tif"), at(d, "PIC.TIF"));
         },
         true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(read_file(d.file("other.tif")), tiff);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_nlink, 2u);
         }},
        {"write_only_file", false, false,
         [](const ScratchDir& d) {
             write_file(at(d, "PIC.TIF"), old_bytes);
             chmod(at(d, "PIC.TIF").c_str(), 0200);
         },
         true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0200u);
             EXPECT_EQ(read_any(at(d, "PIC.TIF")), tiff);
         }},
        // No temporary file can be made beside it: written in place.
        {"file_in_read_only_folder", true, false,
         [](const ScratchDir& d) {
             write_file(at(d, "PIC.TIF"), old_bytes);
             chmod(at(d, "").c_str(), 0555);
         },
         true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             chmod(at(d, "").c_str(), 0755);
         }},
        // As root, another user's file keeps its owner.
        {"other_users_file", false, true,
         [](const ScratchDir& d) {
             write_file(at(d, "PIC.TIF"), old_bytes);
             chmod(at(d, "PIC.TIF").c_str(), 0640);
             EXPECT_EQ(chown(at(d, "PIC.TIF").c_str(), 65534, 65534), 0);
         },
         true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_uid, 65534u);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_gid, 65534u);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0640u);
         }},
    };
}

void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

class Output : public ::testing::TestWithParam<TargetCase> {};

TEST_P(Output, TreatsWhatStandsThereAsWbWould)
{
    const TargetCase& c = GetParam();
    if (c.needs_user && root())
        GTEST_SKIP() << "root may write anything";
    if (c.needs_root && !root())
        GTEST_SKIP() << "only root can make or own this";
    ScratchDir dir;
    fs::create_directory(dir.file(run_folder));
    const TimImage image = tim_pattern(2, 8, 4);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    c.setup(dir);
    const Names before = dir.entries();

    const RunResult r = run_program(timtotiff_exe(), timtotiff_argv({"../pic"}), dir.file(run_folder));
    const std::string start = console_start() + line_info("../PIC.TIM", 15, 2, 8, 4) +
                              line_converting("../PIC.TIM", "PIC.TIF");
    if (c.converts) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, start + line_done());
    } else {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, start + line_cannot_create("PIC.TIF"));
    }
    c.check(dir, expected_tiff(image));
    // No temporary file is left, and nothing else appears.
    std::vector<std::string> in_run;
    for (const auto& e : fs::directory_iterator(dir.file(run_folder)))
        in_run.push_back(e.path().filename().string());
    EXPECT_TRUE(in_run.empty() || in_run == Names{"PIC.TIF"});
    if (c.name != "dangling_symlink") {
        EXPECT_EQ(dir.entries(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Output, ::testing::ValuesIn(target_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(OutputFifo, TheReaderGetsExactlyTheTiff)
{
    ScratchDir dir;
    const TimImage image = tim_pattern(1, 256, 300);  // more than one output buffer
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_EQ(mkfifo(dir.file("PIC.TIF").c_str(), 0644), 0);
    // Opened before the run, read and write, so neither side waits for the
    // other to open it, and the reader stops once the run is over even if
    // nothing ever came through the FIFO.
    const int fd = open(dir.file("PIC.TIF").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<bool> finished{false};
    Bytes received;
    std::thread reader([&] {
        unsigned char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0)
                    received.insert(received.end(), buf, buf + n);
            } else if (finished) {
                break;
            }
        }
    });
    const RunResult r = run_timtotiff(dir, {"pic"});
    finished = true;
    reader.join();
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(received, expected_tiff(image));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.file("PIC.TIF"))));
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

TEST(OutputLimits, AFileSizeLimitIsAWriteFailure)
{
    // 128 KiB of pixels: the limit is met in the middle; 4 pixels: the whole
    // file is still buffered when the output is closed, so only the close
    // can tell.
    for (std::uint16_t width : {256, 4}) {
        ScratchDir dir;
        const TimImage image = tim_pattern(2, width, width);
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
        RunOptions limited;
        limited.file_size_limit = width == 4 ? 100 : 20000;
        const RunResult r = run_timtotiff(dir, {"pic"}, limited);
        EXPECT_EQ(r.signal, 0) << width;
        EXPECT_EQ(r.status, 2) << width;
        EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, width, width) +
                             line_converting("PIC.TIM", "PIC.TIF") + line_cannot_create("PIC.TIF"));
        EXPECT_EQ(dir.entries(), (Names{"PIC.TIM"})) << width;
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

// An input whose pixel data is a 4 GiB hole: its conversion runs for seconds,
// long enough to be caught in the middle every time.
void write_endless_tim(const std::string& path)
{
    ASSERT_TRUE(write_file(path, {0x10, 0, 0, 0, 3, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x01, 0xFF, 0xFF}));
    ASSERT_EQ(truncate(path.c_str(), 4LL << 30), 0);
}

const int interruptions[] = {SIGINT, SIGTERM, SIGHUP};

TEST(Interrupt, LeavesNoTemporaryFileAndTheEarlierOutputAsItWas)
{
    for (int sig : interruptions)
        for (bool earlier : {false, true}) {
            ScratchDir dir;
            write_endless_tim(dir.file("PIC.TIM"));
            if (earlier) {
                ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
            }
            Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path());
            ASSERT_TRUE(eventually([&] { return fs::exists(dir.file("PIC.TIF.part")); })) << sig;
            kill(run.pid(), sig);
            EXPECT_EQ(run.wait().signal, sig);
            EXPECT_EQ(dir.entries(), earlier ? (Names{"PIC.TIF", "PIC.TIM"}) : Names{"PIC.TIM"}) << sig;
            if (earlier) {
                EXPECT_EQ(read_file(dir.file("PIC.TIF")), old_bytes);
            }
        }
}

TEST(Interrupt, AnOutputWrittenInPlaceIsCutToNothing)
{
    for (int sig : interruptions) {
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
    // NAME.TIF.part is at most 255 bytes up to a 246-byte stem; from 247
    // bytes on, TIMTOTIFF.part stands in for it.
    for (std::size_t length : {246, 247}) {
        ScratchDir dir;
        const std::string stem(length, 'L');
        write_endless_tim(dir.file(stem + ".TIM"));
        const std::string temporary = length == 246 ? stem + ".TIF.part" : "TIMTOTIFF.part";
        Process run(timtotiff_exe(), timtotiff_argv({stem}), dir.path());
        ASSERT_TRUE(eventually([&] { return fs::exists(dir.file(temporary)); })) << length;
        Names during{stem + ".TIM", temporary};
        std::sort(during.begin(), during.end());
        EXPECT_EQ(dir.entries(), during) << length;
        kill(run.pid(), SIGTERM);
        EXPECT_EQ(run.wait().signal, SIGTERM);
        EXPECT_EQ(dir.entries(), (Names{stem + ".TIM"})) << length;
    }
}

TEST(Console, ClosedDescriptorsAreNeverTheOutput)
{
    // With 0, 1 and 2 closed at the start, the files opened would take their
    // numbers, and console text written to 1 would land in them.
    ScratchDir dir;
    write_endless_tim(dir.file("PIC.TIM"));
    RunOptions closed;
    closed.console = Console::closed;
    Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path(), closed);
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.file("PIC.TIF.part")); }));
    const std::string fds = "/proc/" + std::to_string(run.pid()) + "/fd/";
    for (const char* fd : {"0", "1", "2"})
        EXPECT_EQ(fs::read_symlink(fds + fd).string(), "/dev/null") << fd;
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait().signal, SIGTERM);
}

TEST(Console, AConsoleThatCannotBeWrittenChangesNothing)
{
    for (Console console : {Console::closed, Console::full_device, Console::closed_pipe}) {
        ScratchDir dir;
        const TimImage image = tim_pattern(0, 64, 8);
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
        RunOptions options;
        options.console = console;
        const RunResult r = run_timtotiff(dir, {"pic"}, options);
        EXPECT_EQ(r.signal, 0) << static_cast<int>(console);
        EXPECT_EQ(r.status, 0) << static_cast<int>(console);
        EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image)) << static_cast<int>(console);
        EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
    }
}

TEST(ReadError, DuringTheConversionIsTheInputsFault)
{
    // A file system whose one file fails to read after its first 100000
    // bytes, as a bad disk would: past the headers, in the second chunk.
    if (!root() || access("/dev/fuse", R_OK | W_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "mounting the failing file system needs root and /dev/fuse";
    // -I: the system's Python as installed, whatever Python environment the
    // tests were started from (PYTHONPATH, PYTHONHOME, user packages).
    if (run_program("/usr/bin/python3", {"python3", "-I", "-c", "import fusepy"}, ".").status != 0)
        GTEST_SKIP() << "the failing file system needs python3-fusepy";
    ScratchDir dir;
    const Bytes tim = tim_bytes(tim_pattern(2, 256, 256));
    ASSERT_TRUE(write_file(dir.file("source"), tim));
    fs::create_directory(dir.file("MNT"));
    Process fuse("/usr/bin/python3", {"python3", "-I", FAILING_FS, dir.file("source"), "100000", dir.file("MNT")}, dir.path());
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.file("MNT/PIC.TIM")); }));
    const RunResult r = run_timtotiff(dir, {"mnt/pic"});
    run_program("/bin/umount", {"umount", dir.file("MNT")}, dir.path());
    fuse.wait();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info("MNT/PIC.TIM", 15, 2, 256, 256) +
                         line_converting("MNT/PIC.TIM", "PIC.TIF") + line_cannot_open("MNT/PIC.TIM"));
    EXPECT_EQ(dir.entries(), (Names{"MNT", "source"}));
}

// Which file is read when several spellings of the input name exist.
struct LookupCase {
    std::string name;
    Names files;   // a trailing '/' makes a folder, "@" before a name a dangling link
    std::string argument;
    std::string input;  // the file that must be converted
    std::string in_name;  // as the messages quote it
    std::string out_name;
};

const LookupCase lookup_cases[] = {
    {"typed_before_scan", {"Pic.tim", "pic.tim"}, "pic.tim", "pic.tim", "PIC.TIM", "PIC.TIF"},
    {"built_name_first", {"PIC.TIM", "pic.tim"}, "pic.tim", "PIC.TIM", "PIC.TIM", "PIC.TIF"},
    {"typed_stem_lower_extension", {"Pic.tim", "pic.tim"}, "pic", "pic.tim", "PIC.TIM", "PIC.TIF"},
    {"upper_extension_before_lower", {"pic.TIM", "pic.tim"}, "pic", "pic.TIM", "PIC.TIM", "PIC.TIF"},
    {"scan_in_byte_order", {"pic.Tim", "Pic.tim"}, "PIC.tim", "Pic.tim", "PIC.TIM", "PIC.TIF"},
    {"typed_folder", {"Sub/", "Sub/Pic.tim", "Sub/pic.tim"}, "Sub/pic.tim", "Sub/pic.tim", "SUB/PIC.TIM", "PIC.TIF"},
    {"every_part_kept", {"A.c", "a.c", "a.B.c", "a.b.c"}, "a.b.c", "a.b.c", "A.B.C", "A.B.TIF"},
    {"folder_is_not_the_file", {"PIC.tim/", "pic.Tim"}, "pic", "pic.Tim", "PIC.TIM", "PIC.TIF"},
    {"file_is_not_the_folder", {"SUB", "sub/", "sub/pic.tim"}, "Sub/Pic", "sub/pic.tim", "SUB/PIC.TIM", "PIC.TIF"},
    {"dangling_link_is_not_the_file", {"@Pic.tim", "pic.Tim"}, "pic", "pic.Tim", "PIC.TIM", "PIC.TIF"},
    // The usage check looks at the first byte only.
    {"dash_inside", {"a-b.tim"}, "a-b", "a-b.tim", "A-B.TIM", "A-B.TIF"},
    {"question_mark_inside", {"x?y.tim"}, "x?y", "x?y.tim", "X?Y.TIM", "X?Y.TIF"},
};

void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, ConvertsTheFileMeant)
{
    const LookupCase& c = GetParam();
    ScratchDir dir;
    std::uint16_t width = 2;
    Bytes wanted;
    for (const std::string& f : c.files) {
        if (f.back() == '/') {
            fs::create_directory(dir.file(f));
        } else if (f[0] == '@') {
            fs::create_symlink("nowhere", dir.file(f.substr(1)));
        } else {
            // Each file a different image, so the output tells which was read.
            const Bytes tim = tim_bytes(tim_pattern(2, width++, 1));
            ASSERT_TRUE(write_file(dir.file(f), tim));
            if (f == c.input)
                wanted = expected_tiff_of_file(tim);
        }
    }
    ASSERT_FALSE(wanted.empty());
    const RunResult r = run_timtotiff(dir, {c.argument});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file(c.out_name)), wanted);
    // The messages quote the built name, not the one found.
    EXPECT_NE(r.out.find(line_converting(c.in_name, c.out_name)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, Lookup, ::testing::ValuesIn(lookup_cases),
                         [](const auto& info) { return info.param.name; });

TEST(Lookup, AnExactNameThatCannotBeOpenedIsNotPassedOver)
{
    // PIC.TIM is there but cannot be read; pic.tim must not be taken instead.
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("pic.tim"), tim_bytes(tim_pattern(2, 2, 2))));
    fs::create_symlink("nowhere", dir.file("PIC.TIM"));
    RunResult r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_cannot_open("PIC.TIM"));
    ASSERT_TRUE(fs::remove(dir.file("PIC.TIM")));
    fs::create_directory(dir.file("PIC.TIM"));
    r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_cannot_open("PIC.TIM"));
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIM", "pic.tim"}));
}

}  // namespace
