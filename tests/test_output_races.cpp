// Others acting on the output while a run writes it: names planted or
// swapped at the output's name, many runs at once on one output, temporary
// names already taken, and another user trying to open the new file.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "posix_support.h"

namespace {

// Another program turns PIC.TIF into a link to the input after the program
// has looked at it, while it opens it (held there by strace).
TEST(OutputRace, AnOutputThatBecomesTheInputMeanwhileIsNotWritten)
{
    SKIP_UNLESS_TRACEABLE();
    for (const RunOptions& options : every_user()) {
        ScratchDir dir;
        const Bytes tim = tim_bytes(tim_pattern(2, 64, 64));
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim));
        ASSERT_TRUE(write_file(dir.file("other.tif"), old_bytes));
        fs::create_symlink("other.tif", dir.file("PIC.TIF"));
        if (options.uid >= 0)
            give_to_user(dir.path());
        Process run(strace_exe,
                    traced({"-P", "PIC.TIF", "-e", "trace=open,openat", "-e", "inject=open,openat:delay_enter=2000000"},
                           {"pic"}),
                    dir.path(), options);
        ASSERT_TRUE(run.wait_for_output(line_converting("PIC.TIM", "PIC.TIF")));
        ASSERT_TRUE(eventually([&] { return opens_a_file(syscall_of(run.pid())); }));
        // In one step, as another program would.
        fs::create_symlink("PIC.TIM", dir.file("swap"));
        fs::rename(dir.file("swap"), dir.file("PIC.TIF"));
        const RunResult r = run.wait();
        EXPECT_EQ(r.status, 2) << options.uid;
        EXPECT_EQ(r.out, failed_run_text("PIC.TIM", 15, 2, 64, 64));
        EXPECT_EQ(read_file(dir.file("PIC.TIM")), tim) << options.uid;
        EXPECT_EQ(read_file(dir.file("other.tif")), old_bytes);
        EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM", "other.tif"}));
    }
}

// Who runs (and plants) a row: whoever runs the tests, or a user who is not root.
enum class RunAs { tester, user };

