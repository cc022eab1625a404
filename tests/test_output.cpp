// What the program does to whatever stands at the output's name, to the
// console it is given, and to its files when it is interrupted; and which
// file it reads when several spellings of the input name exist.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "cli_support.h"
#include "platform/posix/ending_signals.h"
#include "platform/posix/output_choice.h"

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
    int flags = 0;                                  // chattr's, those a user may change
    std::map<std::string, std::string> attributes;  // extended attributes, the ACL among them
    Bytes bytes;
    bool operator==(const FileState& o) const
    {
        return mode == o.mode && uid == o.uid && gid == o.gid && links == o.links && flags == o.flags &&
               attributes == o.attributes && bytes == o.bytes;
    }
};

void PrintTo(const FileState& s, std::ostream* os)
{
    *os << "mode " << std::oct << s.mode << " flags " << s.flags << std::dec << " owner " << s.uid << ":" << s.gid
        << " links " << s.links << " " << s.bytes.size() << " bytes, attributes";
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
    if (S_ISREG(st.st_mode)) {
        s.bytes = read_any(path);
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &s.flags) == 0)
            s.flags &= FS_FL_USER_MODIFIABLE;
        if (fd >= 0)
            close(fd);
    }
    return s;
}

// All of a file's flags (chattr's), or 0 when it has none to show.
int flags_of(const std::string& path)
{
    int flags = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = 0;
    if (fd >= 0)
        close(fd);
    return flags;
}

// What a set-up did that must be undone when its test ends (mounts, flags
// that keep a file from being removed), last first.
std::vector<std::vector<std::string>> undo_later;

struct Undo {
    ~Undo()
    {
        for (; !undo_later.empty(); undo_later.pop_back())
            run_program(undo_later.back()[0], undo_later.back(), ".");
    }
};

void bind_mount(const std::string& from, const std::string& onto)
{
    ASSERT_EQ(run_program("/bin/mount", {"mount", "--bind", from, onto}, ".").status, 0) << onto;
    undo_later.push_back({"/bin/umount", onto});
}

void mount_tmpfs(const std::string& onto, const std::string& size)
{
    ASSERT_EQ(run_program("/bin/mount", {"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", onto}, ".").status, 0)
        << onto;
    undo_later.push_back({"/bin/umount", onto});
}

void set_flags(const std::string& path, const std::string& flags)
{
    ASSERT_EQ(run_program("/usr/bin/chattr", {"chattr", "+" + flags, path}, ".").status, 0) << flags;
    undo_later.push_back({"/usr/bin/chattr", "-" + flags, path});
}

void set_acl(const std::string& path, const std::string& entries, bool default_acl = false)
{
    std::vector<std::string> argv{"/usr/bin/setfacl"};
    if (default_acl)
        argv.push_back("-d");
    argv.insert(argv.end(), {"-m", entries, path});
    ASSERT_EQ(run_program(argv[0], argv, ".").status, 0) << entries;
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
        // An attribute with no value is an attribute all the same.
        {"empty_user_attribute", Who::anyone, false, {"/usr/bin/setfattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             ASSERT_EQ(tool({"/usr/bin/setfattr", "-n", "user.empty", at(d, "PIC.TIF")}), "");
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(state_of(at(d, "PIC.TIF")).attributes.at("user.empty"), "");
         }},
        {"empty_security_attribute", Who::user, true, {"/usr/bin/setfattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             ASSERT_EQ(tool({"/usr/bin/setfattr", "-n", "security.timtotiff", at(d, "PIC.TIF")}), "");
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(state_of(at(d, "PIC.TIF")).attributes.at("security.timtotiff"), "");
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
        // Its own flags: no dump, no access times.
        {"file_flags", Who::anyone, false, {"/usr/bin/chattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             set_flags(at(d, "PIC.TIF"), "dA");
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(state_of(at(d, "PIC.TIF")).flags, FS_NODUMP_FL | FS_NOATIME_FL);
         }},
        // DAX, a flag no user sets and no new file gets unasked: root may
        // give it to the new file on ext4 and XFS.
        {"dax_flag_as_root", Who::root, false, {"/usr/bin/chattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             set_flags(at(d, "PIC.TIF"), "x");
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_NE(flags_of(at(d, "PIC.TIF")) & FS_DAX_FL, 0);
         }},
        // A folder that gives DAX to every new file: the old output, made
        // there, has it as the new one does, so it is replaced as any other.
        {"dax_folder_as_root", Who::root, false, {"/usr/bin/chattr"},
         [](const ScratchDir& d) {
             set_flags(at(d, ""), "x");
             plain_old_output(d, 0644);
         },
         true, true,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_NE(flags_of(at(d, "PIC.TIF")) & FS_DAX_FL, 0);
         }},
        // Only to be appended to: "wb" cannot open it, and no new file may
        // take its place.
        {"append_only_as_root", Who::root, false, {"/usr/bin/chattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             set_flags(at(d, "PIC.TIF"), "a");
         },
         false, true,
         [](const ScratchDir& d, const Bytes&) { EXPECT_EQ(read_file(at(d, "PIC.TIF")), old_bytes); }},
        // Not to be changed at all: "wb" cannot open it either.
        {"immutable_as_root", Who::root, false, {"/usr/bin/chattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             set_flags(at(d, "PIC.TIF"), "i");
         },
         false, true,
         [](const ScratchDir& d, const Bytes&) { EXPECT_EQ(read_file(at(d, "PIC.TIF")), old_bytes); }},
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
        // Its flags read through a descriptor for writing, the user being
        // kept from reading it.
        {"write_only_file_as_user", Who::user, false, {}, [](const ScratchDir& d) { plain_old_output(d, 0200); }, true,
         true, expect_bits(0200)},
    };
}

void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

// Whether files in the temporary folder can be given the DAX flag.
bool takes_dax()
{
    ScratchDir d;
    if (!write_file(d.file("f"), {}))
        return false;
    const int fd = open(d.file("f").c_str(), O_RDONLY);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_DAX_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    flags &= ~FS_DAX_FL;
    if (ok)
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    if (fd >= 0)
        close(fd);
    return ok;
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
    if ((c.name == "dax_flag_as_root" || c.name == "dax_folder_as_root") && !takes_dax())
        return "the test folder's file system has no DAX flag (ext4 and XFS have)";
    return nullptr;
}

// The way each row's output must be written, chosen from what the program
// sees at PIC.TIF. A row that goes through a temporary file must never be
// written in place, or a failed run would destroy the earlier output; where
// the new file cannot carry all of the old one (the folder refuses new
// files, an attribute only root may give), it is seen only once that file
// exists, and the run writes in place after all.
const std::map<std::string, OutputChoice> row_choices = {
    {"nothing", choose_temporary},
    {"private_file", choose_temporary},
    {"group_writable_file", choose_temporary},
    {"read_only_file", choose_refusal},
    {"read_only_file_as_root", choose_temporary},
    {"directory", choose_in_place},
    {"symlink", choose_in_place},
    {"dangling_symlink", choose_in_place},
    // Two names: whatever the other one shows must change with it.
    {"hard_link", choose_in_place},
    // The input itself through another name: written in place, where the
    // opened file is seen to be the input and refused.
    {"symlink_to_input", choose_in_place},
    {"hard_link_to_input", choose_in_place},
    {"write_only_file", choose_temporary},
    {"file_in_read_only_folder", choose_temporary},
    {"other_users_file", choose_temporary},
    {"writable_file_of_another_user", choose_in_place},
    {"acl_entry", choose_temporary},
    {"default_acl_folder", choose_temporary},
    {"default_acl_folder_new_file", choose_temporary},
    {"user_attribute", choose_temporary},
    {"security_attribute", choose_temporary},
    {"empty_user_attribute", choose_temporary},
    {"empty_security_attribute", choose_temporary},
    {"capabilities_as_root", choose_temporary},
    {"secondary_group", choose_temporary},
    {"foreign_group", choose_temporary},
    {"setgid_without_group_execute_as_user", choose_temporary},
    {"setuid_as_user", choose_temporary},
    {"setgid_as_user", choose_temporary},
    {"setuid_as_root", choose_temporary},
    {"setgid_as_root", choose_temporary},
    {"file_flags", choose_temporary},
    {"dax_flag_as_root", choose_temporary},
    {"dax_folder_as_root", choose_temporary},
    {"append_only_as_root", choose_in_place},
    // The system says nobody may write it, root included.
    {"immutable_as_root", choose_refusal},
    {"mount_point", choose_in_place},
    {"mount_point_as_user", choose_in_place},
    {"write_only_file_as_user", choose_temporary},
};

// What the program sees at name, run as the options' user in folder with
// the input at input_path: asked in a child process, as that user.
OutputStanding standing_seen(const RunOptions& o, const std::string& folder, const std::string& name,
                             const std::string& input_path)
{
    struct stat in_st;
    EXPECT_EQ(stat(input_path.c_str(), &in_st), 0) << input_path;
    int seen[2];
    EXPECT_EQ(pipe(seen), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(seen[0]);
        become(o);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        struct stat st;
        RunningUser user{};
        const OutputStanding s = look_at_output(name.c_str(), in_st.st_dev, in_st.st_ino, &user, &st);
        _exit(write(seen[1], &s, sizeof s) == static_cast<ssize_t>(sizeof s) ? 0 : 1);
    }
    close(seen[1]);
    OutputStanding s{};
    EXPECT_EQ(read(seen[0], &s, sizeof s), static_cast<ssize_t>(sizeof s)) << "the child saw nothing";
    close(seen[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return s;
}

// One look at a name answers what lstat answers: each field the run uses,
// for what may stand at an output name; nothing there fails as lstat does.
TEST(OutputChoice, OneLookAtANameSaysWhatLstatSays)
{
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("plain"), old_bytes));
    ASSERT_EQ(symlink("plain", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("nothing", dir.file("broken").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0640), 0);
    ASSERT_EQ(link(dir.file("plain").c_str(), dir.file("second").c_str()), 0);
    for (const char* name : {"plain", "link", "broken", "fifo", "second", "missing", "plain/below"}) {
        const std::string path = dir.file(name);
        struct stat want;
        errno = 0;
        const bool want_found = lstat(path.c_str(), &want) == 0;
        const int want_errno = errno;
        struct stat got;
        MountRoot mount;
        errno = 0;
        const bool found = look_at_name(path.c_str(), &got, &mount);
        ASSERT_EQ(found, want_found) << name;
        if (!found) {
            EXPECT_EQ(errno, want_errno) << name;
            continue;
        }
        EXPECT_EQ(got.st_dev, want.st_dev) << name;
        EXPECT_EQ(got.st_ino, want.st_ino) << name;
        EXPECT_EQ(got.st_mode, want.st_mode) << name;
        EXPECT_EQ(got.st_nlink, want.st_nlink) << name;
        EXPECT_EQ(got.st_uid, want.st_uid) << name;
        EXPECT_EQ(got.st_gid, want.st_gid) << name;
        EXPECT_EQ(got.st_size, want.st_size) << name;
        EXPECT_EQ(got.st_blocks, want.st_blocks) << name;
        EXPECT_EQ(got.st_ctim.tv_sec, want.st_ctim.tv_sec) << name;
        EXPECT_EQ(got.st_ctim.tv_nsec, want.st_ctim.tv_nsec) << name;
        EXPECT_NE(mount, mount_root_yes) << name;
    }
}

TEST(OutputChoice, EveryRowOfTheTableHasItsWay)
{
    std::set<std::string> rows;
    for (const TargetCase& c : target_cases()) {
        EXPECT_EQ(row_choices.count(c.name), 1u) << c.name;
        rows.insert(c.name);
    }
    EXPECT_EQ(rows.size(), row_choices.size());
}

// The output the program would read, PIC.TIF itself: refused before
// anything is written (the end-to-end run is OutputSafety's).
TEST(OutputChoice, TheInputItselfIsRefused)
{
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), tim_bytes(table_image)));
    for (const RunOptions& o : {RunOptions{}, as_user()}) {
        if (o.uid >= 0)
            give_to_user(dir.path());
        const OutputStanding s = standing_seen(o, dir.path(), "PIC.TIF", dir.file("PIC.TIF"));
        EXPECT_TRUE(s.is_input) << o.uid;
        EXPECT_EQ(choose_output(s), choose_refusal) << o.uid;
    }
}

