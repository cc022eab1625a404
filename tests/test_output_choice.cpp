// How the output is written, for what stands at the name as no file that
// the output table (tests/test_output.cpp) sets up can show it: each of
// that table's rows asks the program what it sees at a real file and checks
// the way chosen there. A row that goes through a temporary file must never
// be written in place, or a failed run would destroy the earlier output.
#include <gtest/gtest.h>

#if defined(__linux__) && __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif

#include <string>
#include <vector>

#include "platform/posix/carry_over.h"
#include "platform/posix/output_choice.h"

namespace {

struct ChoiceCase {
    const char* name;
    OutputStanding standing;
    OutputChoice choice;
};

// Flags as read from a file system that has them: these, or none.
constexpr OldFlags flags_read(int flags)
{
    OldFlags f{};
    f.readable = true;
    f.known = true;
    f.flags = flags;
    return f;
}

constexpr OldFlags no_flags = flags_read(0);

// From a file system that has none to give.
constexpr OldFlags flags_unknown = [] {
    OldFlags f{};
    f.readable = true;
    return f;
}();

// From a file that could not be opened to ask.
constexpr OldFlags flags_unreadable{};

// Nothing known of the name: every field false.
constexpr OutputStanding nothing_known{};

// A plain file of the user's, which the user may write, with no flags.
constexpr OutputStanding plain_ours = [] {
    OutputStanding s{};
    s.exists = true;
    s.plain = true;
    s.ours = true;
    s.writable = true;
    s.flags = no_flags;
    return s;
}();

OutputStanding with(OutputStanding s, bool OutputStanding::*field, bool value)
{
    s.*field = value;
    return s;
}

OutputStanding with_flags(OutputStanding s, OldFlags flags)
{
    s.flags = flags;
    return s;
}

std::vector<ChoiceCase> choice_cases()
{
    return {
        // A name that cannot be looked at (a folder on the way that cannot
        // be entered): "wb" tries, and says why it cannot. The output is
        // always in the run's own folder, which the user is in.
        {"unknown", nothing_known, choose_in_place},
        // A file of another user bound there: whose it is decides first.
        // (The table binds only the user's own.)
        {"mount_point_of_another_user", with(with(plain_ours, &OutputStanding::mount_point, true),
                                              &OutputStanding::ours, false),
         choose_in_place},
        // What the file system under the tests may or may not be: one with
        // no flags (tmpfs before Linux 6.0, NFS), and a file whose flags
        // cannot be asked for.
        {"no_flags_on_this_file_system", with_flags(plain_ours, flags_unknown), choose_temporary},
        {"flags_cannot_be_read", with_flags(plain_ours, flags_unreadable), choose_in_place},
#if defined(FS_IOC_GETFLAGS)
        // Flags the table's files have only where their file system gives
        // them (ext4's extents, DAX on ext4 and XFS), and one no system has:
        // which a new file can be given shows only once it exists, so each
        // goes to the new file first.
        {"extents", with_flags(plain_ours, flags_read(FS_EXTENT_FL)), choose_temporary},
        {"dax", with_flags(plain_ours, flags_read(FS_DAX_FL | FS_EXTENT_FL)), choose_temporary},
        {"unknown_flag", with_flags(plain_ours, flags_read(0x01000000)), choose_temporary},
#endif
    };
}

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputChoiceRow : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(OutputChoiceRow, IsTheWayThatRowMustBeWritten)
{
    EXPECT_EQ(choose_output(GetParam().standing), GetParam().choice);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputChoiceRow, ::testing::ValuesIn(choice_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Attribute name lists as the system gives them, each name closed by a zero.
AttributeNames names_of(const std::string& list)
{
    return {list.data(), list.size()};
}

std::vector<std::string> each_of(const std::string& list)
{
    std::vector<std::string> seen;
    each_attribute(names_of(list), [&](const char* a) {
        seen.push_back(a);
        return true;
    });
    return seen;
}

struct AttributeCase {
    const char* name;
    std::string old_names;  // the earlier output's
    std::string new_names;  // the fresh temporary file's
    std::vector<std::string> to_remove;  // of the new file's, those the old one lacks
};

const std::string acl = std::string("system.posix_acl_access") + '\0';
const std::string note = std::string("user.note") + '\0';
const std::string label = std::string("security.selinux") + '\0';
const std::string capability = std::string("security.capability") + '\0';

const AttributeCase attribute_cases[] = {
    {"none", "", "", {}},
    {"user_attribute", note, "", {}},
    {"acl_entry", acl, "", {}},
    // The folder's default ACL gives the new file one the old lacks.
    {"default_acl_folder", "", acl, {"system.posix_acl_access"}},
    {"default_acl_folder_with_attribute", note, acl, {"system.posix_acl_access"}},
    // A label every new file gets, which the old one has too.
    {"security_label_on_both", label + note, label, {}},
    {"capabilities_as_root", capability + acl, acl + label, {"security.selinux"}},
    // Every extra goes, in the new list's order, however many.
    {"two_extras_around_a_shared_one", note, acl + note + label, {"system.posix_acl_access", "security.selinux"}},
    // A name is the old one's only when whole: one it begins is another.
    {"a_longer_name_on_the_old_file", std::string("user.note2") + '\0', note, {"user.note"}},
};

void PrintTo(const AttributeCase& c, std::ostream* os)
{
    *os << c.name;
}

class AttributeRow : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeRow, EveryNameIsVisitedOnceAndOnlyTheNewFilesExtrasGo)
{
    const AttributeCase& c = GetParam();
    // Each list is read whole, name by name, and no further.
    std::string joined;
    for (const std::string& a : each_of(c.old_names))
        joined += a + '\0';
    EXPECT_EQ(joined, c.old_names);
    std::vector<std::string> removed;
    EXPECT_TRUE(attributes_to_remove(names_of(c.old_names), names_of(c.new_names), [&](const char* a) {
        removed.push_back(a);
        return true;
    }));
    EXPECT_EQ(removed, c.to_remove);
    // A removal refused stops the walk at the first name to remove.
    std::size_t asked = 0;
    EXPECT_EQ(attributes_to_remove(names_of(c.old_names), names_of(c.new_names), [&](const char*) {
                  ++asked;
                  return false;
              }),
              c.to_remove.empty());
    EXPECT_EQ(asked, c.to_remove.empty() ? 0u : 1u);
    for (const std::string& a : each_of(c.old_names))
        EXPECT_TRUE(attribute_listed(names_of(c.old_names), a.c_str())) << a;
}

INSTANTIATE_TEST_SUITE_P(Table, AttributeRow, ::testing::ValuesIn(attribute_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AttributeNames, AStopAskedForStopsTheWalk)
{
    int seen = 0;
    EXPECT_FALSE(each_attribute(names_of(note + acl), [&](const char*) { return ++seen < 1; }));
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(attribute_listed(names_of(note), "user.not"));
    EXPECT_FALSE(attribute_listed(names_of(note), "user.note2"));
}

#if defined(FS_IOC_GETFLAGS)
// Whether the new file, as made, already shows the old one's flags.
enum class ShowsOld { no, yes };

struct FlagCase {
    const char* name;
    int old_flags;
    int new_flags;  // as the new file has them when made
    int wanted;     // what it must be given
    ShowsOld carried;
};

const FlagCase flag_cases[] = {
    {"none", 0, 0, 0, ShowsOld::yes},
    {"file_flags", FS_NODUMP_FL | FS_NOATIME_FL, 0, FS_NODUMP_FL | FS_NOATIME_FL, ShowsOld::no},
    // A flag the folder gives every new file, which the old one lacks: a
    // user's (no access times) or one only root sets (DAX).
    {"inherited_flag_dropped", 0, FS_NOATIME_FL, 0, ShowsOld::no},
    {"inherited_dax_dropped", FS_EXTENT_FL, FS_EXTENT_FL | FS_DAX_FL, FS_EXTENT_FL, ShowsOld::no},
    // The folder gives it, and the old file, made there, has it too.
    {"inherited_dax_kept", FS_EXTENT_FL | FS_DAX_FL, FS_EXTENT_FL | FS_DAX_FL, FS_EXTENT_FL | FS_DAX_FL, ShowsOld::yes},
    // How the file system keeps the bytes is the new file's own.
    {"storage_flags_kept", FS_NODUMP_FL, FS_EXTENT_FL, FS_EXTENT_FL | FS_NODUMP_FL, ShowsOld::no},
    {"old_storage_flags_left", FS_INLINE_DATA_FL | FS_EXTENT_FL, 0, 0, ShowsOld::yes},
    {"already_so", FS_NODUMP_FL, FS_NODUMP_FL | FS_EXTENT_FL, FS_NODUMP_FL | FS_EXTENT_FL, ShowsOld::yes},
    // Flags no user may set, asked of the new file too: where the system
    // refuses or ignores them, the second look shows it.
    {"dax", FS_DAX_FL | FS_EXTENT_FL, FS_EXTENT_FL, FS_DAX_FL | FS_EXTENT_FL, ShowsOld::no},
    {"journalled_data", FS_JOURNAL_DATA_FL, 0, FS_JOURNAL_DATA_FL, ShowsOld::no},
    {"unknown_flag", 0x01000000, 0, 0x01000000, ShowsOld::no},
};

void PrintTo(const FlagCase& c, std::ostream* os)
{
    *os << c.name;
}

class FlagRow : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagRow, TheNewFileGetsTheOldOnesOwnFlags)
{
    const FlagCase& c = GetParam();
    EXPECT_EQ(flags_carrying(c.old_flags, c.new_flags), c.wanted);
    EXPECT_EQ(flags_carried(c.old_flags, c.new_flags), c.carried == ShowsOld::yes);
    // Once given them, it shows them; left as it was, it shows them only
    // if it did already.
    EXPECT_TRUE(flags_carried(c.old_flags, flags_carrying(c.old_flags, c.new_flags)));
}

INSTANTIATE_TEST_SUITE_P(Table, FlagRow, ::testing::ValuesIn(flag_cases),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