// Something planted at PIC.TIF after the run found nothing there, while its
// complete file waits to be linked (held there by strace): the run does
// what its output table does with that, as if it had stood there at first.
TEST(OutputRace, ANamePlantedBeforeTheLinkIsJudgedAsAtFirst)
{
    SKIP_UNLESS_TRACEABLE();
    const TimImage image = tim_pattern(2, 64, 64);
    struct Plant {
        const char* name;
        std::function<void(const ScratchDir&)> plant;
        int status;
        std::function<void(const ScratchDir&, const Bytes&)> check;
        RunAs run_as = RunAs::tester;
    };
    const Plant plants[] = {
        // Written through, as "wb" would, the link kept.
        {"symlink", [](const ScratchDir& d) {
             ASSERT_TRUE(write_file(d.file("other.tif"), old_bytes));
             fs::create_symlink("other.tif", d.file("PIC.TIF"));
         },
         0,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_TRUE(fs::is_symlink(d.file("PIC.TIF")));
             EXPECT_EQ(read_file(d.file("other.tif")), tiff);
         }},
        {"symlink_to_input", [](const ScratchDir& d) { fs::create_symlink("PIC.TIM", d.file("PIC.TIF")); }, 2,
         [&](const ScratchDir& d, const Bytes&) {
             EXPECT_TRUE(fs::is_symlink(d.file("PIC.TIF")));
             EXPECT_EQ(read_file(d.file("PIC.TIM")), tim_bytes(image));
         }},
        {"folder", [](const ScratchDir& d) { fs::create_directory(d.file("PIC.TIF")); }, 2,
         [](const ScratchDir& d, const Bytes&) { EXPECT_TRUE(fs::is_directory(d.file("PIC.TIF"))); }},
        // A plain file of the user's is replaced, keeping its bits.
        {"plain_file", [](const ScratchDir& d) {
             ASSERT_TRUE(write_file(d.file("PIC.TIF"), old_bytes));
             chmod(d.file("PIC.TIF").c_str(), 0604);
         },
         0,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(d.file("PIC.TIF")), tiff);
             EXPECT_EQ(mode_of(d.file("PIC.TIF")), 0604u);
         }},
        // What a write takes away is taken from the new file, though it was
        // written before the file it replaces was there: set-user-ID (for
        // anyone but root) and file capabilities (for anyone).
        {"setuid_file_as_user", [](const ScratchDir& d) {
             ASSERT_TRUE(write_file(d.file("PIC.TIF"), old_bytes));
             chmod(d.file("PIC.TIF").c_str(), 04755);
             give_to_user(d.path());
         },
         0,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(d.file("PIC.TIF")), tiff);
             EXPECT_EQ(mode_of(d.file("PIC.TIF")), 0755u);
         },
         RunAs::user},
        {"capabilities", [](const ScratchDir& d) {
             ASSERT_TRUE(write_file(d.file("PIC.TIF"), old_bytes));
             chmod(d.file("PIC.TIF").c_str(), 0755);
             if (root() && have("/usr/sbin/setcap")) {
                 ASSERT_EQ(run_program("/usr/sbin/setcap", {"setcap", "cap_net_raw+ep", d.file("PIC.TIF")}, ".").status,
                           0);
             }
         },
         0,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(d.file("PIC.TIF")), tiff);
             EXPECT_EQ(state_of(d.file("PIC.TIF")).attributes.count("security.capability"), 0u);
             EXPECT_EQ(mode_of(d.file("PIC.TIF")), 0755u);
         }},
    };
    for (const Plant& p : plants) {
        if (p.run_as == RunAs::user && !root())
            continue;  // the test's own user is the user then: the rows as root cover it
        ScratchDir dir;
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
        const RunOptions options = p.run_as == RunAs::user ? as_user() : RunOptions{};
        if (p.run_as == RunAs::user)
            give_to_user(dir.path());
        Process run(strace_exe, traced({"-e", "trace=linkat", "-e", "inject=linkat:delay_enter=1500000:when=1"}, {"pic"}),
                    dir.path(), options);
        ASSERT_TRUE(eventually([&] { return syscall_of(run.pid()) == SYS_linkat; })) << p.name;
        p.plant(dir);
        const RunResult r = run.wait();
        EXPECT_EQ(r.status, p.status) << p.name;
        EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, 64, 64) + line_converting("PIC.TIM", "PIC.TIF") +
                             (p.status ? line_cannot_create("PIC.TIF") : line_done()))
            << p.name;
        p.check(dir, expected_tiff(image));
        for (const std::string& name : dir.entries())
            EXPECT_TRUE(name == "PIC.TIM" || name == "PIC.TIF" || name == "other.tif") << p.name << ": " << name;
    }
}

// The earlier output changed while the run writes (its bits, an attribute):
// the new file is given it as it is when it takes its place, as "wb"
// into it then would leave it.
TEST(OutputRace, AChangeToTheEarlierOutputMeanwhileIsCarried)
{
    if (!have("/usr/bin/setfattr"))
        GTEST_SKIP() << "needs setfattr";
    ScratchDir dir;
    write_slow_tim(dir.file("PIC.TIM"), static_cast<off_t>(512) << 20);
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    chmod(dir.file("PIC.TIF").c_str(), 0644);
    Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path());
    ASSERT_TRUE(eventually([&] { return writes_unnamed(run.pid(), dir.path()); }));
    chmod(dir.file("PIC.TIF").c_str(), 0600);
    ASSERT_EQ(tool({"/usr/bin/setfattr", "-n", "user.tag", "-v", "secret", dir.file("PIC.TIF")}), "");
    const RunResult r = run.wait();
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(read_file(dir.file("PIC.TIF")), old_bytes);
    EXPECT_EQ(mode_of(dir.file("PIC.TIF")), 0600u);
    EXPECT_EQ(state_of(dir.file("PIC.TIF")).attributes.count("user.tag"), 1u);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