class Output : public ::testing::TestWithParam<TargetCase> {};

TEST_P(Output, TreatsWhatStandsThereAsWbWould)
{
    const TargetCase& c = GetParam();
    if (const char* why = cannot_run(c))
        GTEST_SKIP() << why;
    const RunOptions options = c.who == Who::user ? as_user() : RunOptions{};
    // The same set-up twice: one for the program, one written by "wb".
    ScratchDir dir;
    ScratchDir wb;
    // Undone before the folders go (a mounted or append-only file cannot).
    Undo undo;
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
    // The way chosen from what the program sees there.
    const auto way = row_choices.find(c.name);
    ASSERT_NE(way, row_choices.end()) << c.name;
    EXPECT_EQ(choose_output(standing_seen(options, dir.file(run_folder), "PIC.TIF", dir.file("PIC.TIM"))),
              way->second);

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

// The rows whose earlier output is replaced through a temporary file, which
// a failed run leaves as it was, byte for byte and attribute for attribute.
// Every other row that converts writes in place, and a failed run leaves
// that output empty: never half-written.
const char* const through_temporary[] = {
    "private_file",  "group_writable_file",  "read_only_file_as_root", "write_only_file", "other_users_file",
    "acl_entry",     "default_acl_folder",   "user_attribute",         "empty_user_attribute", "capabilities_as_root",
    "secondary_group", "setgid_without_group_execute_as_user", "setuid_as_user", "setgid_as_user",
    "setuid_as_root", "setgid_as_root", "file_flags", "dax_flag_as_root", "dax_folder_as_root",
    "write_only_file_as_user",
};

// The rows that convert.
std::vector<TargetCase> converting_target_cases()
{
    std::vector<TargetCase> rows;
    for (const TargetCase& c : target_cases())
        if (c.converts)
            rows.push_back(c);
    return rows;
}

class OutputFailedRun : public ::testing::TestWithParam<TargetCase> {};

TEST_P(OutputFailedRun, LeavesTheEarlierOutputWholeOrNothingHalfWritten)
{
    const TargetCase& c = GetParam();
    if (const char* why = cannot_run(c))
        GTEST_SKIP() << why;
    RunOptions options = c.who == Who::user ? as_user() : RunOptions{};
    // Less than the TIFF's header: the first write fails.
    options.file_size_limit = 256;
    ScratchDir dir;
    Undo undo;
    fs::create_directory(dir.file(run_folder));
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(table_image)));
    if (c.who == Who::user)
        give_to_user(dir.path());
    c.setup(dir);
    if (c.who == Who::user)
        give_to_user(dir.path());
    const Names before = dir.entries();
    const bool existed = fs::exists(at(dir, "PIC.TIF"));
    const FileState earlier = state_of(at(dir, "PIC.TIF"));

    const RunResult r = run_program(timtotiff_exe(), timtotiff_argv({"../pic"}), dir.file(run_folder), options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info("../PIC.TIM", 15, 2, 8, 4) +
                         line_converting("../PIC.TIM", "PIC.TIF") + line_cannot_create("PIC.TIF"));
    const bool temporary = std::find(std::begin(through_temporary), std::end(through_temporary), c.name) !=
                           std::end(through_temporary);
    if (temporary) {
        EXPECT_EQ(state_of(at(dir, "PIC.TIF")), earlier);
    } else if (existed) {
        EXPECT_EQ(read_any(at(dir, "PIC.TIF")), Bytes{});
    }
    std::vector<std::string> in_run;
    for (const auto& e : fs::directory_iterator(dir.file(run_folder)))
        in_run.push_back(e.path().filename().string());
    EXPECT_EQ(in_run, existed || c.name == "dangling_symlink" ? Names{"PIC.TIF"} : Names{});
    if (c.name != "dangling_symlink") {
        EXPECT_EQ(dir.entries(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Output, ::testing::ValuesIn(target_cases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Table, OutputFailedRun, ::testing::ValuesIn(converting_target_cases()),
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

// "wb" waits for a FIFO's reader; the messages so far must show meanwhile.
TEST(OutputFifo, TheMessagesShowWhileItWaitsForItsReader)
{
    ScratchDir dir;
    const TimImage image = tim_pattern(1, 256, 300);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_EQ(mkfifo(dir.file("PIC.TIF").c_str(), 0644), 0);
    Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path());
    const bool shown = run.wait_for_output(line_converting("PIC.TIM", "PIC.TIF"));
    // Now a reader comes, and takes all there is until the run is over.
    const int fd = open(dir.file("PIC.TIF").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<bool> finished{false};
    Bytes received;
    std::thread reader([&] {
        unsigned char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const bool ready = poll(&p, 1, 20) > 0;
            const ssize_t n = ready ? read(fd, buf, sizeof buf) : -1;
            if (n > 0)
                received.insert(received.end(), buf, buf + n);
            else if (finished)
                break;
            else if (n == 0)
                usleep(1000);  // no writer yet, or no longer
        }
    });
    const RunResult r = run.wait();
    finished = true;
    reader.join();
    close(fd);
    EXPECT_TRUE(shown) << "the progress line waited for the reader";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 8, 1, 256, 300) + line_converting("PIC.TIM", "PIC.TIF") +
                         line_done());
    EXPECT_EQ(received, expected_tiff(image));
}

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

TEST(OutputLimits, AFileSizeLimitIsAWriteFailure)
{
    // Every mode and both ways of copying 24-bit rows, the limit met in the
    // middle; and images so small that only closing the output can tell.
    struct Case {
        const char* name;
        TimImage image;
        long long limit;
        std::size_t trailing = 0;  // a byte past the pixels: a lone last word
        bool in_place = false;     // PIC.TIF a link to a file yet to be made
    };
    const Case cases[] = {
        {"4_bit", tim_pattern(0, 256, 256), 20000},   {"8_bit", tim_pattern(1, 256, 256), 20000},
        {"16_bit", tim_pattern(2, 256, 256), 20000},  {"24_bit_whole_rows", tim_pattern(3, 256, 256), 20000},
        {"24_bit_fill", rgb_with_fill(100), 20000},   {"16_bit_small", tim_pattern(2, 4, 4), 100},
        {"24_bit_small", tim_pattern(3, 4, 4), 100},
        // A TIFF of 4 KiB and the lone word: cut anywhere, or by the word.
        {"16_bit_lone_word", tim_pattern(2, 32, 56), 1024, 1},
        {"16_bit_only_the_lone_word", tim_pattern(2, 32, 56), 4096, 1},
        {"16_bit_small_in_place", tim_pattern(2, 4, 4), 100, 0, true},
        {"16_bit_lone_word_in_place", tim_pattern(2, 32, 56), 1024, 1, true},
        {"16_bit_only_the_lone_word_in_place", tim_pattern(2, 32, 56), 4096, 1, true},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Bytes input = tim_bytes(c.image);
        input.resize(input.size() + c.trailing, 'l');
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), input));
        if (c.in_place)
            fs::create_symlink("target.tif", dir.file("PIC.TIF"));
        RunOptions limited;
        limited.file_size_limit = c.limit;
        const RunResult r = run_timtotiff(dir, {"pic"}, limited);
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.out.substr(r.out.size() - line_cannot_create("PIC.TIF").size()), line_cannot_create("PIC.TIF"))
            << c.name;
        if (c.in_place) {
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

// An input whose pixel data is a 4 GiB hole: its conversion runs for seconds,
// long enough to be caught in the middle every time.
void write_endless_tim(const std::string& path)
{
    ASSERT_TRUE(write_file(path, {0x10, 0, 0, 0, 3, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x01, 0xFF, 0xFF}));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(4) << 30), 0);
}

// A 24-bit image whose rows of 2 bytes hold no whole pixel, over a 16 GiB
// hole: the conversion works for many seconds of CPU time and writes nothing
// but its header.
void write_busy_tim(const std::string& path)
{
    ASSERT_TRUE(write_file(path, {0x10, 0, 0, 0, 3, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0xFF, 0xFF}));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(16) << 30), 0);
}

// Whether the process has a file open that has no name, in folder: the
// temporary file with no name (which the system shows as "#inode (deleted)").
bool writes_unnamed(int pid, const std::string& folder)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code e;
    for (const auto& fd : fs::directory_iterator(fds, e)) {
        char target[4096];
        const ssize_t n = readlink(fd.path().c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string t(target, static_cast<std::size_t>(n));
        const std::string deleted = " (deleted)";
        if (t.rfind(folder + "/#", 0) == 0 && t.size() > deleted.size() &&
            t.compare(t.size() - deleted.size(), deleted.size(), deleted) == 0)
            return true;
    }
    return false;
}

