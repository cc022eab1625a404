// File names. A path is taken apart byte by byte; the separators are '/',
// ':' and '\' (so a 0x5C second byte of a double-byte character counts as
// one, as it always has).
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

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

namespace {

bool same_ignoring_ascii_case(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && upper_ascii(a) == upper_ascii(b);
}

// The entry of dir whose name equals component but for ASCII case, the
// first in byte order where several do; empty when none does.
std::string match_entry(const std::string& dir, const std::string& component)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec);
    std::string best;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (same_ignoring_ascii_case(name, component) && (best.empty() || name < best))
            best = name;
    }
    return best;
}

}  // namespace

std::FILE* open_input_any_case(const std::string& name, std::string* resolved)
{
    *resolved = name;
    if (std::FILE* f = std::fopen(name.c_str(), "rb"))
        return f;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(name, ec)))
        return nullptr;  // it is there but cannot be opened

    // The names are upper-cased, but the file system is case-sensitive:
    // look for each component as the directory actually spells it.
    std::string path;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t slash = name.find('/', pos);
        const std::string component = name.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (component.empty() || component == "." || component == "..") {
            path += component;
        } else {
            const std::string entry = match_entry(path, component);
            if (entry.empty())
                return nullptr;
            path += entry;
        }
        if (slash == std::string::npos)
            break;
        path += '/';
        pos = slash + 1;
    }
    *resolved = path;
    return std::fopen(path.c_str(), "rb");
}
