// How the Windows output is written, row by row: what stands at the name,
// as the program asks the system, and the way chosen. A row that goes
// through a temporary file must never be written in place, or a failed run
// would destroy the earlier output.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/output_choice.h"

namespace {

struct ChoiceCase {
    const char* name;
    OutputStanding standing;
    OutputChoice choice;
};

// has_full_path, exists, free, folder_or_read_only, reparse_point, is_input, plain
const ChoiceCase choice_cases[] = {
    {"nothing", {true, false, true, false, false, false, false}, choose_temporary},
    {"nothing_without_a_full_path", {false, false, true, false, false, false, false}, choose_in_place},
    // A name that cannot be looked at: "wb" tries, and says why it cannot.
    {"unknown", {true, false, false, false, false, false, false}, choose_in_place},
    {"plain", {true, true, false, false, false, false, true}, choose_temporary},
    {"hidden_or_system", {true, true, false, false, false, false, true}, choose_temporary},
    {"plain_without_a_full_path", {false, true, false, false, false, false, true}, choose_in_place},
    {"read_only", {true, true, false, true, false, false, false}, choose_refusal},
    {"folder", {true, true, false, true, false, false, false}, choose_refusal},
    {"read_only_link", {true, true, false, true, true, false, false}, choose_refusal},
    {"link", {true, true, false, false, true, false, false}, choose_in_place},
    {"hard_linked", {true, true, false, false, false, false, false}, choose_in_place},
    {"the_input", {true, true, false, false, false, true, false}, choose_refusal},
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowsOutputChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(WindowsOutputChoice, IsTheWayThatRowMustBeWritten)
{
    EXPECT_EQ(choose_output(GetParam().standing), GetParam().choice);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsOutputChoice, ::testing::ValuesIn(choice_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