// Why a folder on a file system that makes no file without a name (as NFS
// and most FUSE file systems) cannot be had here, or null. The labelling
// file system, mounted there, is one; its files are otherwise plain.
const char* cannot_mount_named_only()
{
    if (!root() || access("/dev/fuse", R_OK | W_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        return "mounting a FUSE file system needs root and /dev/fuse";
    static const bool fusepy =
        run_program("/usr/bin/python3", {"python3", "-I", "-c", "import fusepy"}, ".").status == 0;
    return fusepy ? nullptr : "the FUSE file system needs python3-fusepy";
}

// Such a file system mounted on the folder path for the life of the value,
// so that a run there makes its temporary file with a name.
// How a named-only folder's files behave.
enum class NamedOnly {
    plain,                 // as on any disk
    shared,                // every user may enter, each file's bits deciding who opens it
    part_writes_no_room,   // writes to a temporary file fail: ENOSPC
    part_writes_no_quota,  // the same with EDQUOT
    part_writes_fail,      // the same with EIO
    slow_part_create,      // opening a temporary file it has made takes 1.5 s
};

std::vector<std::string> labelling_fs_argv(const std::string& path, NamedOnly how)
{
    std::vector<std::string> argv{"python3", "-I", LABELLING_FS, path};
    switch (how) {
    case NamedOnly::plain: break;
    case NamedOnly::shared: argv.push_back("--shared"); break;
    case NamedOnly::part_writes_no_room: argv.insert(argv.end(), {"--part-writes-fail", "ENOSPC"}); break;
    case NamedOnly::part_writes_no_quota: argv.insert(argv.end(), {"--part-writes-fail", "EDQUOT"}); break;
    case NamedOnly::part_writes_fail: argv.insert(argv.end(), {"--part-writes-fail", "EIO"}); break;
    case NamedOnly::slow_part_create: argv.push_back("--slow-part-create"); break;
    }
    return argv;
}

class NamedOnlyFolder {
public:
    explicit NamedOnlyFolder(const std::string& path, NamedOnly how = NamedOnly::plain)
        : path_(path), fuse_("/usr/bin/python3", labelling_fs_argv(path, how), ".")
    {
        char label[8];
        mounted_ = eventually([&] { return getxattr(path.c_str(), "user.label", label, sizeof label) == 5; });
    }
    ~NamedOnlyFolder()
    {
        run_program("/bin/umount", {"umount", path_}, ".");
        fuse_.wait();
    }
    NamedOnlyFolder(const NamedOnlyFolder&) = delete;
    NamedOnlyFolder& operator=(const NamedOnlyFolder&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    Process fuse_;
    bool mounted_ = false;
};

// Whether name is one the program gives a temporary file beside out:
// out, ".part" and ten lower-case letters or digits.
bool is_temporary_name(const std::string& name, const std::string& out = "PIC.TIF")
{
    const std::string start = out + ".part";
    if (name.size() != start.size() + 10 || name.compare(0, start.size(), start) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(start.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// The temporary file beside out in folder, or "" when there is none.
std::string temporary_in(const std::string& folder, const std::string& out = "PIC.TIF")
{
    DIR* d = opendir(folder.c_str());
    std::string found;
    while (dirent* e = d ? readdir(d) : nullptr)
        if (is_temporary_name(e->d_name, out))
            found = e->d_name;
    if (d)
        closedir(d);
    return found;
}

Names entries_of(const std::string& folder)
{
    Names names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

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

// What the process has open at descriptor fd, as the system names it.
std::string open_at(int pid, int fd)
{
    std::error_code e;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), e).string();
}

TEST(Console, ClosedDescriptorsAreNeverTheOutput)
{
    // With 0, 1 or 2 closed at the start, the files opened would take their
    // numbers, and console text written to 1 would land in them. Each closed
    // one is given /dev/null, and no more: the input is the next descriptor.
    for (Console console : {Console::closed, Console::closed_output}) {
        ScratchDir dir;
        write_endless_tim(dir.file("PIC.TIM"));
        RunOptions options;
        options.console = console;
        Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path(), options);
        ASSERT_TRUE(eventually([&] { return writes_unnamed(run.pid(), dir.path()); }));
        for (int fd : {0, 1, 2})
            if (console == Console::closed || fd == 1) {
                EXPECT_EQ(open_at(run.pid(), fd), "/dev/null") << fd;
            }
        // An emulator holds descriptors of its own.
        if (!programs_run_emulated()) {
            EXPECT_EQ(open_at(run.pid(), 3), dir.file("PIC.TIM"));
        }
        kill(run.pid(), SIGTERM);
        EXPECT_EQ(run.wait().signal, SIGTERM);
        EXPECT_EQ(dir.entries(), Names{"PIC.TIM"});
    }
}

TEST(Console, AConsoleThatCannotBeWrittenChangesNothing)
{
    // Closed, full, or a pipe nobody reads (which would end the run by
    // SIGPIPE, were it not ignored): the TIFF is written all the same.
    for (Console console : {Console::closed, Console::closed_output, Console::full_device, Console::closed_pipe}) {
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

// Standard output alone closed, at the fewest open files "wb" needs: the
// one descriptor given to it leaves the input and the output theirs.
TEST(Console, AClosedOutputAtTheFewestDescriptorsStillConverts)
{
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 16, 16);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    RunOptions options;
    options.console = Console::closed_output;
    options.open_files_limit = 5;
    const RunResult r = run_timtotiff(dir, {"pic"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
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

const char* const strace_exe = "/usr/bin/strace";

// strace holds or fails chosen system calls of a run. It must be able to
// trace here (ptrace may be refused), and trace the program itself: under an
// emulator it would see the emulator's system calls.
bool can_trace()
{
    static const bool ok = !programs_run_emulated() && have(strace_exe) &&
                           run_program(strace_exe, {"strace", "-o", "/dev/null", "/bin/true"}, ".").status == 0;
    return ok;
}

const char* const cannot_trace = "needs strace, allowed to trace, and a program that runs without an emulator";

// The program run under strace with these options; strace as the run's
// grandchild, so the process started is the program itself. Options name
// both calls a C library may use for a step (write or writev, open or
// openat): the program may be built on either kind.
std::vector<std::string> traced(const std::vector<std::string>& strace_options, const std::vector<std::string>& args)
{
    // LeakSanitizer, in a sanitizer build, cannot work under a tracer.
    std::vector<std::string> argv{"strace", "-D", "-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    argv.insert(argv.end(), strace_options.begin(), strace_options.end());
    argv.push_back(timtotiff_exe());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The system call a process is stopped or waiting in, or -1.
long syscall_of(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    return f >> nr ? nr : -1;
}

// Whether a system call number is one that opens a file: openat, and open
// where there is one (not on aarch64).
bool opens_a_file(long nr)
{
#ifdef SYS_open
    if (nr == SYS_open)
        return true;
#endif
    return nr == SYS_openat;
}

// The runs as root that can also be made as a user who is not.
std::vector<RunOptions> every_user()
{
    if (root())
        return {RunOptions{}, as_user()};
    return {RunOptions{}};
}

// Another program turns PIC.TIF into a link to the input after the program
// has looked at it, while it opens it (held there by strace).
TEST(OutputRace, AnOutputThatBecomesTheInputMeanwhileIsNotWritten)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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
        EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, 64, 64) +
                             line_converting("PIC.TIM", "PIC.TIF") + line_cannot_create("PIC.TIF"));
        EXPECT_EQ(read_file(dir.file("PIC.TIM")), tim) << options.uid;
        EXPECT_EQ(read_file(dir.file("other.tif")), old_bytes);
        EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM", "other.tif"}));
    }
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
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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

// Something planted at PIC.TIF after the run found nothing there, while its
// complete file waits to be linked (held there by strace): the run does
// what its output table does with that, as if it had stood there at first.
TEST(OutputRace, ANamePlantedBeforeTheLinkIsJudgedAsAtFirst)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
    const TimImage image = tim_pattern(2, 64, 64);
    struct Plant {
        const char* name;
        std::function<void(const ScratchDir&)> plant;
        int status;
        std::function<void(const ScratchDir&, const Bytes&)> check;
        bool as_user = false;  // run (and plant) as a user who is not root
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
         true},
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
        if (p.as_user && !root())
            continue;  // the test's own user is the user then: the rows as root cover it
        ScratchDir dir;
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
        const RunOptions options = p.as_user ? as_user() : RunOptions{};
        if (p.as_user)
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

// A 24-bit image of 2-byte rows, which hold no whole pixel, over a hole of
// size bytes: its conversion reads them all and writes only the header.
void write_slow_tim(const std::string& path, off_t size)
{
    ASSERT_TRUE(write_file(path, {0x10, 0, 0, 0, 3, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0xFF, 0xFF}));
    ASSERT_EQ(truncate(path.c_str(), size), 0);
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
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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

// Where a run makes its new file, for the tests that try each way: the
// file with no name, a named one forced on the same file system, and a FUSE
// folder that makes only named files.
enum NewFileWay { unnamed, named_forced, named_fuse };

// strace's options that force a named file: the run's one access call,
// which checks that a file with no name can be linked later, refused.
const std::vector<std::string> force_named_file{"-e", "inject=access:error=ENOENT"};

// The ways that can be tried here: the forced one needs strace and a system
// with an access call of its own, the FUSE folder root and /dev/fuse.
std::vector<NewFileWay> new_file_ways()
{
    std::vector<NewFileWay> ways{unnamed};
#ifdef SYS_access
    if (can_trace())
        ways.push_back(named_forced);
#endif
    if (!cannot_mount_named_only())
        ways.push_back(named_fuse);
    return ways;
}

// An earlier output only its owner may read, replaced while another user
// keeps trying to open what is in the folder, every call of the run on the
// new file slowed by strace: that user opens nothing, the new file having
// the old one's bits before it has a name, and a named temporary file
// being the owner's alone from its creation. With the file system's file
// with no name, through a named one forced on the same file system, and
// through a FUSE file system that makes only named ones.
TEST(OutputPrivacy, NoOtherUserCanOpenTheNewOutputWhileItReplacesAPrivateOne)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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

// The ending signals' handlers are set only where there is something for
// them to clean: none for a run through a file with no name, all of them
// for one written in place (through a link), just before it is opened.
TEST(Interrupt, HandlersAreSetOnlyWhereSomethingIsToBeCleaned)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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

// Where the kernel has no statx (older kernels), a mount point is told by
// its device alone: a file bound from another file system is still written
// where it stands, and a plain file is still replaced through a new one.
// A run that fails at its first write shows which: in place, the output is
// cut; through a new file, it is left as it was.
TEST(OutputFailure, WithoutStatxAMountPointIsToldByItsDevice)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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

// The image of the room tests: a TIFF of 102,912 bytes, 26 pages of 4 KiB.
const TimImage room_image = tim_pattern(2, 128, 400);
constexpr std::size_t page = 4096;
constexpr std::size_t tiff_pages = 26;

// A signal ignored at the start stays ignored while the program sets its
// handlers, too: one that comes in that moment is dropped, not handled.
// strace sends it on every rt_sigaction call, the one that sets the
// signal's handler included; caught even once, it would end the run.
TEST(Interrupt, ASignalIgnoredAtTheStartIsNotCaughtWhileTheHandlersAreSet)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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

// A write or a replacement that fails, made so by strace: what follows.
struct FailureCase {
    std::string name;
    std::vector<std::string> strace_options;  // "@" stands for the run's folder
    TimImage image;
    int status;
    enum { tiff, old, empty } left;  // what PIC.TIF holds afterwards
    // Run where the temporary file has a name; how that folder's writes to
    // it fail (the name is drawn at random: no strace option can name it).
    bool named_temporary = false;
    NamedOnly folder = NamedOnly::plain;
    long long open_files = -1;  // the run's limit of open files, -1 for the test's own
};

std::vector<FailureCase> failure_cases()
{
    const TimImage small = tim_pattern(2, 8, 8);  // written only when closed
    const NamedOnly no_room_beside = NamedOnly::part_writes_no_room;
    const std::vector<std::string> no_strace{"-e", "trace=none"};
    return {
        // No room for the temporary file: done again where the old one was.
        {"no_room_beside_it", no_strace, room_image, 0, FailureCase::tiff, true, no_room_beside},
        {"no_room_when_closing", no_strace, small, 0, FailureCase::tiff, true, no_room_beside},
        {"no_room_beside_it_8_bit", no_strace, tim_pattern(1, 128, 400), 0, FailureCase::tiff, true, no_room_beside},
        {"over_quota_beside_it", no_strace, room_image, 0, FailureCase::tiff, true, NamedOnly::part_writes_no_quota},
        // No room in place either: cut to nothing, as "wb" would leave it.
        {"no_room_anywhere", {"-P", "@/PIC.TIF", "-e", "inject=write,writev:error=ENOSPC"}, room_image, 2,
         FailureCase::empty, true, no_room_beside},
        // Any other write error is no reason to try again.
        {"write_error_beside_it", no_strace, room_image, 2, FailureCase::old, true, NamedOnly::part_writes_fail},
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
         room_image, 0, FailureCase::tiff, false, NamedOnly::plain, 5},
        {"bits_refused_at_the_fewest_descriptors", {"-e", "trace=fchmod", "-e", "inject=fchmod:error=EPERM"},
         room_image, 0, FailureCase::tiff, false, NamedOnly::plain, 5},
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
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
    const char* cannot_name = c.named_temporary ? cannot_mount_named_only() : nullptr;
    if (cannot_name)
        GTEST_SKIP() << cannot_name;
    ScratchDir top;
    fs::create_directory(top.file(run_folder));
    std::unique_ptr<NamedOnlyFolder> named;
    if (c.named_temporary) {
        named = std::make_unique<NamedOnlyFolder>(top.file(run_folder), c.folder);
        ASSERT_TRUE(named->mounted());
    }
    const std::string folder = top.file(run_folder);
    ASSERT_TRUE(write_file(folder + "/PIC.TIM", tim_bytes(c.image)));
    const Bytes old(3 * page, 'o');
    ASSERT_TRUE(write_file(folder + "/PIC.TIF", old));
    chmod((folder + "/PIC.TIF").c_str(), 0640);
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
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, start + (c.status == 0 ? line_done() : line_cannot_create("PIC.TIF")));
    const Bytes want = c.left == FailureCase::tiff ? expected_tiff(c.image) : c.left == FailureCase::old ? old : Bytes{};
    EXPECT_EQ(read_file(folder + "/PIC.TIF"), want);
    EXPECT_EQ(mode_of(folder + "/PIC.TIF"), 0640u);
    EXPECT_EQ(entries_of(folder), (Names{"PIC.TIF", "PIC.TIM"}));
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return info.param.name; });

// Written in place (through a link), an output the system refuses to cut
// is left as it was, and the run says it cannot be created.
TEST(OutputFailure, AnOutputThatCannotBeCutIsLeftAsItWas)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(room_image)));
    ASSERT_TRUE(write_file(dir.file("target.tif"), old_bytes));
    fs::create_symlink("target.tif", dir.file("PIC.TIF"));
    // ftruncate64 on 32-bit systems.
    const RunResult r = run_program(strace_exe,
                                    traced({"-P", dir.file("target.tif"), "-e", "trace=/^ftruncate", "-e",
                                            "inject=/^ftruncate:error=EIO"},
                                           {"pic"}),
                                    dir.path());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, 128, 400) + line_converting("PIC.TIM", "PIC.TIF") +
                         line_cannot_create("PIC.TIF"));
    EXPECT_EQ(read_file(dir.file("target.tif")), old_bytes);
    EXPECT_TRUE(fs::is_symlink(dir.file("PIC.TIF")));
}

// No room for the new file, and the earlier output's place, tried then,
// refused when opened again: the run says it cannot create the output,
// which is left as it was. The run opens PIC.TIF twice: to read its flags,
// then for the retry.
TEST(OutputFailure, AnEarlierOutputThatCannotBeOpenedAgainEndsTheRetry)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
    if (const char* why = cannot_mount_named_only())
        GTEST_SKIP() << why;
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(room_image)));
    fs::create_directory(dir.file(run_folder));
    NamedOnlyFolder named(dir.file(run_folder), NamedOnly::part_writes_no_room);
    ASSERT_TRUE(named.mounted());
    ASSERT_TRUE(write_file(at(dir, "PIC.TIF"), old_bytes));
    const RunResult r = run_program(
        strace_exe,
        traced({"-P", "PIC.TIF", "-e", "trace=open,openat", "-e", "inject=open,openat:error=EACCES:when=2"},
               {"../pic"}),
        at(dir, ""));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info("../PIC.TIM", 15, 2, 128, 400) +
                         line_converting("../PIC.TIM", "PIC.TIF") + line_cannot_create("PIC.TIF"));
    EXPECT_EQ(read_file(at(dir, "PIC.TIF")), old_bytes);
    EXPECT_EQ(entries_of(at(dir, "")), Names{"PIC.TIF"});
}