// Where the temporary file has a name from the start (made so by strace),
// a link put at the output's name while the run writes is written through,
// not renamed over.
TEST(OutputRace, ALinkPutAtTheNameIsWrittenThroughByANamedTemporaryFileToo)
{
    SKIP_UNLESS_TRACEABLE();
    for (bool earlier : {false, true}) {
        ScratchDir dir;
        write_slow_tim(dir.file("PIC.TIM"), static_cast<off_t>(64) << 20);
        if (earlier) {
            ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
        }
        ASSERT_TRUE(write_file(dir.file("target.tif"), old_bytes));
        Process run(strace_exe,
                    traced({"-P", ".", "-e", "trace=open,openat", "-e", "inject=open,openat:error=EOPNOTSUPP:when=1"}, {"pic"}),
                    dir.path());
        ASSERT_TRUE(eventually([&] { return !temporary_in(dir.path()).empty(); })) << earlier;
        fs::remove(dir.file("PIC.TIF"));
        fs::create_symlink("target.tif", dir.file("PIC.TIF"));
        const RunResult r = run.wait();
        EXPECT_EQ(r.status, 0) << earlier;
        EXPECT_TRUE(fs::is_symlink(dir.file("PIC.TIF"))) << earlier;
        EXPECT_NE(read_file(dir.file("target.tif")), old_bytes) << earlier;
        EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM", "target.tif"})) << earlier;
    }
}

// With fs.protected_regular, the system keeps even root from opening for
// writing another user's file in a sticky folder: "wb" fails there, and
// the run leaves that file as it is.
TEST(OutputRace, AnotherUsersFileInAStickyFolderIsLeftAsWbLeavesIt)
{
    if (!root())
        GTEST_SKIP() << "only root can set fs.protected_regular";
    const char* const setting = "/proc/sys/fs/protected_regular";
    std::string was;
    {
        std::ifstream f(setting);
        if (!(f >> was))
            GTEST_SKIP() << "no fs.protected_regular here";
    }
    struct Restore {
        const char* setting;
        std::string was;
        ~Restore() { std::ofstream(setting) << was; }
    } restore{setting, was};
    {
        std::ofstream f(setting);
        f << "1";
    }
    ScratchDir dir;
    chmod(dir.path().c_str(), 01777);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(table_image)));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    chmod(dir.file("PIC.TIF").c_str(), 0666);
    ASSERT_EQ(chown(dir.file("PIC.TIF").c_str(), nobody, nobody), 0);
    EXPECT_FALSE(write_as_wb_would(dir.file("PIC.TIF"), {'x'}, RunOptions{}));
    const RunResult r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), old_bytes);
    EXPECT_EQ(stat_of(dir.file("PIC.TIF")).st_uid, static_cast<uid_t>(nobody));
}

// Another user who keeps trying to open every file in a folder but the
// input, from a child process, until stopped: what they opened.
class Snooper {
public:
    explicit Snooper(const std::string& folder)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            if (setgid(nobody) != 0 || setuid(nobody) != 0)
                _exit(126);
            // Each line once: a full pipe would stop the snooping.
            std::set<std::string> told;
            for (;;) {
                DIR* d = opendir(folder.c_str());
                for (const dirent* e; d && (e = readdir(d));) {
                    const std::string name = e->d_name;
                    if (name == "." || name == ".." || name == "PIC.TIM")
                        continue;
                    const int fd = open((folder + "/" + name).c_str(), O_RDONLY | O_NONBLOCK);
                    const std::string line = (fd >= 0 ? "opened " : "seen ") + name + "\n";
                    if (told.insert(line).second)
                        (void)!write(fds[1], line.data(), line.size());
                    if (fd >= 0)
                        close(fd);
                }
                if (d)
                    closedir(d);
            }
        }
        close(fds[1]);
        out_ = fds[0];
    }
    // Stops the snooper; each name it saw or opened, once, after "seen "
    // or "opened ".
    std::set<std::string> stop()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        close(out_);
        std::set<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            lines.insert(line);
        return lines;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// An earlier output only its owner may read, replaced while another user
