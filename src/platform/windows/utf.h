// The conversions between the system's UTF-16 names and the program's UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

// The UTF-16 of code point c (no surrogate) at out: 1 or 2 units.
std::size_t put_utf16(std::uint32_t c, wchar_t* out);

// The size units of UTF-16 at s as UTF-8, written to out (capacity bytes,
// a closing zero included), *written their count without it; false, with
// nothing promised of out, when it does not fit. A surrogate without its other half, which has no UTF-8
// form, is written as the three bytes its code point would take (ED A0 80
// to ED BF BF): kept whole, but refused by utf8_to_wide, so that a name
// holding one is never opened, nor ever taken for another name.
bool utf8_from_wide(const wchar_t* s, std::size_t size, char* out, std::size_t capacity, std::size_t* written);

// The size bytes of UTF-8 at s as UTF-16, written to out (capacity units,
// a closing zero included), *written their count without it; false when
// they are no shortest-form UTF-8 of characters (surrogates among the
// refused) or do not fit.
bool utf8_to_wide(const char* s, std::size_t size, wchar_t* out, std::size_t capacity, std::size_t* written);