// The earlier output's attributes listed with an error: where the file
// system has none to list, the run goes through a new file as anywhere;
// where the listing fails (EIO), the earlier output is written where it
// stands, keeping its user attribute, and nothing is left beside it.
TEST(OutputAttributes, AListingThatFailsIsNoReasonToLoseAnything)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
    if (!have("/usr/bin/setfattr"))
        GTEST_SKIP() << "needs setfattr";
    struct Case {
        const char* name;
        const char* inject;
        bool has_attribute;
        bool in_place;
    };
    const Case cases[] = {
        {"no_attributes_here", "inject=llistxattr:error=EOPNOTSUPP", false, false},
        {"listing_fails", "inject=llistxattr:error=EIO", true, true},
        {"new_files_listing_fails", "inject=flistxattr:error=EIO", true, true},
    };
    const TimImage image = tim_pattern(2, 8, 8);
    for (const Case& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
        ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
        if (c.has_attribute) {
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
        EXPECT_EQ(after.st_ino == before.st_ino, c.in_place) << c.name;
        EXPECT_EQ(state_of(dir.file("PIC.TIF")).attributes.count("user.note"), c.has_attribute ? 1u : 0u) << c.name;
        EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"})) << c.name;
    }
}

// A small file system (a tmpfs of 64 pages) holding an earlier output and a
// filler, so that the free room is as the row says.
struct RoomCase {
    std::string name;
    std::size_t old_pages;   // 0: no earlier output
    std::size_t free_pages;  // before the run
    bool converts;
    TimImage image = room_image;
    Bytes trailing = {};  // converted too: a TIFF of any size in bytes
};

// 24-bit, 2 pixels by 16984 rows: a TIFF of 25 pages less 2 bytes, and
// each byte past the pixels one more.
const TimImage pages_image = tim_pattern(3, 2, 16984);

const RoomCase room_cases[] = {
    {"old_and_new_do_not_fit_but_new_does", 30, 20, true},
    {"new_does_not_fit_even_without_old", 3, 20, false},
    {"no_earlier_output", 0, 20, false},
    {"both_fit", 10, 40, true},
    // The TIFF's 26 pages are exactly the free ones and the old output's.
    {"new_fits_exactly_without_old", 6, 20, true},
    {"new_is_a_page_short_without_old", 5, 20, false},
    // A TIFF of exactly 25 pages, and one of 25 pages and a byte.
    {"new_of_whole_pages_fits_exactly_without_old", 5, 20, true, pages_image, Bytes(2, 'p')},
    {"new_is_a_byte_over_without_old", 5, 20, false, pages_image, Bytes(3, 'p')},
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
        Names want{"filler"};
        if (c.old_pages) {
            ASSERT_TRUE(write_file(dir.file("fs/PIC.TIF"), old));
            chmod(dir.file("fs/PIC.TIF").c_str(), 0640);
            want.insert(want.begin(), "PIC.TIF");
        }
        ASSERT_TRUE(write_file(dir.file("fs/filler"), Bytes((64 - c.old_pages - c.free_pages) * page, 'f')));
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
        if (c.converts) {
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
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.file("fs")))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, want) << options.uid;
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
        bool converts;
    };
    const Case cases[] = {
        {"fits_once_freed", 10, 20, true},
        {"does_not_fit", 3, 20, false},
        {"no_earlier_output", 0, 40, false},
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
        Names want{"filler"};
        if (c.old_pages) {
            ASSERT_TRUE(write_file(dir.file("fs/PIC.TIF"), old));
            chmod(dir.file("fs/PIC.TIF").c_str(), 0640);
            want.insert(want.begin(), "PIC.TIF");
        }
        ASSERT_TRUE(write_file(dir.file("fs/filler"), Bytes((64 - c.old_pages - c.free_pages) * page, 'f')));
        const RunResult r = run_program(timtotiff_exe(), timtotiff_argv({"../pic"}), dir.file("fs"));
        EXPECT_EQ(r.status, c.converts ? 0 : 2) << c.name;
        EXPECT_EQ(r.out, console_start() + line_info("../PIC.TIM", 15, 2, 128, 400) +
                             line_converting("../PIC.TIM", "PIC.TIF") +
                             (c.converts ? line_done() : line_cannot_create("PIC.TIF")))
            << c.name;
        if (c.converts) {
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
            EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, 128, 400) +
                                 line_converting("PIC.TIM", "PIC.TIF") + line_cannot_create("PIC.TIF"));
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
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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

// A file system whose one file can be read only as far as its first `good`
// bytes, as on a bad disk: what lies before them is given, the next read
// fails. The program's first read asks for far more than the headers, so
// the error comes where `good` says: inside a header, or in the middle of
// the pixels.
struct ReadErrorCase {
    const char* name;
    TimImage image;
    std::size_t good;
    bool headers_read;  // the information and progress lines come first
};

const ReadErrorCase read_error_cases[] = {
    {"clut_block_header", tim_pattern(1, 16, 4), 8 + 6, false},
    // Behind a CLUT block of 12 + 512 bytes.
    {"image_block_header_after_clut", tim_pattern(1, 16, 4), 8 + 524 + 9, false},
    {"image_block_header", tim_pattern(2, 16, 4), 8 + 10, false},
    {"pixels", tim_pattern(2, 256, 256), 100000, true},
};

void PrintTo(const ReadErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadError : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadError, IsTheInputsFaultWhereverItHappens)
{
    const ReadErrorCase& c = GetParam();
    if (!root() || access("/dev/fuse", R_OK | W_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "mounting the failing file system needs root and /dev/fuse";
    // -I: the system's Python as installed, whatever Python environment the
    // tests were started from (PYTHONPATH, PYTHONHOME, user packages).
    if (run_program("/usr/bin/python3", {"python3", "-I", "-c", "import fusepy"}, ".").status != 0)
        GTEST_SKIP() << "the failing file system needs python3-fusepy";
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("source"), tim_bytes(c.image)));
    fs::create_directory(dir.file("MNT"));
    Process fuse("/usr/bin/python3",
                 {"python3", "-I", FAILING_FS, dir.file("source"), std::to_string(c.good), dir.file("MNT")}, dir.path());
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.file("MNT/PIC.TIM")); }));
    const RunResult r = run_timtotiff(dir, {"mnt/pic"});
    run_program("/bin/umount", {"umount", dir.file("MNT")}, dir.path());
    fuse.wait();
    EXPECT_EQ(r.status, 2);
    const std::string headers = line_info("MNT/PIC.TIM", 15, 2, 256, 256) + line_converting("MNT/PIC.TIM", "PIC.TIF");
    EXPECT_EQ(r.out, console_start() + (c.headers_read ? headers : "") + line_cannot_open("MNT/PIC.TIM"));
    EXPECT_EQ(dir.entries(), (Names{"MNT", "source"}));
}

