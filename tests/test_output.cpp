// What the program does to whatever stands at the output's name, to the
// console it is given, and to its files when it is interrupted; and which
// file it reads when several spellings of the input name exist.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

bool have(const char* program)
{
    return access(program, X_OK) == 0;
}

// Runs a tool and returns what it printed; empty when it failed.
std::string tool(const std::vector<std::string>& argv)
{
    const RunResult r = run_program(argv[0], argv, ".");
    return r.status == 0 ? r.out : std::string();
}

const Bytes old_bytes{'o', 'l', 'd', ' ', 't', 'i', 'f'};

// A user who is not root. The test's own when it is not root; otherwise
// nobody, with one secondary group, the program being started as them.
constexpr int nobody = 65534;
constexpr unsigned users_group = 100;

int user_uid()
{
    return root() ? nobody : static_cast<int>(getuid());
}

int user_gid()
{
    return root() ? nobody : static_cast<int>(getgid());
}

RunOptions as_user(RunOptions o = {})
{
    if (root()) {
        o.uid = nobody;
        o.gid = nobody;
        o.groups = {users_group};
    }
    return o;
}

// A group the user belongs to besides their own, or -1.
int secondary_group()
{
    if (root())
        return users_group;
    gid_t groups[64];
    const int n = getgroups(64, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] != getegid())
            return static_cast<int>(groups[i]);
    return -1;
}

// Hands what root made under top to the user a run is made as, keeping the
// permission bits that a change of owner clears.
void give_to_user(const std::string& top)
{
    if (!root())
        return;
    std::vector<std::string> paths{top};
    for (const auto& e : fs::recursive_directory_iterator(top))
        paths.push_back(e.path().string());
    for (const std::string& p : paths) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        EXPECT_EQ(lchown(p.c_str(), st.st_uid == 0 ? nobody : -1, st.st_gid == 0 ? nobody : -1), 0) << p;
        if (!S_ISLNK(st.st_mode))
            chmod(p.c_str(), st.st_mode & 07777);
    }
}

// Becomes the user the options name, in a child process.
void become(const RunOptions& o)
{
    if (o.uid < 0)
        return;
    std::vector<gid_t> groups(o.groups.begin(), o.groups.end());
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(static_cast<gid_t>(o.gid)) != 0 ||
        setuid(static_cast<uid_t>(o.uid)) != 0)
        _exit(126);
}

