// The conversions between the system's UTF-16 names and the program's UTF-8
// (utf.h): no call to the system, only the two encodings.
#include "platform/windows/utf.h"

#include <cstdint>

#include "text/terminal.h"

std::size_t put_utf16(std::uint32_t c, wchar_t* out)
{
    if (c < 0x10000) {
        out[0] = static_cast<wchar_t>(c);
        return 1;
    }
    // Taking off 0x10000 leaves 20 bits, ten for each half: 1F600 leaves F600, which gives D83D
    // and DE00.
    c -= 0x10000;
    out[0] = static_cast<wchar_t>(0xD800 + (c >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    return 2;
}

bool utf8_from_wide(const wchar_t* s, std::size_t size, char* out, std::size_t capacity, std::size_t* written)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(s[i]);
        // The bound on i + 1 keeps a high half that ends s from reading past it; an unpaired half
        // goes on as it is and takes three bytes.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(s[++i]) - 0xDC00);
        const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // Equality fails too, which keeps a byte for the closing zero: three bytes need a capacity
        // of 4.
        if (n + length >= capacity)
            return false;
        if (length == 1) {
            out[n++] = static_cast<char>(c);
            continue;
        }
        static constexpr unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        // Filled from the last byte back, six bits at a time, until c holds just the lead byte's
        // bits: E9 gives A9, then C3.
        for (std::size_t k = length; k-- > 1;) {
            out[n + k] = static_cast<char>(0x80 | (c & 0x3F));
            c >>= 6;
        }
        out[n] = static_cast<char>(lead[length] | c);
        n += length;
    }
    out[n] = '\0';
    *written = n;
    return true;
}

bool utf8_to_wide(const char* s, std::size_t size, wchar_t* out, std::size_t capacity, std::size_t* written)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(s);
    std::size_t n = 0;
    for (std::size_t i = 0; i < size;) {
        std::uint32_t c;
        const std::size_t length = utf8_decode(bytes + i, size - i, &c);
        // Two surrogates encoded apart would otherwise join here into a valid pair, and so into
        // another name.
        if (length == 0 || is_surrogate(c) || n + (c < 0x10000 ? 1 : 2) >= capacity)
            return false;
        n += put_utf16(c, out + n);
        i += length;
    }
    out[n] = L'\0';
    *written = n;
    return true;
}