INSTANTIATE_TEST_SUITE_P(Table, ReadError, ::testing::ValuesIn(read_error_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An attribute that a new file cannot be given but has already, the same
// (a label the file system gives every file): the new file carries all of
// the old one, so the earlier output is still replaced through the
// temporary file, and a failed run leaves it whole.
TEST(OutputLabel, AnAttributeRefusedButAlreadyPresentIsCarried)
{
    if (!root() || access("/dev/fuse", R_OK | W_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "mounting the labelling file system needs root and /dev/fuse";
    if (run_program("/usr/bin/python3", {"python3", "-I", "-c", "import fusepy"}, ".").status != 0)
        GTEST_SKIP() << "the labelling file system needs python3-fusepy";
    for (long long limit : {-1LL, 256LL}) {
        ScratchDir dir;
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(table_image)));
        fs::create_directory(dir.file(run_folder));
        Process fuse("/usr/bin/python3", {"python3", "-I", LABELLING_FS, dir.file(run_folder)}, dir.path());
        // Mounted once the folder has the label too.
        char label[8];
        ASSERT_TRUE(eventually(
            [&] { return getxattr(dir.file(run_folder).c_str(), "user.label", label, sizeof label) == 5; }));
        ASSERT_TRUE(write_file(at(dir, "PIC.TIF"), old_bytes));
        RunOptions options;
        options.file_size_limit = limit;
        const RunResult r = run_program(timtotiff_exe(), timtotiff_argv({"../pic"}), dir.file(run_folder), options);
        const Bytes left = read_any(at(dir, "PIC.TIF"));
        Names in_run;
        for (const auto& e : fs::directory_iterator(dir.file(run_folder)))
            in_run.push_back(e.path().filename().string());
        run_program("/bin/umount", {"umount", dir.file(run_folder)}, dir.path());
        fuse.wait();
        EXPECT_EQ(in_run, Names{"PIC.TIF"}) << limit;
        if (limit < 0) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(left, expected_tiff(table_image));
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(left, old_bytes);
        }
    }
}

// Which file is read when several spellings of the input name exist.
struct LookupCase {
    std::string name;
    Names files;   // a trailing '/' makes a folder, "@" before a name a dangling link
    std::string argument;
    std::string input;  // the file that must be converted
    std::string in_name;  // as the messages quote it
    std::string out_name;
    std::string run_in = "";  // the folder the run starts in, when not the top
};

const LookupCase lookup_cases[] = {
    {"typed_before_scan", {"Pic.tim", "pic.tim"}, "pic.tim", "pic.tim", "PIC.TIM", "PIC.TIF"},
    // The spelling typed comes before the upper-cased one, which comes
    // before the scan.
    {"typed_before_upper", {"PIC.TIM", "pic.tim"}, "pic.tim", "pic.tim", "PIC.TIM", "PIC.TIF"},
    {"typed_before_upper_in_dot_folder", {"PIC.TIM", "pic.tim"}, "./pic.tim", "pic.tim", "./PIC.TIM", "PIC.TIF"},
    {"typed_stem_before_upper", {"PIC.TIM", "pic.tim"}, "pic", "pic.tim", "PIC.TIM", "PIC.TIF"},
    {"upper_typed", {"PIC.TIM", "pic.tim"}, "PIC", "PIC.TIM", "PIC.TIM", "PIC.TIF"},
    {"upper_before_scan", {"PIC.TIM", "Pic.tim"}, "pic.Tim", "PIC.TIM", "PIC.TIM", "PIC.TIF"},
    {"broken_upper_link_passed_over", {"@PIC.TIM", "pic.tim"}, "pic.tim", "pic.tim", "PIC.TIM", "PIC.TIF"},
    {"broken_upper_link_passed_over_stem", {"@PIC.TIM", "pic.tim"}, "pic", "pic.tim", "PIC.TIM", "PIC.TIF"},
    {"broken_typed_link_passed_over_stem", {"@pic.TIM", "Pic.tim"}, "pic", "Pic.tim", "PIC.TIM", "PIC.TIF"},
    // In the scan, each part as typed first, then its case variants.
    {"typed_folder_in_scan", {"Sub/", "Sub/pic.tim", "sUb/", "sUb/pic.tim"}, "sUb/pIc", "sUb/pic.tim", "SUB/PIC.TIM",
     "PIC.TIF"},
    {"typed_file_in_scan", {"sub/", "sub/Pic.tim", "sub/pIc.tim"}, "SUB/pIc.tim", "sub/pIc.tim", "SUB/PIC.TIM",
     "PIC.TIF"},
    {"typed_lower_extension_in_scan", {"sub/", "sub/PIC.TIM", "sub/pic.tim"}, "Sub/pic", "sub/pic.tim", "SUB/PIC.TIM",
     "PIC.TIF"},
    {"typed_stem_lower_extension", {"Pic.tim", "pic.tim"}, "pic", "pic.tim", "PIC.TIM", "PIC.TIF"},
    {"upper_extension_before_lower", {"pic.TIM", "pic.tim"}, "pic", "pic.TIM", "PIC.TIM", "PIC.TIF"},
    {"scan_in_byte_order", {"pic.Tim", "Pic.tim"}, "PIC.tim", "Pic.tim", "PIC.TIM", "PIC.TIF"},
    {"typed_folder", {"Sub/", "Sub/Pic.tim", "Sub/pic.tim"}, "Sub/pic.tim", "Sub/pic.tim", "SUB/PIC.TIM", "PIC.TIF"},
    {"every_part_kept", {"A.c", "a.c", "a.B.c", "a.b.c"}, "a.b.c", "a.b.c", "A.B.C", "A.B.TIF"},
    {"folder_is_not_the_file", {"PIC.tim/", "pic.Tim"}, "pic", "pic.Tim", "PIC.TIM", "PIC.TIF"},
    {"file_is_not_the_folder", {"SUB", "sub/", "sub/pic.tim"}, "Sub/Pic", "sub/pic.tim", "SUB/PIC.TIM", "PIC.TIF"},
    {"dangling_link_is_not_the_file", {"@Pic.tim", "pic.Tim"}, "pic", "pic.Tim", "PIC.TIM", "PIC.TIF"},
    // Spellings tried in byte order, those of the wrong kind passed over:
    // the exact SUB and then SuB are files, Sub the first folder; in it
    // PIC.tim is a folder, Pic.Tim the first file. sUB, later in byte
    // order, is never looked into.
    {"wrong_kinds_passed_over_in_byte_order",
     {"SUB", "SuB", "Sub/", "Sub/PIC.tim/", "Sub/PiC.tim/", "Sub/Pic.Tim", "Sub/pIC.tim", "sUB/", "sUB/PIC.tim"},
     "sub/pic", "Sub/Pic.Tim", "SUB/PIC.TIM", "PIC.TIF"},
    // The usage check looks at the first byte only.
    {"dash_inside", {"a-b.tim"}, "a-b", "a-b.tim", "A-B.TIM", "A-B.TIF"},
    {"question_mark_inside", {"x?y.tim"}, "x?y", "x?y.tim", "X?Y.TIM", "X?Y.TIF"},
    // "." and ".." are taken as they are, the parts after them scanned.
    {"dot_then_scan", {"sub/", "sub/Pic.tim"}, "./sub/pic", "sub/Pic.tim", "./SUB/PIC.TIM", "PIC.TIF"},
    {"dot_dot_then_scan", {"run/", "sub/", "sub/Pic.tim"}, "../sub/pic", "sub/Pic.tim", "../SUB/PIC.TIM",
     "run/PIC.TIF", "run"},
    {"dot_dot_inside_then_scan", {"run/", "Sub/", "Sub/pic.tim"}, "../run/../sub/PIC", "Sub/pic.tim",
     "../RUN/../SUB/PIC.TIM", "run/PIC.TIF", "run"},
    // A folder of one letter, typed in the other case: found by the scan,
    // not taken for "." (as long a name, spelled otherwise).
    {"one_letter_folder_in_other_case", {"d/", "d/Pic.tim"}, "D/pic", "d/Pic.tim", "D/PIC.TIM", "PIC.TIF"},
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
    const RunResult r = run_program(timtotiff_exe(), timtotiff_argv({c.argument}), dir.file(c.run_in));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file(c.out_name)), wanted);
    // The messages quote the built name, not the one found.
    const std::string out_name = c.out_name.substr(c.run_in.empty() ? 0 : c.run_in.size() + 1);
    EXPECT_NE(r.out.find(line_converting(c.in_name, out_name)), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Table, Lookup, ::testing::ValuesIn(lookup_cases),
                         [](const auto& info) { return info.param.name; });

// A relative name of exactly `size` bytes: folders of 200 letters, one of
// what is left, then file; each but file in capitals only at its start.
std::vector<std::string> deep_components(std::size_t size, const std::string& file)
{
    std::vector<std::string> parts;
    std::size_t used = 0;
    while (size - used - 1 - file.size() > 200) {
        parts.push_back("D" + std::string(199, 'd'));
        used += 201;
    }
    parts.push_back("E" + std::string(size - used - 2 - file.size(), 'e'));
    parts.push_back(file);
    return parts;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string s;
    for (const std::string& p : parts)
        s += (s.empty() ? "" : "/") + p;
    return s;
}

