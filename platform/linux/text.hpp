// Views into the text of the board's files. std::string_view::substr is not
// used: its range check throws, which would bring in the C++ runtime.
#pragma once

#include <cstddef>
#include <string_view>

namespace apdesc::linux_platform {

// The first `n` bytes of `text`, all of it when it is shorter.
constexpr std::string_view head(std::string_view text, size_t n)
{
    return {text.data(), n < text.size() ? n : text.size()};
}

// What follows the first `n` bytes of `text`, nothing when it is shorter.
constexpr std::string_view tail(std::string_view text, size_t n)
{
    return n < text.size() ? std::string_view(text.data() + n, text.size() - n)
                           : std::string_view{};
}

// The part of `text` before the first of `separators`; `text` keeps what
// follows that separator.
constexpr std::string_view next_item(std::string_view &text, std::string_view separators)
{
    size_t end = text.find_first_of(separators);
    std::string_view item = head(text, end);
    text = end == std::string_view::npos ? std::string_view{} : tail(text, end + 1);
    return item;
}

} // namespace apdesc::linux_platform
