// Windows rows end to end: replacing an existing output, leftover temporary
// names, Unicode names through the same-file check, a name no UTF-8 holds,
// paths past the classic length limit, device names, and console line ends.
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "cli_support.h"

namespace {

TEST(PosixOnly, NotBuiltHere)
{
    GTEST_SKIP() << "the suites Output, OutputFifo, OutputLimits, Interrupt, Console, ReadError and Lookup "
                    "test permission bits, symbolic links, FIFOs, signals, resource limits and the lookup's "
                    "case-blind scan, which are POSIX's; they are built on POSIX only";
}

TEST(Windows, ReconversionReplacesTheEarlierOutput)
{
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), {'o', 'l', 'd'}));
    for (int mode = 0; mode < 4; ++mode) {
        const TimImage image = tim_pattern(mode, 8, 2);
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
        const RunResult r = run_timtotiff(dir, {"pic"});
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image)) << mode;
        EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"})) << mode;
    }
}

TEST(Windows, AReadOnlyFileIsLeftAlone)
{
    // The read-only attribute is what "wb" cannot write there.
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(2, 4, 4))));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), {'o', 'l', 'd'}));
    ASSERT_TRUE(SetFileAttributesA(dir.file("PIC.TIF").c_str(), FILE_ATTRIBUTE_READONLY));
    const RunResult r = run_timtotiff(dir, {"pic"});
    SetFileAttributesA(dir.file("PIC.TIF").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, failed_run_text("PIC.TIM", 15, 2, 4, 4));
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

TEST(Windows, AHardLinkedOutputIsWrittenThrough)
{
    ScratchDir dir;
    const TimImage image = tim_pattern(1, 4, 4);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_TRUE(write_file(dir.file("OTHER.TIF"), {'o', 'l', 'd'}));
    ASSERT_TRUE(CreateHardLinkA(dir.file("PIC.TIF").c_str(), dir.file("OTHER.TIF").c_str(), nullptr));
    EXPECT_EQ(run_timtotiff(dir, {"pic"}).status, 0);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
    EXPECT_EQ(read_file(dir.file("OTHER.TIF")), expected_tiff(image));
}