// Makes the folders of parts in base, one at a time (the whole name is too
// long for the calls that take one), and the file at its end; or, with
// remove, takes them away again.
bool deep_tree(const std::string& base, const std::vector<std::string>& parts, const Bytes& content, bool remove)
{
    std::vector<int> fds{open(base.c_str(), O_RDONLY | O_DIRECTORY)};
    bool ok = fds.back() >= 0;
    for (std::size_t i = 0; ok && i + 1 < parts.size(); ++i) {
        if (!remove)
            ok = mkdirat(fds.back(), parts[i].c_str(), 0777) == 0;
        fds.push_back(openat(fds.back(), parts[i].c_str(), O_RDONLY | O_DIRECTORY));
        ok = ok && fds.back() >= 0;
    }
    if (ok && !remove) {
        const int fd = openat(fds.back(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ok = fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        if (fd >= 0)
            close(fd);
    }
    if (remove) {
        // From the file back up to base.
        for (std::size_t i = parts.size(); i-- > 0;)
            if (i < fds.size() && fds[i] >= 0)
                ok = unlinkat(fds[i], parts[i].c_str(), i + 1 == parts.size() ? 0 : AT_REMOVEDIR) == 0 && ok;
    }
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    return ok;
}

TEST(Lookup, AnInputNameOf4095BytesIsReadOneOf4096IsNot)
{
    // The longest name the system takes is 4095 bytes; the program builds
    // one that long and reads it, and refuses a longer one by itself, showing
    // it whole.
    const TimImage image = tim_pattern(2, 4, 2);
    for (std::size_t size : {4095, 4096}) {
        ScratchDir dir;
        const std::vector<std::string> parts = deep_components(size, "x.Tim");
        const std::string spelling = joined(parts);
        ASSERT_EQ(spelling.size(), size);
        ASSERT_TRUE(deep_tree(dir.path(), parts, tim_bytes(image), false));
        std::string name = spelling;
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return std::toupper(c); });
        std::string lower = spelling;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return std::tolower(c); });
        // Found as typed, then by the scan of every folder on the way, with
        // and without the extension.
        for (const std::string& argument : {spelling, lower, lower.substr(0, lower.size() - 4)}) {
            const RunResult r = run_timtotiff(dir, {argument});
            if (size == 4095) {
                EXPECT_EQ(r.status, 0) << argument.size();
                EXPECT_EQ(r.out, console_start() + line_info(name, 15, 2, 4, 2) + line_converting(name, "X.TIF") +
                                     line_done());
                EXPECT_EQ(read_file(dir.file("X.TIF")), expected_tiff(image));
                ASSERT_TRUE(fs::remove(dir.file("X.TIF")));
            } else {
                EXPECT_EQ(r.status, 2) << argument.size();
                EXPECT_EQ(r.out, console_start() + line_cannot_open(name));
            }
            EXPECT_EQ(dir.entries(), (Names{parts[0]}));
        }
        EXPECT_TRUE(deep_tree(dir.path(), parts, {}, true));
    }
}

TEST(Lookup, ANameFarTooLongIsShownWholeInCapitals)
{
    ScratchDir dir;
    const std::string folders = std::string(3000, 'a') + "/" + std::string(3000, 'b') + "/";
    const std::pair<std::string, std::string> cases[] = {
        {folders + "pic", folders + "pic.TIM"},
        {folders + "pic.x", folders + "pic.x"},
        {std::string(70000, 'q'), std::string(70000, 'q') + ".TIM"},
    };
    for (const auto& c : cases) {
        std::string shown = c.second;
        std::transform(shown.begin(), shown.end(), shown.begin(), [](char ch) { return std::toupper(ch); });
        const RunResult r = run_timtotiff(dir, {c.first});
        EXPECT_EQ(r.status, 2) << c.first.size();
        EXPECT_EQ(r.out, console_start() + line_cannot_open(shown)) << c.first.size();
    }
    EXPECT_TRUE(dir.entries().empty());
}

TEST(Lookup, ANameTypedWithItsExtensionThatCannotBeOpenedIsNotPassedOver)
{
    // PIC.TIM is there but cannot be read; pic.tim must not be taken instead.
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("pic.tim"), tim_bytes(tim_pattern(2, 2, 2))));
    fs::create_symlink("nowhere", dir.file("PIC.TIM"));
    RunResult r = run_timtotiff(dir, {"PIC.TIM"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_cannot_open("PIC.TIM"));
    ASSERT_TRUE(fs::remove(dir.file("PIC.TIM")));
    fs::create_directory(dir.file("PIC.TIM"));
    r = run_timtotiff(dir, {"PIC.TIM"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_cannot_open("PIC.TIM"));
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIM", "pic.tim"}));
}

TEST(Lookup, NearNamesAloneCannotBeOpened)
{
    // Names that equal the input name but for ASCII case only in part.
    for (const std::string near : {"Pic.tim2", "pic.tim.bak", "PIC.TI", "pic", "xpic.tim", "pic.tim/", "PIC.TIM~"}) {
        ScratchDir dir;
        if (near.back() == '/') {
            fs::create_directory(dir.file(near));
        } else {
            ASSERT_TRUE(write_file(dir.file(near), tim_bytes(tim_pattern(2, 2, 2))));
        }
        for (const char* argument : {"pic", "pic.tim", "Pic.Tim"}) {
            const RunResult r = run_timtotiff(dir, {argument});
            EXPECT_EQ(r.status, 2) << near << " by " << argument;
            EXPECT_EQ(r.out, console_start() + line_cannot_open("PIC.TIM")) << near << " by " << argument;
        }
        EXPECT_EQ(dir.entries().size(), 1u) << near;
    }
}

// A folder that may be entered but not listed, as the user the run is made
// as: a file spelled as typed in it is still found; one spelled otherwise
// cannot be, and the run says so at once.
TEST(Lookup, AFolderThatCanBeEnteredButNotListed)
{
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 4, 2);
    fs::create_directory(dir.file("sub"));
    ASSERT_TRUE(write_file(dir.file("sub/pic.tim"), tim_bytes(image)));
    give_to_user(dir.path());
    ASSERT_EQ(chmod(dir.file("sub").c_str(), 0111), 0);
    const RunOptions user = as_user();
    struct Case {
        const char* argument;
        int status;
        const char* in_name;
    };
    for (const Case& c : {Case{"SUB/pic", 0, "SUB/PIC.TIM"}, Case{"Sub/pic.tim", 0, "SUB/PIC.TIM"},
                          Case{"sub/PIC.tim", 2, "SUB/PIC.TIM"}, Case{"SUB/Pic", 2, "SUB/PIC.TIM"}}) {
        const RunResult r = run_timtotiff(dir, {c.argument}, user);
        EXPECT_EQ(r.status, c.status) << c.argument;
        if (c.status == 0) {
            EXPECT_EQ(r.out, console_start() + line_info(c.in_name, 15, 2, 4, 2) +
                                 line_converting(c.in_name, "PIC.TIF") + line_done())
                << c.argument;
            EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
            ASSERT_TRUE(fs::remove(dir.file("PIC.TIF")));
        } else {
            EXPECT_EQ(r.out, console_start() + line_cannot_open(c.in_name)) << c.argument;
        }
    }
    chmod(dir.file("sub").c_str(), 0755);
}

// The number of folders the run opened to read them.
int folder_readings(const std::string& strace_log)
{
    std::ifstream f(strace_log);
    int n = 0;
    for (std::string line; std::getline(f, line);)
        if (line.find("O_DIRECTORY") != std::string::npos)
            ++n;
    return n;
}

// The scan reads each folder once, however many case variants of the wrong
// kind sort before the one it takes.
TEST(Lookup, TheScanReadsEachFolderOnce)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 4, 2);
    // Sub is a file; sUB, the folder, holds every case variant of pic.tim as
    // a folder but the last in byte order, pic.tim, the file.
    ASSERT_TRUE(write_file(dir.file("Sub"), old_bytes));
    fs::create_directory(dir.file("sUB"));
    const std::string letters = "pictim";
    for (int variant = 0; variant < 64; ++variant) {
        std::string name = letters;
        for (int i = 0; i < 6; ++i)
            if (variant & (1 << i))
                name[static_cast<std::size_t>(i)] = static_cast<char>(name[static_cast<std::size_t>(i)] - 0x20);
        name.insert(3, ".");
        if (name == "pic.tim") {
            ASSERT_TRUE(write_file(dir.file("sUB/" + name), tim_bytes(image)));
        } else {
            fs::create_directory(dir.file("sUB/" + name));
        }
    }
    const std::string log = dir.file("strace.log");
    const std::vector<std::string> argv = {"strace", "-f", "-o", log, "-e", "trace=open,openat",
                                           "-E", "ASAN_OPTIONS=detect_leaks=0", timtotiff_exe(), "Sub/Pic"};
    const RunResult r = run_program(strace_exe, argv, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
    // The current folder, then sUB.
    EXPECT_EQ(folder_readings(log), 2);
}

// A TIM that arrives through a FIFO or a pipe converts as the same bytes in
// a file do, whole or cut short.
class PipeInput : public ::testing::TestWithParam<std::size_t> {};

// Feeds bytes to the FIFO at path from a thread of its own; join() waits for
// it, opening the FIFO itself when the run never did.
class FifoWriter {
public:
    FifoWriter(const std::string& path, Bytes bytes) : path_(path), bytes_(std::move(bytes))
    {
        thread_ = std::thread([this] {
            // A run that stops reading early closes the FIFO on the writer:
            // its write is then refused (EPIPE), and the signal that comes
            // with it, directed at this thread and held here, goes with it.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            const int fd = open(path_.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            opened_ = true;
            (void)!write(fd, bytes_.data(), bytes_.size());
            close(fd);
        });
    }
    ~FifoWriter() { join(); }
    void join()
    {
        if (!thread_.joinable())
            return;
        if (!eventually([&] { return opened_.load(); })) {
            const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
            thread_.join();
            close(fd);
            return;
        }
        thread_.join();
    }

private:
    std::string path_;
    Bytes bytes_;
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

// The run from a FIFO of these bytes gives what the run from a file does.
void expect_fifo_as_file(const Bytes& bytes)
{
    const std::size_t size = bytes.size();
    ScratchDir from_file;
    ASSERT_TRUE(write_file(from_file.file("PIC.TIM"), bytes));
    const RunResult want = run_timtotiff(from_file, {"pic"});

    ScratchDir from_fifo;
    ASSERT_EQ(mkfifo(from_fifo.file("PIC.TIM").c_str(), 0644), 0);
    FifoWriter writer(from_fifo.file("PIC.TIM"), bytes);
    const RunResult r = run_timtotiff(from_fifo, {"pic"});
    writer.join();
    EXPECT_EQ(r.status, want.status) << size;
    EXPECT_EQ(r.out, want.out) << size;
    if (want.status == 0) {
        EXPECT_EQ(read_file(from_fifo.file("PIC.TIF")), read_file(from_file.file("PIC.TIF")));
    }
    EXPECT_EQ(from_fifo.entries(), from_file.entries());
}

TEST_P(PipeInput, AFifoFoundByItsStemConvertsAsAFile)
{
    TimImage image = tim_pattern(1, 8, 3);
    image.clut.resize(300, 0x7C1F);  // more than 256 entries: the rest is passed over
    Bytes bytes = tim_bytes(image);
    bytes.resize(GetParam() == 0 ? bytes.size() : GetParam());
    expect_fifo_as_file(bytes);
}

// A CLUT passed over by reading, from a FIFO, in pieces of 4 KiB: one whole
// piece, one and a byte (a block length of an odd number of bytes), one
// and an entry, two and one entry.
TEST(PipeInput, ALongClutIsPassedOverToTheByte)
{
    for (std::size_t past : {4096u, 4097u, 4098u, 8194u}) {
        TimImage image = tim_pattern(1, 8, 3);
        image.clut.resize(256 + past / 2, 0x7C1F);
        Bytes bytes = tim_bytes(image);
        if (past % 2) {
            // One byte more in the CLUT block, and in its length.
            const std::size_t length = bytes[8] | bytes[9] << 8 | bytes[10] << 16;
            bytes.insert(bytes.begin() + 8 + static_cast<std::ptrdiff_t>(length), 0x55);
            bytes[8] = static_cast<unsigned char>(length + 1);
            bytes[9] = static_cast<unsigned char>((length + 1) >> 8);
            bytes[10] = static_cast<unsigned char>((length + 1) >> 16);
        }
        SCOPED_TRACE(past);
        expect_fifo_as_file(bytes);
    }
}

// A CLUT block that ends 2 GiB and one byte past the 512 bytes kept, more
// than one step of a seek can pass: from a FIFO, whose bytes are read and
// dropped, the run finds the image block where a file's seek finds it.
TEST(PipeInput, AClutMoreThan2GiBLongIsPassedOverAsInAFile)
{
    // 2 GiB through a pipe and an emulator's system calls take minutes.
    if (programs_run_emulated())
        GTEST_SKIP() << "too slow under an emulator";
    const TimImage image = tim_pattern(1, 8, 3);
    Bytes head = tim_bytes(image);
    // The CLUT block: 12 bytes of header, 512 of entries, then the image block.
    const std::size_t clut_end = 8 + 12 + 512;
    const Bytes tail(head.begin() + static_cast<std::ptrdiff_t>(clut_end), head.end());
    head.resize(clut_end);
    const std::uint64_t past = (std::uint64_t{1} << 31) + 1;
    const std::uint64_t length = 12 + 512 + past;
    for (int i = 0; i < 4; ++i)
        head[8 + i] = static_cast<unsigned char>(length >> (8 * i));

    ScratchDir dir;
    // The same bytes as a file, the bytes passed over a hole.
    fs::create_directory(dir.file("file"));
    const std::string file = dir.file("file/PIC.TIM");
    ASSERT_TRUE(write_file(file, head));
    {
        const int fd = open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(clut_end + past)),
                  static_cast<ssize_t>(tail.size()));
        close(fd);
    }
    const RunResult from_file = run_program(timtotiff_exe(), timtotiff_argv({"pic"}), dir.file("file"));
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_file.out, console_start() + line_info("PIC.TIM", 8, 1, 8, 3) + line_converting("PIC.TIM", "PIC.TIF") +
                                 line_done());

    fs::create_directory(dir.file("fifo"));
    const std::string fifo = dir.file("fifo/PIC.TIM");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::thread writer([&] {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        const std::vector<unsigned char> zeros(1 << 20);
        bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
        for (std::uint64_t left = past; ok && left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            const ssize_t w = write(fd, zeros.data(), n);
            ok = w > 0;
            left -= ok ? static_cast<std::uint64_t>(w) : 0;
        }
        if (ok)
            (void)!write(fd, tail.data(), tail.size());
        close(fd);
    });
    const RunResult from_fifo = run_program(timtotiff_exe(), timtotiff_argv({"pic"}), dir.file("fifo"));
    writer.join();
    EXPECT_EQ(from_fifo.status, from_file.status);
    EXPECT_EQ(from_fifo.out, from_file.out);
    EXPECT_EQ(read_file(dir.file("fifo/PIC.TIF")), read_file(dir.file("file/PIC.TIF")));
}

