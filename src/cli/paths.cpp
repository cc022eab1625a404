// File names. A path is taken apart byte by byte; the separators are '/',
// ':' and '\' (so a 0x5C second byte of a double-byte character counts as
// one, as it always has).
#include "cli.h"

namespace {

bool is_separator(char c)
{
    return c == '/' || c == ':' || c == '\\';
}

// Index of the first byte of the file-name part.
std::size_t name_start(const std::string& path)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (is_separator(path[i]))
            start = i + 1;
    return start;
}

}  // namespace

std::string path_directory(const std::string& path)
{
    return path.substr(0, name_start(path));
}

// The file-name part up to its first dot, where a dot that opens the part
// does not count: ".x.y" gives ".x", ".NAME" gives ".NAME".
std::string path_stem(const std::string& path)
{
    const std::size_t start = name_start(path);
    std::size_t end = path.size();
    if (start + 1 < path.size()) {
        const std::size_t dot = path.find('.', start + 1);
        if (dot != std::string::npos)
            end = dot;
    }
    return path.substr(start, end - start);
}

// From the last dot of the file-name part to the end; empty when it has none.
std::string path_extension(const std::string& path)
{
    const std::size_t start = name_start(path);
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < start)
        return std::string();
    return path.substr(dot);
}

std::string upper_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    return s;
}

std::string build_in_name(const std::string& argument)
{
    std::string extension = path_extension(argument);
    if (extension.empty())
        extension = ".TIM";
    return upper_ascii(path_directory(argument) + path_stem(argument) + extension);
}

std::string build_out_name(const std::string& argument)
{
    return upper_ascii(path_stem(argument) + ".TIF");
}

std::vector<std::string> typed_in_names(const std::string& argument)
{
    const std::string base = path_directory(argument) + path_stem(argument);
    const std::string extension = path_extension(argument);
    if (!extension.empty())
        return {base + extension};
    return {base + ".TIM", base + ".tim"};
}

std::string temporary_output_name(const std::string& out_name, int n)
{
    constexpr std::size_t longest_name = 255;
    const std::string suffix = ".part" + (n ? std::to_string(n) : std::string());
    return (out_name.size() + suffix.size() <= longest_name ? out_name : std::string("TIMTOTIFF")) + suffix;
}