TEST(Windows, PlantedTemporaryNamesStopNoReplacement)
{
    // Every name the earlier scheme gave in turn, PIC.TIF.part and
    // PIC.TIF.part1 to PIC.TIF.part1000, planted beside an earlier output:
    // the run draws a name nobody could plant, replaces the output and
    // leaves every planted file as it was.
    ScratchDir dir;
    const TimImage image = tim_pattern(1, 4, 4);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), {'o', 'l', 'd'}));
    constexpr int planted = 1001;
    for (int n = 0; n < planted; ++n)
        ASSERT_TRUE(write_file(dir.file("PIC.TIF.part" + (n ? std::to_string(n) : std::string())), {'k', 'e', 'e', 'p'}));
    EXPECT_EQ(run_timtotiff(dir, {"pic"}).status, 0);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
    EXPECT_EQ(read_file(dir.file("PIC.TIF.part")), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(read_file(dir.file("PIC.TIF.part1")), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(read_file(dir.file("PIC.TIF.part1000")), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(dir.entries().size(), static_cast<std::size_t>(planted + 2));
}

TEST(Windows, AUnicodeNameThatIsItsOwnOutputIsLeftAlone)
{
    // Upper-casing leaves 表 be, so the input and the output are the same
    // file. Into the pipe the name comes in Shift JIS (code page 932 here).
    ScratchDir dir;
    const std::string name = "表.TIF";
    const std::string shown = "\x95\x5C.TIF";
    const Bytes tim = tim_bytes(tim_pattern(2, 4, 4));
    ASSERT_TRUE(write_file(dir.file(name), tim));
    const RunResult r = run_timtotiff(dir, {"表.tif"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_info(shown, 15, 2, 4, 4) + line_converting(shown, shown) +
                         line_cannot_create(shown));
    EXPECT_EQ(read_file(dir.file(name)), tim);

    // From another input, the same name is an output like any other.
    const TimImage image = tim_pattern(1, 4, 4);
    ASSERT_TRUE(write_file(dir.file("表.TIM"), tim_bytes(image)));
    EXPECT_EQ(run_timtotiff(dir, {"表"}).status, 0);
    EXPECT_EQ(read_file(dir.file(name)), expected_tiff(image));
}

TEST(Windows, ANameNoUtf8HoldsIsNeverOpened)
{
    // A lone surrogate has no UTF-8 form: the name cannot be held, and is
    // refused as one that cannot be opened, shown with "?" in its place.
    // Nothing is read in its stead: not the file a replacement character
    // would name, nor the one of that very name, where the file system
    // takes it.
    ScratchDir dir;
    const std::string lone = "\xED\xA0\x80";  // U+D800 alone, as wide() reads it
    ASSERT_TRUE(write_file(dir.file("\xEF\xBF\xBD.TIM"), tim_bytes(tim_pattern(1, 4, 4))));  // U+FFFD
    const bool held = put_file(dir.file(lone + ".TIM"), tim_bytes(tim_pattern(2, 4, 4)));
    for (const std::string& argument : {lone, lone + ".tim", "a" + lone + "b"}) {
        std::string shown = argument;
        shown.replace(shown.find(lone), lone.size(), "?");
        for (char& ch : shown)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 'a' + 'A');
        if (shown.find('.') == std::string::npos)
            shown += ".TIM";
        const RunResult r = run_timtotiff(dir, {argument});
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, console_start() + line_cannot_open(shown)) << shown;
    }
    // Nothing written: only the two inputs are there (a name holding a lone
    // surrogate is listed with U+FFFD in its place).
    const Names left = dir.entries();
    EXPECT_EQ(left.size(), held ? 2u : 1u);
    for (const std::string& e : left)
        EXPECT_EQ(e, "\xEF\xBF\xBD.TIM");
}

// The \\?\ form of a full path, which the classic length limit does not
// hold back.
std::string long_form(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return "\\\\?\\" + path;
}

TEST(Windows, PathsPastTheClassicLimitWork)
{
    // Input and output full paths longer than MAX_PATH (260) characters:
    // the input in two folders of 100 characters, the output's name of 234
    // (within the 255 bytes of UTF-8 a name may take on the Linux host, for
    // Wine) beside the earlier output it replaces, then written anew.
    ScratchDir dir;
    const std::string folder_a(100, 'f');
    const std::string folder_b = std::string(50, 'g') + [] {
        std::string s;
        for (int i = 0; i < 50; ++i)
            s += "長";
        return s;
    }();
    std::string stem;
    for (int i = 0; i < 5; ++i)
        stem += "長";
    stem += std::string(225, 'x');
    std::string stem_upper = stem;
    for (char& ch : stem_upper)
        if (ch == 'x')
            ch = 'X';
    const std::string input = folder_a + "/" + folder_b + "/" + stem + ".tim";
    ASSERT_TRUE(CreateDirectoryW(wide(long_form(dir.file(folder_a))).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(wide(long_form(dir.file(folder_a + "/" + folder_b))).c_str(), nullptr));
    ASSERT_GT(wide(dir.file(input)).size(), 400u);
    const std::string out_name = stem_upper + ".TIF";
    ASSERT_GT(wide(dir.file(out_name)).size(), static_cast<std::size_t>(MAX_PATH));
    const TimImage image = tim_pattern(1, 6, 3);
    ASSERT_TRUE(put_file(long_form(dir.file(input)), tim_bytes(image)));
    ASSERT_TRUE(put_file(long_form(dir.file(out_name)), {'o', 'l', 'd'}));

    // 長 is 0x92 0xB7 in Shift JIS.
    std::string shown_stem;
    for (int i = 0; i < 5; ++i)
        shown_stem += "\x92\xB7";
    shown_stem += std::string(225, 'X');
    std::string shown_b = std::string(50, 'G');
    for (int i = 0; i < 50; ++i)
        shown_b += "\x92\xB7";
    const std::string shown_in = std::string(100, 'F') + "\\" + shown_b + "\\" + shown_stem + ".TIM";
    for (const char* round : {"replacing", "anew"}) {
        std::string argument = input;
        std::replace(argument.begin(), argument.end(), '/', '\\');
        const RunResult r = run_timtotiff(dir, {argument});
        EXPECT_EQ(r.status, 0) << round;
        EXPECT_EQ(r.out, console_start() + line_info(shown_in, 8, 1, 6, 3) +
                             line_converting(shown_in, shown_stem + ".TIF") + line_done())
            << round;
        const std::wstring out = wide(long_form(dir.file(out_name)));
        const HANDLE h = CreateFileW(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << round;
        Bytes got(expected_tiff(image).size() + 1);
        DWORD n = 0;
        ReadFile(h, got.data(), static_cast<DWORD>(got.size()), &n, nullptr);
        CloseHandle(h);
        got.resize(n);
        EXPECT_EQ(got, expected_tiff(image)) << round;
        EXPECT_EQ(dir.entries(), (Names{folder_a, out_name})) << round;
        if (std::string(round) == "replacing") {
            ASSERT_TRUE(DeleteFileW(out.c_str()));
        }
    }
}

// The scratch folder in Wine's \\?\unix\ form, through which names are made
// as spelled, beside names that differ from them only in case, as in a
// case-sensitive folder; empty where the tests run on Windows itself.
std::string exact_case_form(const ScratchDir& dir)
{
    using UnixName = char*(CDECL*)(LPCWSTR);
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (!found)
        return "";
    char* unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(found))(wide(dir.path()).c_str());
    if (!unix_name)
        return "";
    std::string form = "\\\\?\\unix" + std::string(unix_name);
    HeapFree(GetProcessHeap(), 0, unix_name);
    std::replace(form.begin(), form.end(), '/', '\\');
    return form;
}

// What a case-sensitive folder holds: a file with one of two images, or a
// folder.
enum class Held { image_a, image_b, folder };

struct LookupCase {
    const char* name;
    std::vector<std::pair<std::string, Held>> entries;
    std::string argument;
    Held read;  // the image converted; folder: none ("cannot open")
};

void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowsLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(WindowsLookup, TypedSpellingsFirstThenTheUpperCasedName)
{
    const LookupCase& c = GetParam();
    ScratchDir dir;
    const std::string exact = exact_case_form(dir);
    if (exact.empty())
        GTEST_SKIP() << "names that differ only in case are made here through Wine's \\\\?\\unix\\ names";
    const TimImage a = tim_pattern(1, 4, 4);
    const TimImage b = tim_pattern(2, 4, 2);
    for (const auto& [name, held] : c.entries) {
        const std::string path = exact + "\\" + name;
        if (held == Held::folder)
            ASSERT_TRUE(CreateDirectoryW(wide(path).c_str(), nullptr)) << name;
        else
            ASSERT_TRUE(put_file(path, tim_bytes(held == Held::image_a ? a : b))) << name;
    }
    ASSERT_EQ(dir.entries().size(), c.entries.size()) << "the names were not made side by side";

    std::string shown = c.argument.find('.') == std::string::npos ? c.argument + ".TIM" : c.argument;
    for (char& ch : shown)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    const std::string out_name = shown.substr(0, shown.find('.')) + ".TIF";
    const RunResult r = run_timtotiff(dir, {c.argument});
    if (c.read == Held::folder) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, console_start() + line_cannot_open(shown));
        EXPECT_EQ(dir.entries().size(), c.entries.size());
        return;
    }
    const bool read_a = c.read == Held::image_a;
    const TimImage& image = read_a ? a : b;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, console_start() + (read_a ? line_info(shown, 8, 1, 4, 4) : line_info(shown, 15, 2, 4, 2)) +
                         line_converting(shown, out_name) + line_done());
    EXPECT_EQ(get_file(dir.file(out_name)), expected_tiff(image));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsLookup,
    testing::Values(
        // With an extension, the file of the name typed, then the one of the
        // upper-cased name; whatever stands at the name typed is the input.
        LookupCase{"typed_beside_upper_cased", {{"pic.tim", Held::image_a}, {"PIC.TIM", Held::image_b}}, "pic.tim",
                   Held::image_a},
        LookupCase{"upper_cased_typed", {{"pic.tim", Held::image_a}, {"PIC.TIM", Held::image_b}}, "PIC.TIM",
                   Held::image_b},
        LookupCase{"file_beside_an_upper_cased_folder", {{"q.tim", Held::image_a}, {"Q.TIM", Held::folder}}, "q.tim",
                   Held::image_a},
        LookupCase{"folder_typed_beside_an_upper_cased_file", {{"pic.tim", Held::folder}, {"PIC.TIM", Held::image_a}},
                   "pic.tim", Held::folder},
        // Without one, the typed stem with .TIM, then with .tim, whichever
        // is a file, then the upper-cased name.
        LookupCase{"stem_with_upper_extension_first", {{"pic.TIM", Held::image_a}, {"pic.tim", Held::image_b}}, "pic",
                   Held::image_a},
        LookupCase{"stem_beside_an_upper_cased_folder", {{"q.tim", Held::image_a}, {"Q.TIM", Held::folder}}, "q",
                   Held::image_a},
        LookupCase{"upper_cased_when_both_spellings_are_folders",
                   {{"pic.TIM", Held::folder}, {"pic.tim", Held::folder}, {"PIC.TIM", Held::image_b}}, "pic",
                   Held::image_b}),
    [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST(Windows, DeviceNamesAreNeitherReadNorWritten)
{
    // Each of these opens a device in any folder and with any extension;
    // a file of that name beside it changes nothing.
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    const std::pair<std::string, std::string> cases[] = {
        {"sub/aux", "SUB/AUX.TIM"}, {"sub/nul", "SUB/NUL.TIM"}, {"sub/con.tim", "SUB/CON.TIM"},
        {"sub/prn.x", "SUB/PRN.X"}, {"sub/com1", "SUB/COM1.TIM"}, {"sub/lpt9.tim", "SUB/LPT9.TIM"},
        {"nul", "NUL.TIM"}, {"Aux .tim", "AUX .TIM"}, {"sub/com\xC2\xB9", "SUB/COM?.TIM"},
        {"lpt\xC2\xB3.tim", "LPT?.TIM"},  // com¹, lpt³: code page 932 has no superscripts
    };
    // Files of the superscript names, which only the \\?\ form makes on
    // Windows: no run reads them.
    for (const char* name : {"sub\\COM\xC2\xB9.TIM", "LPT\xC2\xB3.TIM"})
        ASSERT_TRUE(put_file(long_form(dir.file(name)), tim_bytes(tim_pattern(1, 4, 4)))) << name;
    for (const auto& c : cases) {
        const RunResult r = run_timtotiff(dir, {c.first});
        EXPECT_EQ(r.status, 2) << c.first;
        EXPECT_EQ(r.out, console_start() + line_cannot_open(c.second)) << c.first;
    }
    EXPECT_EQ(dir.entries(), (Names{"LPT\xC2\xB3.TIM", "sub"}));
}

TEST(Windows, ConsoleLinesEndWithCrLf)
{
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(tim_pattern(0, 8, 1))));
    const RunResult r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(r.status, 0);
    std::size_t lines = 0;
    for (std::size_t i = 0; i < r.out.size(); ++i)
        if (r.out[i] == '\n') {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(r.out[i - 1], '\r') << "line " << lines;
            ++lines;
        }
    EXPECT_EQ(lines, 6u);  // banner, copyright, blank, information, progress, done
}

}  // namespace
