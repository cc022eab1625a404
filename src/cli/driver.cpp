// The run of the program, start to end: banner, argument check, names,
// identification, the information line, then the conversion into a
// temporary file that replaces the output only once it is complete.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli.h"

namespace {

constexpr int status_done = 0;
constexpr int status_unusable = 1;
constexpr int status_file_error = 2;

// %d in the information line shows a 16-bit value as signed.
int as_signed16(std::uint16_t v)
{
    return static_cast<std::int16_t>(v);
}

int fail(const char* message, const std::string& name, int status)
{
    std::printf(message, name.c_str());
    return status;
}

bool same_file(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// An existing output must be a file we may write; it is replaced by rename,
// which would otherwise pass over a read-only file or a directory.
bool output_writable(const std::string& out_name)
{
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(out_name, ec)))
        return true;
    std::FILE* probe = std::fopen(out_name.c_str(), "r+b");
    if (!probe)
        return false;
    std::fclose(probe);
    return true;
}

// Named after the output, unless that would pass the usual 255-byte limit
// on a file name while the output itself still fits.
std::string temporary_name(const std::string& out_name, int n)
{
    constexpr std::size_t longest_name = 255;
    const std::string suffix = ".part" + (n ? std::to_string(n) : std::string());
    return (out_name.size() + suffix.size() <= longest_name ? out_name : std::string("TIMTOTIFF")) + suffix;
}

// A fresh file beside the output; "x" never opens a file that is already there.
std::FILE* create_temporary(const std::string& out_name, std::string* temp_name)
{
    for (int n = 0; n < 100; ++n) {
        *temp_name = temporary_name(out_name, n);
        if (std::FILE* f = std::fopen(temp_name->c_str(), "wbx"))
            return f;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(*temp_name, ec)))
            return nullptr;  // not a name clash: the directory refuses new files
    }
    return nullptr;
}

}  // namespace

void print_usage(const char* program_path)
{
    const std::string stem = path_stem(program_path ? program_path : "");
    std::printf(msg_usage1, stem.c_str());
    std::fputs(msg_usage2, stdout);
    std::fputs(msg_usage3, stdout);
    std::fputs(msg_usage4, stdout);
}

int timtotiff_main(int argc, char** argv)
{
    std::fputs(msg_banner, stdout);
    std::fputs(msg_copyright, stdout);

    const char* program = argc > 0 ? argv[0] : nullptr;
    if (argc != 2 || argv[1][0] == '/' || argv[1][0] == '-' || argv[1][0] == '?') {
        print_usage(program);
        return status_unusable;
    }

    const std::string in_name = build_in_name(argv[1]);
    const std::string out_name = build_out_name(argv[1]);

    std::string in_path;
    std::FILE* in = open_input_any_case(in_name, &in_path);
    if (!in)
        return fail(msg_cannot_open, in_name, status_file_error);
    // The pixels move in large chunks; a stream buffer would only split each
    // of them into two system calls.
    std::setvbuf(in, nullptr, _IONBF, 0);

    TimInfo info{};
    switch (identify_tim(in, &info)) {
    case identify_ok: break;
    case identify_not_tim: return fail(msg_not_convertible, in_name, status_unusable);
    case identify_bad_structure: return fail(msg_bad_structure, in_name, status_unusable);
    case identify_read_error: return fail(msg_cannot_open, in_name, status_file_error);
    }

    std::printf(msg_image_info, in_name.c_str(), tim_bit_depth(info.mode), info.mode,
                as_signed16(info.pixel_width), as_signed16(info.height));
    if (info.mode >= 4)
        return fail(msg_unsupported, in_name, status_unusable);

    std::printf(msg_converting, in_name.c_str(), out_name.c_str());

    // Writing over the open input would destroy the very file being read.
    std::string temp_name;
    std::FILE* out = nullptr;
    if (!same_file(in_path, out_name) && output_writable(out_name))
        out = create_temporary(out_name, &temp_name);
    if (!out) {
        std::fclose(in);
        return fail(msg_cannot_create, out_name, status_file_error);
    }

    std::setvbuf(out, nullptr, _IONBF, 0);
    const ConvertResult result = write_tiff(info, in, out);
    std::fclose(in);
    const bool closed = std::fclose(out) == 0;
    if (result != convert_ok || !closed || std::rename(temp_name.c_str(), out_name.c_str()) != 0) {
        std::remove(temp_name.c_str());
        if (result == convert_read_error)
            return fail(msg_cannot_open, in_name, status_file_error);
        return fail(msg_cannot_create, out_name, status_file_error);
    }

    std::fputs(msg_done, stdout);
    return status_done;
}