// keeps trying to open what is in the folder, every call of the run on the
// new file slowed by strace: that user opens nothing, the new file having
// the old one's bits before it has a name, and a named temporary file
// being the owner's alone from its creation. With the file system's file
// with no name, through a named one forced on the same file system, and
// through a FUSE file system that makes only named ones.
TEST(OutputPrivacy, NoOtherUserCanOpenTheNewOutputWhileItReplacesAPrivateOne)
{
    SKIP_UNLESS_TRACEABLE();
    if (!root())
        GTEST_SKIP() << "another user to try it takes root";
    for (NewFileWay way : new_file_ways()) {
        ScratchDir dir;
        chmod(dir.path().c_str(), 0755);
        fs::create_directory(dir.file(run_folder));
        chmod(dir.file(run_folder).c_str(), 0755);
        std::unique_ptr<NamedOnlyFolder> fuse;
        if (way == named_fuse) {
            fuse = std::make_unique<NamedOnlyFolder>(dir.file(run_folder), NamedOnly::shared);
            ASSERT_TRUE(fuse->mounted());
        }
        const std::string folder = dir.file(run_folder);
        const TimImage image = tim_pattern(2, 64, 64);
        ASSERT_TRUE(write_file(folder + "/PIC.TIM", tim_bytes(image)));
        ASSERT_TRUE(write_file(folder + "/PIC.TIF", old_bytes));
        chmod((folder + "/PIC.TIF").c_str(), 0600);
        const std::string slow = "inject=fchown,fchmod,fsetxattr,flistxattr,fremovexattr,ioctl,write,linkat,rename:"
                                 "delay_exit=100000";
        std::vector<std::string> options{"-e", slow};
        if (way == named_forced)
            options.insert(options.end(), force_named_file.begin(), force_named_file.end());
        Snooper snooper(folder);
        const RunResult r = run_program(strace_exe, traced(options, {"pic"}), folder);
        const std::set<std::string> found = snooper.stop();
        EXPECT_EQ(r.status, 0) << way;
        for (const std::string& f : found)
            EXPECT_NE(f.rfind("opened ", 0), 0u) << way << ": " << f;
        // The named temporary file stood there to be tried (the one with no
        // name only once linked, just before the rename).
        if (way != unnamed) {
            EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                    [](const std::string& f) {
                                        return f.rfind("seen ", 0) == 0 && is_temporary_name(f.substr(5));
                                    }),
                      1) << way;
        }
        EXPECT_EQ(read_file(folder + "/PIC.TIF"), expected_tiff(image)) << way;
        EXPECT_EQ(mode_of(folder + "/PIC.TIF"), 0600u) << way;
        EXPECT_EQ(entries_of(folder), (Names{"PIC.TIF", "PIC.TIM"})) << way;
    }
}

// Where the runs at once write their one output.
enum class RaceFolder {
    disk,        // the test's own folder (a file with no name, linked)
    tmpfs,       // a tmpfs
    named_only,  // a FUSE folder that makes only named files
};

// Whether PIC.TIF has a second name, so that every run writes it in place.
enum class SecondName { none, hard_link };

struct ManyRunsCase {
    const char* what;
    RaceFolder folder;
    SecondName second_name;
};

void PrintTo(const ManyRunsCase& c, std::ostream* os)
{
    *os << c.what;
}

const ManyRunsCase many_runs_cases[] = {
    {"on_disk", RaceFolder::disk, SecondName::none},
    {"on_tmpfs", RaceFolder::tmpfs, SecondName::none},
    {"named_only", RaceFolder::named_only, SecondName::none},
    {"in_place_through_a_hard_link", RaceFolder::disk, SecondName::hard_link},
    {"in_place_on_tmpfs", RaceFolder::tmpfs, SecondName::hard_link},
};

class ManyRunsAtOnce : public ::testing::TestWithParam<ManyRunsCase> {};

