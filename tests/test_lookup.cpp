// Which file a run reads when several spellings of the input name exist,
// and names as long as the system takes and longer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "posix_support.h"

namespace {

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
    SKIP_UNLESS_TRACEABLE();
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

}  // namespace
