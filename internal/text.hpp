// Bounded text copies into a caller's buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace apdesc {

// Copies at most size - 1 bytes of `text` into `buf` and terminates it.
// A size of 0 leaves `buf` untouched.
inline void copy_text(char *buf, uint32_t size, std::string_view text)
{
    if (size == 0)
        return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// The text of at most `max` bytes at `p`, ending early at a NUL byte.
inline std::string_view bounded_text(const char *p, size_t max)
{
    const void *nul = std::memchr(p, '\0', max);
    return {p, nul ? static_cast<size_t>(static_cast<const char *>(nul) - p) : max};
}

inline bool contains(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

} // namespace apdesc