// 50 runs at once on one output, alternating two inputs of different
// sizes, round after round: every run converts, and the output is always
// one of the two TIFFs whole, never the start of one and the end of the
// other, nor anything left beside it.
TEST_P(ManyRunsAtOnce, LeaveOneWholeTiff)
{
    const ManyRunsCase& c = GetParam();
    if (c.folder == RaceFolder::named_only) {
        if (const char* why = cannot_mount_named_only())
            GTEST_SKIP() << why;
    }
    if (c.folder == RaceFolder::tmpfs && !root() && access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no tmpfs to write on";
    Undo undo;
    std::unique_ptr<ScratchDir> top_holder;
    if (c.folder == RaceFolder::tmpfs && !root())
        top_holder = std::make_unique<ScratchDir>("/dev/shm");
    else
        top_holder = std::make_unique<ScratchDir>();
    const ScratchDir& top = *top_holder;
    const std::string out = top.file("out");
    fs::create_directory(out);
    if (c.folder == RaceFolder::tmpfs && root())
        mount_tmpfs(out, "64m");
    std::unique_ptr<NamedOnlyFolder> named;
    if (c.folder == RaceFolder::named_only) {
        named = std::make_unique<NamedOnlyFolder>(out);
        ASSERT_TRUE(named->mounted());
    }
    const TimImage a = tim_pattern(2, 256, 256);  // a TIFF of 128 KiB
    const TimImage b = tim_pattern(1, 96, 300);   // one of 56 KiB
    fs::create_directory(top.file("a"));
    fs::create_directory(top.file("b"));
    ASSERT_TRUE(write_file(top.file("a/PIC.TIM"), tim_bytes(a)));
    ASSERT_TRUE(write_file(top.file("b/PIC.TIM"), tim_bytes(b)));
    const Bytes tiff_a = expected_tiff(a);
    const Bytes tiff_b = expected_tiff(b);
    ASSERT_TRUE(write_file(out + "/PIC.TIF", old_bytes));
    Names want{"PIC.TIF"};
    if (c.second_name == SecondName::hard_link) {
        ASSERT_EQ(link((out + "/PIC.TIF").c_str(), (out + "/KEPT.TIF").c_str()), 0);
        want = {"KEPT.TIF", "PIC.TIF"};
    }
    constexpr int runs = 50;
    for (int round = 0; round < 4; ++round) {
        std::vector<std::unique_ptr<Process>> started;
        for (int i = 0; i < runs; ++i)
            started.push_back(std::make_unique<Process>(timtotiff_exe(),
                                                        timtotiff_argv({i % 2 ? "../b/pic" : "../a/pic"}), out));
        int converted = 0;
        for (auto& p : started) {
            const RunResult r = p->wait();
            EXPECT_EQ(r.status, 0) << "round " << round << ": " << r.out << r.err;
            converted += r.status == 0;
        }
        EXPECT_EQ(converted, runs) << "round " << round;
        const Bytes left = read_file(out + "/PIC.TIF");
        EXPECT_TRUE(left == tiff_a || left == tiff_b) << "round " << round << ": " << left.size() << " bytes";
        EXPECT_EQ(entries_of(out), want) << "round " << round;
        if (c.second_name == SecondName::hard_link) {
            EXPECT_EQ(stat_of(out + "/PIC.TIF").st_nlink, 2u) << "round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ManyRunsAtOnce, ::testing::ValuesIn(many_runs_cases),
                         [](const auto& info) { return std::string(info.param.what); });

// Another user fills a shared folder (sticky, as /tmp) with every name a
// temporary file once had, and one of today's form, as files and links of
// their own: the owner's replacement still goes through a new file, and
// nothing planted is touched. Through the file with no name, a named one
// forced on the same file system, and a FUSE folder of named files.
TEST(OutputRace, NamesPlantedByAnotherUserCannotStopAReplacement)
{
    if (!root())
        GTEST_SKIP() << "another user to plant the names takes root";
    for (NewFileWay way : new_file_ways()) {
        ScratchDir dir;
        chmod(dir.path().c_str(), 0755);
        const std::string folder = dir.file(run_folder);
        fs::create_directory(folder);
        std::unique_ptr<NamedOnlyFolder> fuse;
        if (way == named_fuse) {
            fuse = std::make_unique<NamedOnlyFolder>(folder, NamedOnly::shared);
            ASSERT_TRUE(fuse->mounted());
        }
        chmod(folder.c_str(), 01777);
        const TimImage image = tim_pattern(2, 32, 32);
        ASSERT_TRUE(write_file(folder + "/PIC.TIM", tim_bytes(image)));
        ASSERT_TRUE(write_file(folder + "/PIC.TIF", old_bytes));
        Names planted{"PIC.TIF.part", "PIC.TIF.part0000000000"};
        for (int n = 1; n < 1000; ++n)
            planted.push_back("PIC.TIF.part" + std::to_string(n));
        for (std::size_t i = 0; i < planted.size(); ++i) {
            const std::string path = folder + "/" + planted[i];
            // The FUSE folder holds no links.
            if (i % 2 && way != named_fuse)
                fs::create_symlink("PIC.TIF", path);
            else
                ASSERT_TRUE(write_file(path, {'x'}));
            ASSERT_EQ(lchown(path.c_str(), nobody, nobody), 0) << path;
        }
        const RunResult r = way == named_forced
                                ? run_program(strace_exe, traced(force_named_file, {"pic"}), folder)
                                : run_program(timtotiff_exe(), timtotiff_argv({"pic"}), folder);
        EXPECT_EQ(r.status, 0) << way;
        EXPECT_EQ(read_file(folder + "/PIC.TIF"), expected_tiff(image)) << way;
        EXPECT_FALSE(fs::is_symlink(folder + "/PIC.TIF")) << way;
        Names want = planted;
        want.push_back("PIC.TIF");
        want.push_back("PIC.TIM");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(entries_of(folder), want) << way;
        for (std::size_t i = 0; i < planted.size(); i += 2)
            ASSERT_EQ(read_file(folder + "/" + planted[i]), Bytes{'x'}) << way << " " << planted[i];
        for (std::size_t i = 1; i < planted.size() && way != named_fuse; i += 2)
            ASSERT_TRUE(fs::is_symlink(folder + "/" + planted[i])) << way << " " << planted[i];
    }
}

// Whether a leftover of an earlier run stands at the name every draw gives.
enum class Leftover { none, at_the_zero_name };

struct ClashCase {
    const char* what;
    std::vector<std::string> strace_options;
    int status;
    Leftover leftover = Leftover::none;
};

void PrintTo(const ClashCase& c, std::ostream* os)
{
    *os << c.what;
}

// The name drawn for the link before the rename taken (strace answers
// EEXIST): the run draws another; with every one taken it gives up,
// leaving the earlier output, rather than write over it where it stands.
// With the system's random bytes all zero (made so by strace) every draw
// gives the same name, where a leftover stands: it is never taken for the
// new file, nor touched. "@draw" is the program's first getrandom call:
// a C library may make one of its own first (glibc's, of 4 or 8 bytes, which
// the name's 10 would overrun).
const ClashCase clash_cases[] = {
    {"first_drawn_name_taken", {"-e", "trace=linkat", "-e", "inject=linkat:error=EEXIST:when=1"}, 0},
    {"three_drawn_names_taken", {"-e", "trace=linkat", "-e", "inject=linkat:error=EEXIST:when=1..3"}, 0},
    {"every_drawn_name_taken", {"-e", "trace=linkat", "-e", "inject=linkat:error=EEXIST"}, 2},
    {"leftover_at_the_only_name_drawn",
     {"-e", "trace=getrandom", "-e", "inject=getrandom:poke_exit=@arg1=00000000000000000000:when=@draw+"}, 2,
     Leftover::at_the_zero_name},
};

class TemporaryNameClash : public ::testing::TestWithParam<ClashCase> {};

TEST_P(TemporaryNameClash, DrawsAgainOrGivesUpWithTheEarlierOutputWhole)
{
    const ClashCase& c = GetParam();
    SKIP_UNLESS_TRACEABLE();
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 32, 32);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    const Bytes leftover{'l', 'e', 'f', 't'};
    const bool planted = c.leftover == Leftover::at_the_zero_name;
    std::vector<std::string> options = c.strace_options;
    if (planted) {
        ASSERT_TRUE(write_file(dir.file("PIC.TIF.part0000000000"), leftover));
        // A first run, on a name nobody took, shows which call draws it.
        ScratchDir logs;
        ASSERT_EQ(
            run_program(strace_exe, traced({"-o", logs.file("calls"), "-e", "trace=getrandom"}, {"pic"}), dir.path())
                .status,
            0);
        ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
        long draw = 0;
        long n = 0;
        for (const std::string& line : calls_of(logs.file("calls"))) {
            if (line.find("getrandom(") == std::string::npos)
                continue;
            ++n;
            if (line.find(", 10, ") != std::string::npos) {
                draw = n;
                break;
            }
        }
        ASSERT_GT(draw, 0);
        for (std::string& o : options) {
            const std::size_t at = o.find("@draw");
            if (at != std::string::npos)
                o.replace(at, 5, std::to_string(draw));
        }
    }
    const RunResult r = run_program(strace_exe, traced(options, {"pic"}), dir.path());
    EXPECT_EQ(r.status, c.status);
    const std::string start = console_start() + line_info("PIC.TIM", 15, 2, 32, 32) + line_converting("PIC.TIM", "PIC.TIF");
    EXPECT_EQ(r.out, start + (c.status == 0 ? line_done() : line_cannot_create("PIC.TIF")));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), c.status == 0 ? expected_tiff(image) : old_bytes);
    if (planted) {
        EXPECT_EQ(read_file(dir.file("PIC.TIF.part0000000000")), leftover);
        EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIF.part0000000000", "PIC.TIM"}));
    } else {
        EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TemporaryNameClash, ::testing::ValuesIn(clash_cases),
                         [](const auto& info) { return std::string(info.param.what); });

// Another run's rename takes the earlier output away from under the run
// while it is being given to the new file (its attributes asked for by a
// name that, for that moment, leads nowhere: strace holds the call before
// and after it), and that run's own complete TIFF then stands at the name:
// the run looks again and replaces it by a rename, never writing its TIFF
// into the other run's file.
TEST(OutputRace, AnOutputTakenAwayWhileItIsGivenOverIsLookedAtAgain)
{
    SKIP_UNLESS_TRACEABLE();
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 64, 64);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    const Bytes theirs{'t', 'h', 'e', 'i', 'r', 's'};
    ASSERT_TRUE(write_file(dir.file("theirs.tif"), theirs));
    const int theirs_fd = open(dir.file("theirs.tif").c_str(), O_RDONLY);
    ASSERT_GE(theirs_fd, 0);
    Process run(strace_exe,
                traced({"-P", "PIC.TIF", "-e", "trace=llistxattr", "-e",
                        "inject=llistxattr:delay_enter=1000000:delay_exit=1000000:when=1"},
                       {"pic"}),
                dir.path());
    ASSERT_TRUE(eventually([&] { return syscall_of(run.pid()) == SYS_llistxattr; }));
    // The call is held on its way in: the name is gone when it is made,
    // and the other run's file is there by the time it is answered.
    ASSERT_EQ(unlink(dir.file("PIC.TIF").c_str()), 0);
    usleep(1500000);
    ASSERT_EQ(rename(dir.file("theirs.tif").c_str(), dir.file("PIC.TIF").c_str()), 0);
    const RunResult r = run.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
    Bytes still(16);
    const ssize_t got = pread(theirs_fd, still.data(), still.size(), 0);
    close(theirs_fd);
    ASSERT_GE(got, 0);
    still.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(still, theirs);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

// Where a new output is to take its name, something planted there since the
// last look (strace holds the link that would name it): the run judges it as
// at first. A link is written through where "wb" would write through it
// (one of the user's own), or refused as "wb" refuses it (another user's in
// a sticky folder, with protected_symlinks): never removed or replaced.
// Through the file with no name and through a named one forced on the same
// file system.
TEST(OutputRace, ALinkPlantedJustBeforeANewOutputIsNamedStays)
{
    SKIP_UNLESS_TRACEABLE();
    std::ifstream protected_file("/proc/sys/fs/protected_symlinks");
    int protected_symlinks = 0;
    protected_file >> protected_symlinks;
    for (NewFileWay way : new_file_ways())
        for (bool others_in_sticky : {false, true}) {
            // The FUSE folder holds no links.
            if (way == named_fuse)
                continue;
            if (others_in_sticky && !root())
                continue;
            ScratchDir dir;
            const std::string folder = dir.file(run_folder);
            fs::create_directory(folder);
            if (others_in_sticky) {
                chmod(dir.path().c_str(), 0755);
                chmod(folder.c_str(), 01777);
            }
            const TimImage image = tim_pattern(2, 32, 32);
            ASSERT_TRUE(write_file(folder + "/PIC.TIM", tim_bytes(image)));
            ASSERT_TRUE(write_file(folder + "/target.tif", old_bytes));
            std::vector<std::string> options{"-e", "trace=access,link,linkat", "-e",
                                             "inject=link,linkat:delay_enter=1000000"};
            if (way == named_forced)
                options.insert(options.end(), force_named_file.begin(), force_named_file.end());
            Process run(strace_exe, traced(options, {"pic"}), folder);
            ASSERT_TRUE(eventually([&] { return links_a_file(syscall_of(run.pid())); })) << way;
            fs::create_symlink("target.tif", folder + "/PIC.TIF");
            if (others_in_sticky) {
                ASSERT_EQ(lchown((folder + "/PIC.TIF").c_str(), nobody, nobody), 0);
            }
            const RunResult r = run.wait();
            const bool refused = others_in_sticky && protected_symlinks != 0;
            const std::string what = std::to_string(way) + (others_in_sticky ? " another user's" : " the user's");
            EXPECT_EQ(r.status, refused ? 2 : 0) << what;
            EXPECT_TRUE(fs::is_symlink(folder + "/PIC.TIF")) << what;
            EXPECT_EQ(fs::read_symlink(folder + "/PIC.TIF"), "target.tif") << what;
            EXPECT_EQ(read_file(folder + "/target.tif"), refused ? old_bytes : expected_tiff(image)) << what;
            EXPECT_EQ(entries_of(folder), (Names{"PIC.TIF", "PIC.TIM", "target.tif"})) << what;
        }
}

// The input renamed to the output's name while the new output waits to be
// linked there (held by strace): that is the input itself, which the run
// refuses to write, and says so.
TEST(OutputRace, AnInputRenamedToTheOutputsNameBeforeTheLinkIsRefused)
{
    SKIP_UNLESS_TRACEABLE();
    ScratchDir dir;
    const Bytes tim = tim_bytes(tim_pattern(2, 32, 32));
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim));
    Process run(strace_exe, traced({"-e", "trace=linkat", "-e", "inject=linkat:delay_enter=1000000"}, {"pic"}),
                dir.path());
    ASSERT_TRUE(eventually([&] { return links_a_file(syscall_of(run.pid())); }));
    ASSERT_EQ(rename(dir.file("PIC.TIM").c_str(), dir.file("PIC.TIF").c_str()), 0);
    const RunResult r = run.wait();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, failed_run_text("PIC.TIM", 15, 2, 32, 32));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), tim);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF"}));
}

