// How the output is written, row by row of the output table: what stands at
// the name, as the program asks the system, and the way chosen. A row that
// goes through a temporary file must never be written in place, or a failed
// run would destroy the earlier output.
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

// Flags as read from a file system that has them, and from one without.
constexpr OldFlags no_flags{true, true, 0};
constexpr OldFlags flags_unknown{true, false, 0};
constexpr OldFlags flags_unreadable{false, false, 0};
#if defined(FS_IOC_GETFLAGS)
constexpr OldFlags dump_and_atime_flags{true, true, FS_NODUMP_FL | FS_NOATIME_FL};
constexpr OldFlags append_only{true, true, FS_APPEND_FL};
constexpr OldFlags immutable{true, true, FS_IMMUTABLE_FL};
#endif

// exists, free, plain, ours, is_input, writable, mount_point, flags
constexpr OutputStanding nothing_there{false, true, false, false, false, false, false, {}};
constexpr OutputStanding plain_ours{true, false, true, true, false, true, false, no_flags};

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

// The output table's rows (tests/test_output.cpp), each as the system shows
// it to the program that runs it.
std::vector<ChoiceCase> choice_cases()
{
    const OutputStanding link{true, false, false, true, false, false, false, {}};
    return {
        {"nothing", nothing_there, choose_temporary},
        {"default_acl_folder_new_file", nothing_there, choose_temporary},
        // A name that cannot be looked at (a folder on the way that cannot
        // be entered): "wb" tries, and says why it cannot.
        {"unknown", {false, false, false, false, false, false, false, {}}, choose_in_place},
        {"private_file", plain_ours, choose_temporary},
        {"group_writable_file", plain_ours, choose_temporary},
        {"write_only_file", plain_ours, choose_temporary},
        {"read_only_file", with(plain_ours, &OutputStanding::writable, false), choose_refusal},
        // Root may write it, and owns everything.
        {"read_only_file_as_root", plain_ours, choose_temporary},
        {"other_users_file", plain_ours, choose_temporary},
        {"writable_file_of_another_user", with(plain_ours, &OutputStanding::ours, false), choose_in_place},
        {"directory", with(plain_ours, &OutputStanding::plain, false), choose_in_place},
        {"symlink", link, choose_in_place},
        {"dangling_symlink", link, choose_in_place},
        {"symlink_to_input", link, choose_in_place},
        // Two names: whatever the other one shows must change with it.
        {"hard_link", with(plain_ours, &OutputStanding::plain, false), choose_in_place},
        {"hard_link_to_input", with(plain_ours, &OutputStanding::plain, false), choose_in_place},
        {"input_itself", with(plain_ours, &OutputStanding::is_input, true), choose_refusal},
        {"file_in_read_only_folder", plain_ours, choose_temporary},
        // The attribute rows: the choice is the temporary file; whether the
        // new file can carry them is seen once it exists.
        {"acl_entry", plain_ours, choose_temporary},
        {"default_acl_folder", plain_ours, choose_temporary},
        {"user_attribute", plain_ours, choose_temporary},
        {"security_attribute", plain_ours, choose_temporary},
        {"capabilities_as_root", plain_ours, choose_temporary},
        {"secondary_group", plain_ours, choose_temporary},
        {"foreign_group", plain_ours, choose_temporary},
        {"setgid_without_group_execute_as_user", plain_ours, choose_temporary},
        {"setuid_as_user", plain_ours, choose_temporary},
        {"setgid_as_user", plain_ours, choose_temporary},
        {"setuid_as_root", plain_ours, choose_temporary},
        {"setgid_as_root", plain_ours, choose_temporary},
        {"mount_point", with(plain_ours, &OutputStanding::mount_point, true), choose_in_place},
        {"mount_point_as_user", with(plain_ours, &OutputStanding::mount_point, true), choose_in_place},
        {"mount_point_of_another_user", with(with(plain_ours, &OutputStanding::mount_point, true),
                                              &OutputStanding::ours, false),
         choose_in_place},
        {"no_flags_on_this_file_system", with_flags(plain_ours, flags_unknown), choose_temporary},
        {"flags_cannot_be_read", with_flags(plain_ours, flags_unreadable), choose_in_place},
#if defined(FS_IOC_GETFLAGS)
        {"file_flags", with_flags(plain_ours, dump_and_atime_flags), choose_temporary},
        {"append_only_as_root", with_flags(plain_ours, append_only), choose_in_place},
        {"immutable_as_root", with_flags(plain_ours, immutable), choose_in_place},
        {"extents", with_flags(plain_ours, OldFlags{true, true, FS_EXTENT_FL}), choose_temporary},
        {"dax", with_flags(plain_ours, OldFlags{true, true, FS_DAX_FL | FS_EXTENT_FL}), choose_in_place},
        {"unknown_flag", with_flags(plain_ours, OldFlags{true, true, 0x01000000}), choose_in_place},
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
struct FlagCase {
    const char* name;
    int old_flags;
    int fresh_flags;  // as the new file has them when made
    int wanted;       // what it must be given
    bool carried;     // whether, once given them, it shows the old one's
    bool can_be_carried;  // whether the old one's may be asked of a new file
};

const FlagCase flag_cases[] = {
    {"none", 0, 0, 0, true, true},
    {"file_flags", FS_NODUMP_FL | FS_NOATIME_FL, 0, FS_NODUMP_FL | FS_NOATIME_FL, true, true},
    // A flag the folder gives every new file, which the old one lacks.
    {"inherited_flag_dropped", 0, FS_NOATIME_FL, 0, true, true},
    // Flags no user sets (an extent-mapped file's) stay as the new file has them.
    {"system_flag_kept", FS_NODUMP_FL, FS_EXTENT_FL, FS_EXTENT_FL | FS_NODUMP_FL, true, true},
    {"already_so", FS_NODUMP_FL, FS_NODUMP_FL | FS_EXTENT_FL, FS_NODUMP_FL | FS_EXTENT_FL, true, true},
    // A file system that makes new files without extents: the old file's
    // stay only in place.
    {"extents_lost", FS_EXTENT_FL, 0, 0, false, true},
    // Flags that no user may set and no new file gets: only "wb" into the
    // old file keeps them.
    {"dax", FS_DAX_FL | FS_EXTENT_FL, FS_EXTENT_FL, FS_EXTENT_FL, false, false},
    {"journalled_data", FS_JOURNAL_DATA_FL, 0, 0, false, false},
    {"unknown_flag", 0x01000000, 0, 0, false, false},
    // A flag no user may set, given to every new file by the folder.
    {"dax_from_the_folder", FS_EXTENT_FL, FS_EXTENT_FL | FS_DAX_FL, FS_EXTENT_FL | FS_DAX_FL, true, true},
};

void PrintTo(const FlagCase& c, std::ostream* os)
{
    *os << c.name;
}

class FlagRow : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagRow, TheNewFileGetsTheOldOnesOwnFlags)
{
    const FlagCase& c = GetParam();
    EXPECT_EQ(flags_carrying(c.old_flags, c.fresh_flags), c.wanted);
    EXPECT_EQ(flags_carried(c.old_flags, c.fresh_flags, c.wanted), c.carried);
    EXPECT_EQ(flags_can_be_carried(c.old_flags), c.can_be_carried);
    // As made, it shows them only if it needs none given.
    EXPECT_EQ(flags_carried(c.old_flags, c.fresh_flags, c.fresh_flags), c.carried && c.wanted == c.fresh_flags);
}

INSTANTIATE_TEST_SUITE_P(Table, FlagRow, ::testing::ValuesIn(flag_cases),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