// Whole (0), cut in the header, in the CLUT block, in the CLUT passed over,
// in the image block header and in the pixels.
INSTANTIATE_TEST_SUITE_P(Sizes, PipeInput, ::testing::Values(0, 3, 6, 15, 100, 560, 616, 630, 640),
                         [](const auto& info) { return "bytes" + std::to_string(info.param); });

TEST(PipeInput, ALinkToStandardInputReadsThePipe)
{
    if (programs_run_emulated())
        GTEST_SKIP() << "the shell cannot start a program built for another machine";
    ScratchDir dir;
    const TimImage image = tim_pattern(3, 6, 4);
    ASSERT_TRUE(write_file(dir.file("x.tim"), tim_bytes(image)));
    fs::create_symlink("/dev/stdin", dir.file("in.tim"));
    const RunResult r = run_program("/bin/sh", {"sh", "-c", "cat x.tim | \"$0\" in.tim", timtotiff_exe()}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, console_start() + line_info("IN.TIM", 24, 3, 6, 4) + line_converting("IN.TIM", "IN.TIF") +
                         line_done());
    EXPECT_EQ(read_file(dir.file("IN.TIF")), expected_tiff(image));
}

// A write that fails for want of room, and an input whose headers change
// before they are read again for a second try: the TIFF would not match
// them, so the run gives up, leaving the earlier output as it was.
TEST(OutputFailure, AnInputChangedBeforeTheSecondTryIsNotConvertedAgain)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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
    EXPECT_EQ(r.out, console_start() + line_info("../PIC.TIM", 15, 2, 128, 400) +
                         line_converting("../PIC.TIM", "PIC.TIF") + line_cannot_create("PIC.TIF"));
    EXPECT_EQ(read_file(at(dir, "PIC.TIF")), old_bytes);
    EXPECT_EQ(entries_of(at(dir, "")), Names{"PIC.TIF"});
}

// A write that fails for want of room, with an input that cannot be read
// again to size a second try (a FIFO): the run gives up, leaving the earlier
// output as it was and no temporary file.
TEST(PipeInput, AFailedWriteFromAFifoLeavesTheEarlierOutput)
{
    if (const char* why = cannot_mount_named_only())
        GTEST_SKIP() << why;
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("PIC.TIM").c_str(), 0644), 0);
    fs::create_directory(dir.file(run_folder));
    NamedOnlyFolder named(dir.file(run_folder), NamedOnly::part_writes_no_room);
    ASSERT_TRUE(named.mounted());
    ASSERT_TRUE(write_file(at(dir, "PIC.TIF"), old_bytes));
    FifoWriter writer(dir.file("PIC.TIM"), tim_bytes(tim_pattern(2, 128, 400)));
    const RunResult r = run_program(timtotiff_exe(), timtotiff_argv({"../pic"}), at(dir, ""));
    writer.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info("../PIC.TIM", 15, 2, 128, 400) +
                         line_converting("../PIC.TIM", "PIC.TIF") + line_cannot_create("PIC.TIF"));
    EXPECT_EQ(read_file(at(dir, "PIC.TIF")), old_bytes);
    EXPECT_EQ(entries_of(at(dir, "")), Names{"PIC.TIF"});
}

// At the fewest open files "wb" needs (standard input, output and error,
// the input and the output), an earlier output is replaced or written
// through as with descriptors to spare, and a run that fails leaves it as
// such a run would: a plain file as it was, one written in place cut.
TEST(OutputLimits, TheFewestDescriptorsThatWbNeedsAreEnough)
{
    const TimImage image = tim_pattern(2, 64, 64);  // 8 KiB of pixels
    struct Case {
        const char* name;
        bool through_link;  // PIC.TIF a link to the earlier output
        long long file_size_limit;
        int status;
        bool cut;  // the earlier output ends empty; else as it was (on failure)
    };
    const Case cases[] = {
        {"plain", false, -1, 0, false},
        {"plain_failing", false, 4096, 2, false},
        {"link", true, -1, 0, false},
        {"link_failing", true, 4096, 2, true},
    };
    for (const Case& c : cases) {
        for (long long open_files : {64LL, 5LL}) {
            ScratchDir dir;
            ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
            const std::string earlier = dir.file(c.through_link ? "target" : "PIC.TIF");
            ASSERT_TRUE(write_file(earlier, old_bytes));
            if (c.through_link)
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
                EXPECT_EQ(read_file(earlier), c.cut ? Bytes{} : old_bytes) << what;
            }
            EXPECT_EQ(dir.entries(), c.through_link ? (Names{"PIC.TIF", "PIC.TIM", "target"}) : (Names{"PIC.TIF", "PIC.TIM"}))
                << what;
        }
    }
}

}  // namespace

