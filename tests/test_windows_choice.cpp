// How the Windows output is written, row by row: what stands at the name,
// as the program asks the system, and the way chosen. A row that goes
// through a temporary file must never be written in place, or a failed run
// would destroy the earlier output.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/output_choice.h"

namespace {

// What a row says of the output, one value for each field of OutputStanding.
enum class HasFullPath { no, yes };
// exists and free together: nothing there, something there, or not known.
enum class Stands { unknown, nothing, something };
enum class FolderOrReadOnly { no, yes };
enum class ReparsePoint { no, yes };
enum class IsInput { no, yes };
enum class Plain { no, yes };

struct ChoiceCase {
    const char* name;
    HasFullPath has_full_path;
    Stands stands;
    FolderOrReadOnly folder_or_read_only;
    ReparsePoint reparse_point;
    IsInput is_input;
    Plain plain;
    OutputChoice choice;
};

OutputStanding standing_of(const ChoiceCase& c)
{
    OutputStanding s{};
    s.has_full_path = c.has_full_path == HasFullPath::yes;
    s.exists = c.stands == Stands::something;
    s.free = c.stands == Stands::nothing;
    s.folder_or_read_only = c.folder_or_read_only == FolderOrReadOnly::yes;
    s.reparse_point = c.reparse_point == ReparsePoint::yes;
    s.is_input = c.is_input == IsInput::yes;
    s.plain = c.plain == Plain::yes;
    return s;
}

const ChoiceCase choice_cases[] = {
    {"nothing", HasFullPath::yes, Stands::nothing, FolderOrReadOnly::no, ReparsePoint::no, IsInput::no, Plain::no,
     choose_temporary},
    {"nothing_without_a_full_path", HasFullPath::no, Stands::nothing, FolderOrReadOnly::no, ReparsePoint::no,
     IsInput::no, Plain::no, choose_in_place},
    // A name that cannot be looked at: "wb" tries, and says why it cannot.
    {"unknown", HasFullPath::yes, Stands::unknown, FolderOrReadOnly::no, ReparsePoint::no, IsInput::no, Plain::no,
     choose_in_place},
    {"plain", HasFullPath::yes, Stands::something, FolderOrReadOnly::no, ReparsePoint::no, IsInput::no, Plain::yes,
     choose_temporary},
    {"hidden_or_system", HasFullPath::yes, Stands::something, FolderOrReadOnly::no, ReparsePoint::no, IsInput::no,
     Plain::yes, choose_temporary},
    {"plain_without_a_full_path", HasFullPath::no, Stands::something, FolderOrReadOnly::no, ReparsePoint::no,
     IsInput::no, Plain::yes, choose_in_place},
    {"read_only", HasFullPath::yes, Stands::something, FolderOrReadOnly::yes, ReparsePoint::no, IsInput::no,
     Plain::no, choose_refusal},
    {"folder", HasFullPath::yes, Stands::something, FolderOrReadOnly::yes, ReparsePoint::no, IsInput::no, Plain::no,
     choose_refusal},
    {"read_only_link", HasFullPath::yes, Stands::something, FolderOrReadOnly::yes, ReparsePoint::yes, IsInput::no,
     Plain::no, choose_refusal},
    {"link", HasFullPath::yes, Stands::something, FolderOrReadOnly::no, ReparsePoint::yes, IsInput::no, Plain::no,
     choose_in_place},
    {"hard_linked", HasFullPath::yes, Stands::something, FolderOrReadOnly::no, ReparsePoint::no, IsInput::no,
     Plain::no, choose_in_place},
    {"the_input", HasFullPath::yes, Stands::something, FolderOrReadOnly::no, ReparsePoint::no, IsInput::yes,
     Plain::no, choose_refusal},
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowsOutputChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(WindowsOutputChoice, IsTheWayThatRowMustBeWritten)
{
    EXPECT_EQ(choose_output(standing_of(GetParam())), GetParam().choice);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsOutputChoice, ::testing::ValuesIn(choice_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
