// File names. A path is taken apart character by character: a lead byte
// followed by a trail byte is one double-byte character, every other byte
// is a character by itself. The separators are '/', ':' and '\'; a
// double-byte character is never one, whatever its second byte, and is
// never upper-cased. Which bytes lead is the caller's to say (see
// files_lead_byte), so this file knows nothing of any platform.
#include "cli.h"

namespace {

unsigned char byte_at(const std::string& s, std::size_t i)
{
    return static_cast<unsigned char>(s[i]);
}

// The second byte of a double-byte character, as Shift JIS has it: '\' and
// the letters a-z can be one, '/', ':' and the dot cannot.
bool is_trail_byte(unsigned char b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Bytes in the character that begins at i: 2 for a double-byte character,
// 1 for anything else (a lead byte at the end, or before a byte that cannot
// follow it, stands for itself). Lead bytes are never ASCII, so the first
// byte of a character is a separator, a dot or a letter only when the
// character is that byte alone.
std::size_t character_length(const std::string& s, std::size_t i, LeadByteRule lead)
{
    if (i + 1 < s.size() && lead(byte_at(s, i)) && is_trail_byte(byte_at(s, i + 1)))
        return 2;
    return 1;
}

bool is_separator(char c)
{
    return c == '/' || c == ':' || c == '\\';
}

// Index of the first byte of the file-name part.
std::size_t name_start(const std::string& path, LeadByteRule lead)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); i += character_length(path, i, lead))
        if (is_separator(path[i]))
            start = i + 1;
    return start;
}

// Index of the last dot of the file-name part that begins at start; npos
// when it has none.
std::size_t last_dot(const std::string& path, std::size_t start, LeadByteRule lead)
{
    std::size_t dot = std::string::npos;
    for (std::size_t i = start; i < path.size(); i += character_length(path, i, lead))
        if (path[i] == '.')
            dot = i;
    return dot;
}

}  // namespace

std::string path_directory(const std::string& path, LeadByteRule lead)
{
    return path.substr(0, name_start(path, lead));
}

std::string path_file_name(const std::string& path, LeadByteRule lead)
{
    return path.substr(name_start(path, lead));
}

// The file-name part up to its last dot, where a dot that opens the part
// does not count: "tex.v2.tim" gives "tex.v2", ".x.y" gives ".x", ".NAME"
// gives ".NAME".
std::string path_stem(const std::string& path, LeadByteRule lead)
{
    const std::size_t start = name_start(path, lead);
    const std::size_t dot = last_dot(path, start, lead);
    const std::size_t end = dot != std::string::npos && dot > start ? dot : path.size();
    return path.substr(start, end - start);
}

// From the last dot of the file-name part to the end; empty when it has none.
std::string path_extension(const std::string& path, LeadByteRule lead)
{
    const std::size_t dot = last_dot(path, name_start(path, lead), lead);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string upper_ascii(std::string s, LeadByteRule lead)
{
    for (std::size_t i = 0; i < s.size(); i += character_length(s, i, lead))
        if (s[i] >= 'a' && s[i] <= 'z')
            s[i] = static_cast<char>(s[i] - 0x20);
    return s;
}

std::string build_in_name(const std::string& argument, LeadByteRule lead)
{
    std::string extension = path_extension(argument, lead);
    if (extension.empty())
        extension = ".TIM";
    return upper_ascii(path_directory(argument, lead) + path_stem(argument, lead) + extension, lead);
}

std::string build_out_name(const std::string& argument, LeadByteRule lead)
{
    return upper_ascii(path_stem(argument, lead) + ".TIF", lead);
}

std::vector<std::string> typed_in_names(const std::string& argument, LeadByteRule lead)
{
    const std::string base = path_directory(argument, lead) + path_stem(argument, lead);
    const std::string extension = path_extension(argument, lead);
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