// What writing bytes through fopen(path, "wb") does, as the user the options
// name: the program's output must be left just so. False when "wb" cannot
// open it.
bool write_as_wb_would(const std::string& path, const Bytes& bytes, const RunOptions& o)
{
    const pid_t pid = fork();
    if (pid == 0) {
        become(o);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            _exit(1);
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        _exit(std::fclose(f) == 0 && written ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// All that can be seen of a file from outside, links followed: what "wb"
// keeps of it, and what it holds.
struct FileState {
    mode_t mode = 0;  // type and permission bits
    uid_t uid = 0;
    gid_t gid = 0;
    nlink_t links = 0;
    std::map<std::string, std::string> attributes;  // extended attributes, the ACL among them
    Bytes bytes;
    bool operator==(const FileState& o) const
    {
        return mode == o.mode && uid == o.uid && gid == o.gid && links == o.links && attributes == o.attributes &&
               bytes == o.bytes;
    }
};

void PrintTo(const FileState& s, std::ostream* os)
{
    *os << "mode " << std::oct << s.mode << std::dec << " owner " << s.uid << ":" << s.gid << " links " << s.links
        << " " << s.bytes.size() << " bytes, attributes";
    for (const auto& a : s.attributes)
        *os << " " << a.first << "(" << a.second.size() << " bytes)";
}

FileState state_of(const std::string& path)
{
    FileState s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return s;
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.links = st.st_nlink;
    char names[65536];
    const ssize_t n = listxattr(path.c_str(), names, sizeof names);
    for (const char* a = names; n > 0 && a < names + n; a += std::strlen(a) + 1) {
        char value[65536];
        const ssize_t v = getxattr(path.c_str(), a, value, sizeof value);
        s.attributes[a] = v >= 0 ? std::string(value, static_cast<std::size_t>(v)) : "(unreadable)";
    }
    if (S_ISREG(st.st_mode))
        s.bytes = read_any(path);
    return s;
}

// Mounts made by a row, undone when it ends.
std::vector<std::string> mounted;

void bind_mount(const std::string& from, const std::string& onto)
{
    ASSERT_EQ(run_program("/bin/mount", {"mount", "--bind", from, onto}, ".").status, 0) << onto;
    mounted.push_back(onto);
}

void mount_tmpfs(const std::string& onto, const std::string& size)
{
    ASSERT_EQ(run_program("/bin/mount", {"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", onto}, ".").status, 0)
        << onto;
    mounted.push_back(onto);
}

struct Unmount {
    ~Unmount()
    {
        while (!mounted.empty()) {
            run_program("/bin/umount", {"umount", mounted.back()}, ".");
            mounted.pop_back();
        }
    }
};

void set_acl(const std::string& path, const std::string& spec, bool default_acl = false)
{
    std::vector<std::string> argv{"/usr/bin/setfacl"};
    if (default_acl)
        argv.push_back("-d");
    argv.insert(argv.end(), {"-m", spec, path});
    ASSERT_EQ(run_program(argv[0], argv, ".").status, 0) << spec;
}

std::string acl_of(const std::string& path)
{
    return tool({"/usr/bin/getfacl", "-n", "--omit-header", path});
}

// Who runs the program in a row.
enum class Who {
    anyone,  // whoever runs the tests
    user,    // a user who is not root
    root,
};

// One row: what is put at PIC.TIF (the run's folder is `folder` inside the
// scratch directory), and what must hold afterwards.
struct TargetCase {
    std::string name;
    Who who;
    bool root_setup;          // only root can make it (someone else's file, a mount)
    std::vector<const char*> tools;  // programs the set-up needs
    std::function<void(const ScratchDir&)> setup;
    bool converts;
    // Afterwards PIC.TIF is just as "wb" leaves it, written as the same user
    // from the same set-up (all rows but those where "wb" would harm the input).
    bool like_wb;
    std::function<void(const ScratchDir&, const Bytes& tiff)> check;
};

const char* const run_folder = "run";

std::string at(const ScratchDir& d, const std::string& name)
{
    return d.file(std::string(run_folder) + "/" + name);
}

// The image of the table's rows.
const TimImage table_image = tim_pattern(2, 8, 4);

void plain_old_output(const ScratchDir& d, mode_t bits)
{
    write_file(at(d, "PIC.TIF"), old_bytes);
    chmod(at(d, "PIC.TIF").c_str(), bits);
}

// Bits that the row's check expects, whatever the test's umask.
std::function<void(const ScratchDir&, const Bytes&)> expect_bits(mode_t bits)
{
    return [bits](const ScratchDir& d, const Bytes& tiff) {
        EXPECT_EQ(read_any(at(d, "PIC.TIF")), tiff);
        EXPECT_EQ(mode_of(at(d, "PIC.TIF")), bits);
    };
}

std::vector<TargetCase> target_cases()
{
    return {
        {"nothing", Who::anyone, false, {}, [](const ScratchDir&) {}, true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0666 & ~current_umask());
         }},
        {"private_file", Who::anyone, false, {}, [](const ScratchDir& d) { plain_old_output(d, 0600); }, true, true,
         expect_bits(0600)},
        {"group_writable_file", Who::anyone, false, {}, [](const ScratchDir& d) { plain_old_output(d, 0664); }, true,
         true, expect_bits(0664)},
        {"read_only_file", Who::user, false, {}, [](const ScratchDir& d) { plain_old_output(d, 0444); }, false, true,
         [](const ScratchDir& d, const Bytes&) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), old_bytes);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0444u);
         }},
        // Root may write a read-only file, and "wb" would.
        {"read_only_file_as_root", Who::root, false, {}, [](const ScratchDir& d) { plain_old_output(d, 0444); }, true,
         true, expect_bits(0444)},
        {"directory", Who::anyone, false, {}, [](const ScratchDir& d) { fs::create_directory(at(d, "PIC.TIF")); },
         false, true, [](const ScratchDir& d, const Bytes&) { EXPECT_TRUE(fs::is_directory(at(d, "PIC.TIF"))); }},
        {"symlink", Who::anyone, false, {},
         [](const ScratchDir& d) {
             write_file(d.file("target.tif"), old_bytes);
             fs::create_symlink("../target.tif", at(d, "PIC.TIF"));
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_TRUE(fs::is_symlink(at(d, "PIC.TIF")));
             EXPECT_EQ(read_file(d.file("target.tif")), tiff);
         }},
        {"dangling_symlink", Who::anyone, false, {},
         [](const ScratchDir& d) { fs::create_symlink("../made.tif", at(d, "PIC.TIF")); }, true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_TRUE(fs::is_symlink(at(d, "PIC.TIF")));
             EXPECT_EQ(read_file(d.file("made.tif")), tiff);
         }},
        {"hard_link", Who::anyone, false, {},
         [](const ScratchDir& d) {
             write_file(d.file("other.tif"), old_bytes);
             fs::create_hard_link(d.file("other.tif"), at(d, "PIC.TIF"));
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(read_file(d.file("other.tif")), tiff);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_nlink, 2u);
         }},
        // The input itself, reached through a link: "wb" would destroy it.
        {"symlink_to_input", Who::anyone, false, {},
         [](const ScratchDir& d) { fs::create_symlink("../PIC.TIM", at(d, "PIC.TIF")); }, false, false,
         [](const ScratchDir& d, const Bytes&) {
             EXPECT_TRUE(fs::is_symlink(at(d, "PIC.TIF")));
             EXPECT_EQ(read_file(d.file("PIC.TIM")), tim_bytes(table_image));
         }},
        {"hard_link_to_input", Who::anyone, false, {},
         [](const ScratchDir& d) { fs::create_hard_link(d.file("PIC.TIM"), at(d, "PIC.TIF")); }, false, false,
         [](const ScratchDir& d, const Bytes&) {
             EXPECT_EQ(read_file(d.file("PIC.TIM")), tim_bytes(table_image));
         }},
        {"write_only_file", Who::anyone, false, {}, [](const ScratchDir& d) { plain_old_output(d, 0200); }, true, true,
         expect_bits(0200)},
        // No temporary file can be made beside it: written in place.
        {"file_in_read_only_folder", Who::user, false, {},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             chmod(at(d, "").c_str(), 0555);
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             chmod(at(d, "").c_str(), 0755);
         }},
        // As root, another user's file keeps its owner.
        {"other_users_file", Who::root, false, {},
         [](const ScratchDir& d) {
             plain_old_output(d, 0640);
             EXPECT_EQ(chown(at(d, "PIC.TIF").c_str(), 65534, 65534), 0);
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_uid, 65534u);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_gid, 65534u);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0640u);
         }},
        // Someone else's file that the user may write: still theirs.
        {"writable_file_of_another_user", Who::user, true, {},
         [](const ScratchDir& d) {
             plain_old_output(d, 0666);
             EXPECT_EQ(chown(at(d, "PIC.TIF").c_str(), 1, user_gid()), 0);
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_uid, 1u);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0666u);
         }},
        // A named user's entry: the entry and the mask stay as they were.
        {"acl_entry", Who::anyone, false, {"/usr/bin/setfacl"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0640);
             set_acl(at(d, "PIC.TIF"), "u:1:rw");
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(acl_of(at(d, "PIC.TIF")),
                       "user::rw-\nuser:1:rw-\ngroup::r--\nmask::rw-\nother::---\n\n");
         }},
        // The folder gives new files an ACL; the old file has none.
        {"default_acl_folder", Who::anyone, false, {"/usr/bin/setfacl"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             set_acl(at(d, ""), "u:1:rwx", true);
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(acl_of(at(d, "PIC.TIF")), "user::rw-\ngroup::r--\nother::r--\n\n");
         }},
        {"default_acl_folder_new_file", Who::anyone, false, {"/usr/bin/setfacl"},
         [](const ScratchDir& d) { set_acl(at(d, ""), "u:1:rwx", true); }, true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_NE(acl_of(at(d, "PIC.TIF")).find("user:1:rwx"), std::string::npos);
         }},
        {"user_attribute", Who::anyone, false, {"/usr/bin/setfattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             ASSERT_EQ(tool({"/usr/bin/setfattr", "-n", "user.note", "-v", "kept", at(d, "PIC.TIF")}), "");
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(tool({"/usr/bin/getfattr", "--absolute-names", "-n", "user.note", at(d, "PIC.TIF")}),
                       "# file: " + at(d, "PIC.TIF") + "\nuser.note=\"kept\"\n\n");
         }},
        // An attribute only root may give: the user's new file could not
        // carry it, so the file is written in place.
        {"security_attribute", Who::user, true, {"/usr/bin/setfattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             ASSERT_EQ(tool({"/usr/bin/setfattr", "-n", "security.timtotiff", "-v", "kept", at(d, "PIC.TIF")}), "");
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(state_of(at(d, "PIC.TIF")).attributes.at("security.timtotiff"), "kept");
         }},
        // A write drops a file's capabilities, even root's.
        {"capabilities_as_root", Who::root, false, {"/usr/sbin/setcap"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0755);
             ASSERT_EQ(run_program("/usr/sbin/setcap", {"setcap", "cap_net_raw+ep", at(d, "PIC.TIF")}, ".").status, 0);
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(state_of(at(d, "PIC.TIF")).attributes.count("security.capability"), 0u);
         }},
        // The user's file in one of the user's other groups stays in it.
        {"secondary_group", Who::user, false, {},
         [](const ScratchDir& d) {
             plain_old_output(d, 0664);
             EXPECT_EQ(chown(at(d, "PIC.TIF").c_str(), -1, secondary_group()), 0);
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(static_cast<int>(stat_of(at(d, "PIC.TIF")).st_gid), secondary_group());
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0664u);
         }},
        // The user's file in a group the user is not in (root put it there).
        {"foreign_group", Who::user, true, {},
         [](const ScratchDir& d) {
             plain_old_output(d, 0664);
             EXPECT_EQ(chown(at(d, "PIC.TIF").c_str(), -1, 1), 0);
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_gid, 1u);
         }},
        // Set-group-ID without group execute marks mandatory locking; a
        // write keeps it. A user's write drops set-user-ID, and set-group-ID
        // with group execute; root's keeps both.
        {"setgid_without_group_execute_as_user", Who::user, false, {},
         [](const ScratchDir& d) { plain_old_output(d, 02644); }, true, true, expect_bits(02644)},
        {"setuid_as_user", Who::user, false, {}, [](const ScratchDir& d) { plain_old_output(d, 04755); }, true, true,
         expect_bits(0755)},
        {"setgid_as_user", Who::user, false, {}, [](const ScratchDir& d) { plain_old_output(d, 02755); }, true, true,
         expect_bits(0755)},
        {"setuid_as_root", Who::root, false, {}, [](const ScratchDir& d) { plain_old_output(d, 04755); }, true, true,
         expect_bits(04755)},
        {"setgid_as_root", Who::root, false, {}, [](const ScratchDir& d) { plain_old_output(d, 02755); }, true, true,
         expect_bits(02755)},
        // A file bound onto PIC.TIF: a mount point, which no rename can replace.
        {"mount_point", Who::anyone, true, {"/bin/mount"},
         [](const ScratchDir& d) {
             write_file(d.file("bound.tif"), old_bytes);
             write_file(at(d, "PIC.TIF"), {});
             bind_mount(d.file("bound.tif"), at(d, "PIC.TIF"));
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(read_file(d.file("bound.tif")), tiff);
         }},
        {"mount_point_as_user", Who::user, true, {"/bin/mount"},
         [](const ScratchDir& d) {
             write_file(d.file("bound.tif"), old_bytes);
             write_file(at(d, "PIC.TIF"), {});
             bind_mount(d.file("bound.tif"), at(d, "PIC.TIF"));
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) { EXPECT_EQ(read_file(d.file("bound.tif")), tiff); }},
    };
}