// The earlier output changed while the run writes, and the new file then
// refused its bits (strace fails the second change of bits): written where
// it stands instead, as "wb" would have, with the bits it has now.
TEST(OutputRace, AnOutputChangedMeanwhileWhoseBitsCannotBeGivenAgainIsWrittenInPlace)
{
    SKIP_UNLESS_TRACEABLE();
    ScratchDir dir;
    write_slow_tim(dir.file("PIC.TIM"), static_cast<off_t>(512) << 20);
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    chmod(dir.file("PIC.TIF").c_str(), 0644);
    const ino_t earlier = stat_of(dir.file("PIC.TIF")).st_ino;
    Process run(strace_exe, traced({"-e", "trace=fchmod", "-e", "inject=fchmod:error=EPERM:when=2"}, {"pic"}),
                dir.path());
    ASSERT_TRUE(eventually([&] { return writes_unnamed(run.pid(), dir.path()); }));
    chmod(dir.file("PIC.TIF").c_str(), 0600);
    const RunResult r = run.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(dir.file("PIC.TIF")), old_bytes);
    EXPECT_EQ(stat_of(dir.file("PIC.TIF")).st_ino, earlier);
    EXPECT_EQ(mode_of(dir.file("PIC.TIF")), 0600u);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

// Root's write keeps the set-ID bits: an earlier output of mode 6755 whose
// change time moves while the run writes (its bits set again, the same) is
// given to the new file again, all of its bits with it.
TEST(OutputRace, ASetIdOutputChangedMeanwhileKeepsItsBitsWhenRootWritesIt)
{
    if (!root())
        GTEST_SKIP() << "only root's writes keep the set-ID bits";
    ScratchDir dir;
    write_slow_tim(dir.file("PIC.TIM"), static_cast<off_t>(512) << 20);
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    chmod(dir.file("PIC.TIF").c_str(), 06755);
    Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path());
    ASSERT_TRUE(eventually([&] { return writes_unnamed(run.pid(), dir.path()); }));
    chmod(dir.file("PIC.TIF").c_str(), 06755);
    const RunResult r = run.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(read_file(dir.file("PIC.TIF")), old_bytes);
    EXPECT_EQ(mode_of(dir.file("PIC.TIF")), 06755u);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

}  // namespace