namespace {

// Where the runs at once write their one output.
enum class RaceFolder {
    disk,        // the test's own folder (a file with no name, linked)
    tmpfs,       // a tmpfs
    named_only,  // a FUSE folder that makes only named files
};

struct ManyRunsCase {
    const char* what;
    RaceFolder folder;
    bool hard_link;  // PIC.TIF has a second name, so every run writes it in place
};

void PrintTo(const ManyRunsCase& c, std::ostream* os)
{
    *os << c.what;
}

const ManyRunsCase many_runs_cases[] = {
    {"on_disk", RaceFolder::disk, false},
    {"on_tmpfs", RaceFolder::tmpfs, false},
    {"named_only", RaceFolder::named_only, false},
    {"in_place_through_a_hard_link", RaceFolder::disk, true},
    {"in_place_on_tmpfs", RaceFolder::tmpfs, true},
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
    if (c.hard_link) {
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
        if (c.hard_link) {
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

struct ClashCase {
    const char* what;
    std::vector<std::string> strace_options;
    bool earlier;  // an earlier output to replace
    int status;
};

void PrintTo(const ClashCase& c, std::ostream* os)
{
    *os << c.what;
}

// The name drawn for the link before the rename taken (strace answers
// EEXIST): the run draws another; with every one taken it gives up,
// leaving the earlier output, rather than write over it where it stands.
const ClashCase clash_cases[] = {
    {"first_drawn_name_taken", {"-e", "trace=linkat", "-e", "inject=linkat:error=EEXIST:when=1"}, true, 0},
    {"three_drawn_names_taken", {"-e", "trace=linkat", "-e", "inject=linkat:error=EEXIST:when=1..3"}, true, 0},
    {"every_drawn_name_taken", {"-e", "trace=linkat", "-e", "inject=linkat:error=EEXIST"}, true, 2},
};

class TemporaryNameClash : public ::testing::TestWithParam<ClashCase> {};

TEST_P(TemporaryNameClash, DrawsAgainOrGivesUpWithTheEarlierOutputWhole)
{
    const ClashCase& c = GetParam();
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 32, 32);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    const RunResult r = run_program(strace_exe, traced(c.strace_options, {"pic"}), dir.path());
    EXPECT_EQ(r.status, c.status);
    const std::string start = console_start() + line_info("PIC.TIM", 15, 2, 32, 32) + line_converting("PIC.TIM", "PIC.TIF");
    EXPECT_EQ(r.out, start + (c.status == 0 ? line_done() : line_cannot_create("PIC.TIF")));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), c.status == 0 ? expected_tiff(image) : old_bytes);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

INSTANTIATE_TEST_SUITE_P(Table, TemporaryNameClash, ::testing::ValuesIn(clash_cases),
                         [](const auto& info) { return std::string(info.param.what); });

// The system calls a traced run made, one a line, as strace writes them.
std::vector<std::string> calls_of(const std::string& log)
{
    std::ifstream f(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
        lines.push_back(line);
    return lines;
}

// The index of the first call of that name (each line is the process
// number, then the call), or -1.
long first_call(const std::vector<std::string>& calls, const std::string& name)
{
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::size_t at = calls[i].find(' ');
        if (at != std::string::npos && calls[i].find_first_not_of(' ', at) == calls[i].find(name + "("))
            return static_cast<long>(i);
    }
    return -1;
}

// ext4 writes a new file's data out inside a rename that replaces a file;
// the run starts that writing before it links the file, while it still has
// no name. A new output, and a file system that does no such thing, are
// asked for nothing.
TEST(OutputWriteOut, StartsBeforeTheLinkOnlyWhereTheRenameWouldWriteItOut)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
    Undo undo;
    ScratchDir top;
    struct Where {
        std::string folder;
        bool ext4;
    };
    std::vector<Where> wheres;
    struct statfs fs_of_tests;
    ASSERT_EQ(statfs(top.path().c_str(), &fs_of_tests), 0);
    const bool tests_on_ext4 = fs_of_tests.f_type == 0xEF53;
    if (tests_on_ext4) {
        wheres.push_back({top.file("disk"), true});
        fs::create_directory(top.file("disk"));
    } else if (root() && have("/sbin/mkfs.ext4")) {
        const std::string image = top.file("ext4.img");
        ASSERT_TRUE(write_file(image, {}));
        ASSERT_EQ(truncate(image.c_str(), 16 << 20), 0);
        ASSERT_EQ(run_program("/sbin/mkfs.ext4", {"mkfs.ext4", "-q", image}, ".").status, 0);
        fs::create_directory(top.file("disk"));
        ASSERT_EQ(run_program("/bin/mount", {"mount", "-o", "loop", image, top.file("disk")}, ".").status, 0);
        undo_later.push_back({"/bin/umount", top.file("disk")});
        wheres.push_back({top.file("disk"), true});
    }
    if (root()) {
        fs::create_directory(top.file("tmpfs"));
        mount_tmpfs(top.file("tmpfs"), "16m");
        wheres.push_back({top.file("tmpfs"), false});
    }
    if (wheres.empty())
        GTEST_SKIP() << "no ext4 here to try, and no root to mount one";
    const TimImage image = tim_pattern(2, 256, 64);
    for (const Where& w : wheres)
        for (bool earlier : {true, false}) {
            ASSERT_TRUE(write_file(w.folder + "/PIC.TIM", tim_bytes(image)));
            fs::remove(w.folder + "/PIC.TIF");
            if (earlier) {
                ASSERT_TRUE(write_file(w.folder + "/PIC.TIF", old_bytes));
            }
            const std::string log = top.file("calls.log");
            std::vector<std::string> argv = traced({"-e", "trace=/^sync_file_range,linkat,rename"}, {"pic"});
            argv[4] = log;  // "-o": where strace writes
            const RunResult r = run_program(strace_exe, argv, w.folder);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(read_file(w.folder + "/PIC.TIF"), expected_tiff(image));
            const std::vector<std::string> calls = calls_of(log);
            const long sync = std::max(first_call(calls, "sync_file_range"), first_call(calls, "sync_file_range2"));
            const long linked = first_call(calls, "linkat");
            const std::string what = w.folder + (earlier ? " replacing" : " new");
            ASSERT_GE(linked, 0) << what;
            if (w.ext4 && earlier) {
                EXPECT_GE(sync, 0) << what;
                EXPECT_LT(sync, linked) << what;
            } else {
                EXPECT_EQ(sync, -1) << what;
            }
        }
}

// Another run's rename takes the earlier output away from under the run
// while it is being given to the new file (its attributes asked for by a
// name that, for that moment, leads nowhere: strace holds the call before
// and after it), and that run's own complete TIFF then stands at the name:
// the run looks again and replaces it by a rename, never writing its TIFF
// into the other run's file.
TEST(OutputRace, AnOutputTakenAwayWhileItIsGivenOverIsLookedAtAgain)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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

// Whether a system call number is one that makes a hard link: linkat, and
// link where there is one.
bool links_a_file(long nr)
{
#ifdef SYS_link
    if (nr == SYS_link)
        return true;
#endif
    return nr == SYS_linkat;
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
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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

// Whether the process is in a write to a descriptor other than the
// console's (held there by strace).
bool writes_a_file(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    std::string fd;
    if (!(f >> nr >> fd))
        return false;
    return (nr == SYS_write || nr == SYS_writev) && fd != "0x1" && fd != "0x2";
}

// Which of a traced run's ioctl calls set a file's flags, counting from 1
// as strace's "when" does; 0 when none did.
long flags_setting_call(const std::string& log)
{
    long n = 0;
    for (const std::string& line : calls_of(log)) {
        if (line.find(" ioctl(") == std::string::npos)
            continue;
        ++n;
        if (line.find("FS_IOC_SETFLAGS") != std::string::npos)
            return n;
    }
    return 0;
}

// A FIFO's reader that takes a few bytes and goes: the run's standard
// input, a file opened for reading and writing, is none of the output's and
// keeps its bytes.
TEST(OutputFifo, AReaderThatQuitsEarlyLeavesAStandardInputOpenForWritingAsItWas)
{
    ScratchDir dir;
    // More than a pipe holds: the run is still writing when the reader goes.
    const TimImage image = tim_pattern(2, 256, 256);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_EQ(mkfifo(dir.file("PIC.TIF").c_str(), 0644), 0);
    const Bytes input_bytes(3 * page, 's');
    ASSERT_TRUE(write_file(dir.file("input.bin"), input_bytes));
    std::thread reader([&] {
        const int fd = open(dir.file("PIC.TIF").c_str(), O_RDONLY);
        unsigned char first[16];
        if (fd >= 0) {
            (void)!read(fd, first, sizeof first);
            close(fd);
        }
    });
    // "<>": standard input opened for reading and writing.
    const RunResult r =
        run_program("/bin/sh", {"sh", "-c", "exec \"$0\" pic <>input.bin", timtotiff_exe()}, dir.path());
    reader.join();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, 256, 256) +
                         line_converting("PIC.TIM", "PIC.TIF") + line_cannot_create("PIC.TIF"));
    EXPECT_EQ(read_file(dir.file("input.bin")), input_bytes);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.file("PIC.TIF"))));
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM", "input.bin"}));
}

// Written where it stands (it has two names) at the fewest descriptors, so
// that a failed write cuts it by its name: another file moved onto that
// name meanwhile is not the one written, and is left as it is.
TEST(OutputFailure, AFileMovedOntoTheNameOfAnOutputWrittenInPlaceIsNotCut)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, 64, 64) + line_converting("PIC.TIM", "PIC.TIF") +
                         line_cannot_create("PIC.TIF"));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), theirs);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM", "other.tif"}));
}

// The system's random bytes all zero (made so by strace): every name drawn
// is the same, and a leftover stands there. The run cannot create the
// output, and touches neither the earlier output nor the leftover.
TEST(TemporaryNameClash, ALeftoverAtTheOnlyNameDrawnIsNeverTakenForTheNewFile)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(2, 32, 32))));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    const Bytes leftover{'l', 'e', 'f', 't'};
    ASSERT_TRUE(write_file(dir.file("PIC.TIF.part0000000000"), leftover));
    const RunResult r = run_program(
        strace_exe, traced({"-e", "trace=getrandom", "-e", "inject=getrandom:poke_exit=@arg1=00000000000000000000"}, {"pic"}),
        dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, 32, 32) + line_converting("PIC.TIM", "PIC.TIF") +
                         line_cannot_create("PIC.TIF"));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), old_bytes);
    EXPECT_EQ(read_file(dir.file("PIC.TIF.part0000000000")), leftover);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIF.part0000000000", "PIC.TIM"}));
}

// The input renamed to the output's name while the new output waits to be
// linked there (held by strace): that is the input itself, which the run
// refuses to write, and says so.
TEST(OutputRace, AnInputRenamedToTheOutputsNameBeforeTheLinkIsRefused)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
    ScratchDir dir;
    const Bytes tim = tim_bytes(tim_pattern(2, 32, 32));
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim));
    Process run(strace_exe, traced({"-e", "trace=linkat", "-e", "inject=linkat:delay_enter=1000000"}, {"pic"}),
                dir.path());
    ASSERT_TRUE(eventually([&] { return links_a_file(syscall_of(run.pid())); }));
    ASSERT_EQ(rename(dir.file("PIC.TIM").c_str(), dir.file("PIC.TIF").c_str()), 0);
    const RunResult r = run.wait();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, 32, 32) + line_converting("PIC.TIM", "PIC.TIF") +
                         line_cannot_create("PIC.TIF"));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), tim);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF"}));
}

// Without /proc (a container's), a file with no name cannot be linked: the
// run makes a named one, and a failed run leaves the earlier output as it
// was.
TEST(OutputFailure, WithoutProcAFailedRunLeavesTheEarlierOutputAsItWas)
{
    if (!root() || !have("/usr/bin/unshare"))
        GTEST_SKIP() << "hiding /proc needs root and unshare";
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(2, 256, 256))));
    const Bytes old(30000, 'o');
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old));
    RunOptions limited;
    limited.file_size_limit = 40000;
    // An empty file system over /proc, in a mount namespace of the run's own.
    const RunResult r = run_program("/usr/bin/unshare",
                                    {"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                     "mount -t tmpfs none /proc && exec \"$0\" pic", timtotiff_exe()},
                                    dir.path(), limited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 15, 2, 256, 256) +
                         line_converting("PIC.TIM", "PIC.TIF") + line_cannot_create("PIC.TIF"));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), old);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

// The earlier output changed while the run writes, and the new file then
// refused its bits (strace fails the second change of bits): written where
// it stands instead, as "wb" would have, with the bits it has now.
TEST(OutputRace, AnOutputChangedMeanwhileWhoseBitsCannotBeGivenAgainIsWrittenInPlace)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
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

// Flags the system says it set on the new file but did not (strace answers
// the call without making it): the new file lacks the earlier output's
// flags, so that one is written where it stands and keeps them.
TEST(OutputFlags, FlagsTheSystemSaysItSetButDidNotKeepTheOutputWrittenInPlace)
{
    if (!can_trace())
        GTEST_SKIP() << cannot_trace;
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 32, 32);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    if (run_program("/usr/bin/chattr", {"chattr", "+d", dir.file("PIC.TIF")}, ".").status != 0)
        GTEST_SKIP() << "the test folder's file system has no flags to set";
    // A first run shows which ioctl call sets the new file's flags. Each
    // new file the run tries asks for the earlier output's flags and its
    // own, sets them and asks again: every fourth call from there on.
    ScratchDir logs;
    ASSERT_EQ(run_program(strace_exe, traced({"-o", logs.file("calls"), "-e", "trace=ioctl"}, {"pic"}), dir.path()).status,
              0);
    const long setting = flags_setting_call(logs.file("calls"));
    ASSERT_GT(setting, 0);
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), old_bytes));
    ASSERT_NE(flags_of(dir.file("PIC.TIF")) & FS_NODUMP_FL, 0);
    const ino_t earlier = stat_of(dir.file("PIC.TIF")).st_ino;
    const RunResult r = run_program(
        strace_exe,
        traced({"-e", "trace=ioctl", "-e", "inject=ioctl:retval=0:when=" + std::to_string(setting) + "+4"}, {"pic"}),
        dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
    EXPECT_NE(flags_of(dir.file("PIC.TIF")) & FS_NODUMP_FL, 0);
    EXPECT_EQ(stat_of(dir.file("PIC.TIF")).st_ino, earlier);
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

}  // namespace