void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

// Why a row cannot run here, or null.
const char* cannot_run(const TargetCase& c)
{
    if (c.who == Who::root && !root())
        return "only root can do this";
    if (c.root_setup && !root())
        return "only root can set this up";
    for (const char* t : c.tools)
        if (!have(t))
            return "a tool the set-up needs is not installed";
    if (c.name == "secondary_group" && secondary_group() < 0)
        return "the user belongs to no secondary group";
    return nullptr;
}

class Output : public ::testing::TestWithParam<TargetCase> {};

TEST_P(Output, TreatsWhatStandsThereAsWbWould)
{
    const TargetCase& c = GetParam();
    if (const char* why = cannot_run(c))
        GTEST_SKIP() << why;
    const RunOptions options = c.who == Who::user ? as_user() : RunOptions{};
    Unmount unmount;
    // The same set-up twice: one for the program, one written by "wb".
    ScratchDir dir;
    ScratchDir wb;
    for (const ScratchDir* d : {&dir, &wb}) {
        fs::create_directory(d->file(run_folder));
        ASSERT_TRUE(write_file(d->file("PIC.TIM"), tim_bytes(table_image)));
        if (c.who == Who::user)
            give_to_user(d->path());
        c.setup(*d);
        if (c.who == Who::user)
            give_to_user(d->path());
    }
    const Names before = dir.entries();

    const RunResult r = run_program(timtotiff_exe(), timtotiff_argv({"../pic"}), dir.file(run_folder), options);
    const std::string start = console_start() + line_info("../PIC.TIM", 15, 2, 8, 4) +
                              line_converting("../PIC.TIM", "PIC.TIF");
    if (c.converts) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, start + line_done());
    } else {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, start + line_cannot_create("PIC.TIF"));
    }
    const Bytes tiff = expected_tiff(table_image);
    c.check(dir, tiff);
    if (c.like_wb) {
        EXPECT_EQ(write_as_wb_would(at(wb, "PIC.TIF"), tiff, options), c.converts) << "what \"wb\" can open";
        EXPECT_EQ(state_of(at(dir, "PIC.TIF")), state_of(at(wb, "PIC.TIF")));
    }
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
