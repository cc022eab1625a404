// What the program does to whatever stands at the output's name: the table
// of what may stand there, each row compared with what "wb" leaves, the way
// chosen for it, a failed run over it; a FIFO, a labelled file system and
// when the new file's data is written out.
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "posix_support.h"
#include "platform/posix/output_choice.h"

namespace {

mode_t current_umask()
{
    const mode_t m = umask(022);
    umask(m);
    return m;
}

int user_gid()
{
    return root() ? nobody : static_cast<int>(getgid());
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

// Who can make a row's set-up.
enum class SetUpBy {
    anyone,
    root,  // someone else's file, a mount
};

// Whether afterwards PIC.TIF is just as "wb" leaves it, written as the same
// user from the same set-up (all rows but those where "wb" would harm the
// input).
enum class LikeWb { no, yes };

// One row: what is put at PIC.TIF (the run's folder is `folder` inside the
// scratch directory), and what must hold afterwards.
struct TargetCase {
    std::string name;
    Who who;
    SetUpBy set_up_by;
    std::vector<const char*> tools;  // programs the set-up needs
    std::function<void(const ScratchDir&)> setup;
    Converts converts;
    LikeWb like_wb;
    std::function<void(const ScratchDir&, const Bytes& tiff)> check;
};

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
        {"nothing", Who::anyone, SetUpBy::anyone, {}, [](const ScratchDir&) {}, Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0666 & ~current_umask());
         }},
        {"private_file", Who::anyone, SetUpBy::anyone, {}, [](const ScratchDir& d) { plain_old_output(d, 0600); },
         Converts::yes, LikeWb::yes, expect_bits(0600)},
        {"group_writable_file", Who::anyone, SetUpBy::anyone, {},
         [](const ScratchDir& d) { plain_old_output(d, 0664); },
         Converts::yes, LikeWb::yes, expect_bits(0664)},
        {"read_only_file", Who::user, SetUpBy::anyone, {}, [](const ScratchDir& d) { plain_old_output(d, 0444); },
         Converts::no, LikeWb::yes,
         [](const ScratchDir& d, const Bytes&) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), old_bytes);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0444u);
         }},
        // Root may write a read-only file, and "wb" would.
        {"read_only_file_as_root", Who::root, SetUpBy::anyone, {},
         [](const ScratchDir& d) { plain_old_output(d, 0444); },
         Converts::yes, LikeWb::yes, expect_bits(0444)},
        {"directory", Who::anyone, SetUpBy::anyone, {},
         [](const ScratchDir& d) { fs::create_directory(at(d, "PIC.TIF")); },
         Converts::no, LikeWb::yes,
         [](const ScratchDir& d, const Bytes&) { EXPECT_TRUE(fs::is_directory(at(d, "PIC.TIF"))); }},
        {"symlink", Who::anyone, SetUpBy::anyone, {},
         [](const ScratchDir& d) {
             write_file(d.file("target.tif"), old_bytes);
             fs::create_symlink("../target.tif", at(d, "PIC.TIF"));
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_TRUE(fs::is_symlink(at(d, "PIC.TIF")));
             EXPECT_EQ(read_file(d.file("target.tif")), tiff);
         }},
        {"dangling_symlink", Who::anyone, SetUpBy::anyone, {},
         [](const ScratchDir& d) { fs::create_symlink("../made.tif", at(d, "PIC.TIF")); }, Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_TRUE(fs::is_symlink(at(d, "PIC.TIF")));
             EXPECT_EQ(read_file(d.file("made.tif")), tiff);
         }},
        {"hard_link", Who::anyone, SetUpBy::anyone, {},
         [](const ScratchDir& d) {
             write_file(d.file("other.tif"), old_bytes);
             fs::create_hard_link(d.file("other.tif"), at(d, "PIC.TIF"));
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(read_file(d.file("other.tif")), tiff);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_nlink, 2u);
         }},
        // The input itself, reached through a link: "wb" would destroy it.
        {"symlink_to_input", Who::anyone, SetUpBy::anyone, {},
         [](const ScratchDir& d) { fs::create_symlink("../PIC.TIM", at(d, "PIC.TIF")); }, Converts::no, LikeWb::no,
         [](const ScratchDir& d, const Bytes&) {
             EXPECT_TRUE(fs::is_symlink(at(d, "PIC.TIF")));
             EXPECT_EQ(read_file(d.file("PIC.TIM")), tim_bytes(table_image));
         }},
        {"hard_link_to_input", Who::anyone, SetUpBy::anyone, {},
         [](const ScratchDir& d) { fs::create_hard_link(d.file("PIC.TIM"), at(d, "PIC.TIF")); },
         Converts::no, LikeWb::no,
         [](const ScratchDir& d, const Bytes&) {
             EXPECT_EQ(read_file(d.file("PIC.TIM")), tim_bytes(table_image));
         }},
        {"write_only_file", Who::anyone, SetUpBy::anyone, {}, [](const ScratchDir& d) { plain_old_output(d, 0200); },
         Converts::yes, LikeWb::yes, expect_bits(0200)},
        // No temporary file can be made beside it: written in place.
        {"file_in_read_only_folder", Who::user, SetUpBy::anyone, {},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             chmod(at(d, "").c_str(), 0555);
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             chmod(at(d, "").c_str(), 0755);
         }},
        // As root, another user's file keeps its owner.
        {"other_users_file", Who::root, SetUpBy::anyone, {},
         [](const ScratchDir& d) {
             plain_old_output(d, 0640);
             EXPECT_EQ(chown(at(d, "PIC.TIF").c_str(), 65534, 65534), 0);
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_uid, 65534u);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_gid, 65534u);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0640u);
         }},
        // Someone else's file that the user may write: still theirs.
        {"writable_file_of_another_user", Who::user, SetUpBy::root, {},
         [](const ScratchDir& d) {
             plain_old_output(d, 0666);
             EXPECT_EQ(chown(at(d, "PIC.TIF").c_str(), 1, user_gid()), 0);
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_uid, 1u);
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0666u);
         }},
        // A named user's entry: the entry and the mask stay as they were.
        {"acl_entry", Who::anyone, SetUpBy::anyone, {"/usr/bin/setfacl"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0640);
             set_acl(at(d, "PIC.TIF"), "u:1:rw");
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(acl_of(at(d, "PIC.TIF")),
                       "user::rw-\nuser:1:rw-\ngroup::r--\nmask::rw-\nother::---\n\n");
         }},
        // The folder gives new files an ACL; the old file has none.
        {"default_acl_folder", Who::anyone, SetUpBy::anyone, {"/usr/bin/setfacl"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             set_acl(at(d, ""), "u:1:rwx", true);
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(acl_of(at(d, "PIC.TIF")), "user::rw-\ngroup::r--\nother::r--\n\n");
         }},
        {"default_acl_folder_new_file", Who::anyone, SetUpBy::anyone, {"/usr/bin/setfacl"},
         [](const ScratchDir& d) { set_acl(at(d, ""), "u:1:rwx", true); }, Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_NE(acl_of(at(d, "PIC.TIF")).find("user:1:rwx"), std::string::npos);
         }},
        {"user_attribute", Who::anyone, SetUpBy::anyone, {"/usr/bin/setfattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             ASSERT_EQ(tool({"/usr/bin/setfattr", "-n", "user.note", "-v", "kept", at(d, "PIC.TIF")}), "");
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(tool({"/usr/bin/getfattr", "--absolute-names", "-n", "user.note", at(d, "PIC.TIF")}),
                       "# file: " + at(d, "PIC.TIF") + "\nuser.note=\"kept\"\n\n");
         }},
        // An attribute with no value is an attribute all the same.
        {"empty_user_attribute", Who::anyone, SetUpBy::anyone, {"/usr/bin/setfattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             ASSERT_EQ(tool({"/usr/bin/setfattr", "-n", "user.empty", at(d, "PIC.TIF")}), "");
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(state_of(at(d, "PIC.TIF")).attributes.at("user.empty"), "");
         }},
        {"empty_security_attribute", Who::user, SetUpBy::root, {"/usr/bin/setfattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             ASSERT_EQ(tool({"/usr/bin/setfattr", "-n", "security.timtotiff", at(d, "PIC.TIF")}), "");
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(state_of(at(d, "PIC.TIF")).attributes.at("security.timtotiff"), "");
         }},
        // An attribute only root may give: the user's new file could not
        // carry it, so the file is written in place.
        {"security_attribute", Who::user, SetUpBy::root, {"/usr/bin/setfattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             ASSERT_EQ(tool({"/usr/bin/setfattr", "-n", "security.timtotiff", "-v", "kept", at(d, "PIC.TIF")}), "");
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(state_of(at(d, "PIC.TIF")).attributes.at("security.timtotiff"), "kept");
         }},
        // A write drops a file's capabilities, even root's.
        {"capabilities_as_root", Who::root, SetUpBy::anyone, {"/usr/sbin/setcap"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0755);
             ASSERT_EQ(run_program("/usr/sbin/setcap", {"setcap", "cap_net_raw+ep", at(d, "PIC.TIF")}, ".").status, 0);
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(state_of(at(d, "PIC.TIF")).attributes.count("security.capability"), 0u);
         }},
        // The user's file in one of the user's other groups stays in it.
        {"secondary_group", Who::user, SetUpBy::anyone, {},
         [](const ScratchDir& d) {
             plain_old_output(d, 0664);
             EXPECT_EQ(chown(at(d, "PIC.TIF").c_str(), -1, secondary_group()), 0);
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(static_cast<int>(stat_of(at(d, "PIC.TIF")).st_gid), secondary_group());
             EXPECT_EQ(mode_of(at(d, "PIC.TIF")), 0664u);
         }},
        // The user's file in a group the user is not in (root put it there).
        {"foreign_group", Who::user, SetUpBy::root, {},
         [](const ScratchDir& d) {
             plain_old_output(d, 0664);
             EXPECT_EQ(chown(at(d, "PIC.TIF").c_str(), -1, 1), 0);
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(stat_of(at(d, "PIC.TIF")).st_gid, 1u);
         }},
        // Set-group-ID without group execute marks mandatory locking; a
        // write keeps it. A user's write drops set-user-ID, and set-group-ID
        // with group execute; root's keeps both.
        {"setgid_without_group_execute_as_user", Who::user, SetUpBy::anyone, {},
         [](const ScratchDir& d) { plain_old_output(d, 02644); }, Converts::yes, LikeWb::yes, expect_bits(02644)},
        {"setuid_as_user", Who::user, SetUpBy::anyone, {}, [](const ScratchDir& d) { plain_old_output(d, 04755); },
         Converts::yes, LikeWb::yes, expect_bits(0755)},
        {"setgid_as_user", Who::user, SetUpBy::anyone, {}, [](const ScratchDir& d) { plain_old_output(d, 02755); },
         Converts::yes, LikeWb::yes, expect_bits(0755)},
        {"setuid_as_root", Who::root, SetUpBy::anyone, {}, [](const ScratchDir& d) { plain_old_output(d, 04755); },
         Converts::yes, LikeWb::yes, expect_bits(04755)},
        {"setgid_as_root", Who::root, SetUpBy::anyone, {}, [](const ScratchDir& d) { plain_old_output(d, 02755); },
         Converts::yes, LikeWb::yes, expect_bits(02755)},
        // Its own flags: no dump, no access times.
        {"file_flags", Who::anyone, SetUpBy::anyone, {"/usr/bin/chattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             set_flags(at(d, "PIC.TIF"), "dA");
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(state_of(at(d, "PIC.TIF")).flags, FS_NODUMP_FL | FS_NOATIME_FL);
         }},
        // DAX, a flag no user sets and no new file gets unasked: root may
        // give it to the new file on ext4 and XFS.
        {"dax_flag_as_root", Who::root, SetUpBy::anyone, {"/usr/bin/chattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             set_flags(at(d, "PIC.TIF"), "x");
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_NE(flags_of(at(d, "PIC.TIF")) & FS_DAX_FL, 0);
         }},
        // A folder that gives DAX to every new file: the old output, made
        // there, has it as the new one does, so it is replaced as any other.
        {"dax_folder_as_root", Who::root, SetUpBy::anyone, {"/usr/bin/chattr"},
         [](const ScratchDir& d) {
             set_flags(at(d, ""), "x");
             plain_old_output(d, 0644);
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_NE(flags_of(at(d, "PIC.TIF")) & FS_DAX_FL, 0);
         }},
        // Only to be appended to: "wb" cannot open it, and no new file may
        // take its place.
        {"append_only_as_root", Who::root, SetUpBy::anyone, {"/usr/bin/chattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             set_flags(at(d, "PIC.TIF"), "a");
         },
         Converts::no, LikeWb::yes,
         [](const ScratchDir& d, const Bytes&) { EXPECT_EQ(read_file(at(d, "PIC.TIF")), old_bytes); }},
        // Not to be changed at all: "wb" cannot open it either.
        {"immutable_as_root", Who::root, SetUpBy::anyone, {"/usr/bin/chattr"},
         [](const ScratchDir& d) {
             plain_old_output(d, 0644);
             set_flags(at(d, "PIC.TIF"), "i");
         },
         Converts::no, LikeWb::yes,
         [](const ScratchDir& d, const Bytes&) { EXPECT_EQ(read_file(at(d, "PIC.TIF")), old_bytes); }},
        // A file bound onto PIC.TIF: a mount point, which no rename can replace.
        {"mount_point", Who::anyone, SetUpBy::root, {"/bin/mount"},
         [](const ScratchDir& d) {
             write_file(d.file("bound.tif"), old_bytes);
             write_file(at(d, "PIC.TIF"), {});
             bind_mount(d.file("bound.tif"), at(d, "PIC.TIF"));
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) {
             EXPECT_EQ(read_file(at(d, "PIC.TIF")), tiff);
             EXPECT_EQ(read_file(d.file("bound.tif")), tiff);
         }},
        {"mount_point_as_user", Who::user, SetUpBy::root, {"/bin/mount"},
         [](const ScratchDir& d) {
             write_file(d.file("bound.tif"), old_bytes);
             write_file(at(d, "PIC.TIF"), {});
             bind_mount(d.file("bound.tif"), at(d, "PIC.TIF"));
         },
         Converts::yes, LikeWb::yes,
         [](const ScratchDir& d, const Bytes& tiff) { EXPECT_EQ(read_file(d.file("bound.tif")), tiff); }},
        // Its flags read through a descriptor for writing, the user being
        // kept from reading it.
        {"write_only_file_as_user", Who::user, SetUpBy::anyone, {}, [](const ScratchDir& d) { plain_old_output(d, 0200); },
         Converts::yes, LikeWb::yes, expect_bits(0200)},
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
    if (c.set_up_by == SetUpBy::root && !root())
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
    if (c.converts == Converts::yes) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, start + line_done());
    } else {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, start + line_cannot_create("PIC.TIF"));
    }
    const Bytes tiff = expected_tiff(table_image);
    c.check(dir, tiff);
    if (c.like_wb == LikeWb::yes) {
        EXPECT_EQ(write_as_wb_would(at(wb, "PIC.TIF"), tiff, options), c.converts == Converts::yes)
            << "what \"wb\" can open";
        EXPECT_EQ(state_of(at(dir, "PIC.TIF")), state_of(at(wb, "PIC.TIF")));
    }
    // No temporary file is left, and nothing else appears.
    const Names in_run = entries_of(dir.file(run_folder));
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
        if (c.converts == Converts::yes)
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
    EXPECT_EQ(r.out, failed_run_text("../PIC.TIM", 15, 2, 8, 4));
    const bool temporary = std::find(std::begin(through_temporary), std::end(through_temporary), c.name) !=
                           std::end(through_temporary);
    if (temporary) {
        EXPECT_EQ(state_of(at(dir, "PIC.TIF")), earlier);
    } else if (existed) {
        EXPECT_EQ(read_any(at(dir, "PIC.TIF")), Bytes{});
    }
    EXPECT_EQ(entries_of(dir.file(run_folder)), existed || c.name == "dangling_symlink" ? Names{"PIC.TIF"} : Names{});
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
        const Names in_run = entries_of(dir.file(run_folder));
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
    SKIP_UNLESS_TRACEABLE();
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

// Which of a traced run's ioctl calls set a file's flags, counting from 1
// as strace's "when" does; 0 when none did. A 32-bit program's call is
// FS_IOC32_SETFLAGS.
long flags_setting_call(const std::string& log)
{
    long n = 0;
    for (const std::string& line : calls_of(log)) {
        if (line.find(" ioctl(") == std::string::npos)
            continue;
        ++n;
        if (line.find("SETFLAGS") != std::string::npos)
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
    std::vector<std::string> argv{"sh", "-c", "exec \"$@\" pic <>input.bin", "sh"};
    for (const std::string& word : program_words(timtotiff_exe()))
        argv.push_back(word);
    const RunResult r = run_program("/bin/sh", argv, dir.path());
    reader.join();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, failed_run_text("PIC.TIM", 15, 2, 256, 256));
    EXPECT_EQ(read_file(dir.file("input.bin")), input_bytes);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.file("PIC.TIF"))));
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM", "input.bin"}));
}

// Flags the system says it set on the new file but did not (strace answers
// the call without making it): the new file lacks the earlier output's
// flags, so that one is written where it stands and keeps them.
TEST(OutputFlags, FlagsTheSystemSaysItSetButDidNotKeepTheOutputWrittenInPlace)
{
    SKIP_UNLESS_TRACEABLE();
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
