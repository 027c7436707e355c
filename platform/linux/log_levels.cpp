/*
 * Reads module and level pairs, one to a line, into a table the caller provides. most_log_modules
 * gives an upper bound for sizing it. log_modules_from fills it from the front, using
 * find_log_module to spot repeats.
 */
#include "log_levels.hpp"

#include <algorithm>
#include <charconv>

#include "text.hpp"

namespace apdesc::linux_platform {
namespace {

// What separates the words of a line: "MODULE=LEVEL" is "MODULE LEVEL".
constexpr std::string_view blanks = " \t\r=";

// A decimal number that fills `word`.
template <typename Number> bool number(std::string_view word, Number &out)
{
    // from_chars stops at the first non-digit, so the check on end is what refuses "12x".
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), out);
    return error == std::errc{} && end == word.data() + word.size() && !word.empty();
}

std::string_view next_word(std::string_view &line)
{
    size_t start = line.find_first_not_of(blanks);
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    size_t end = line.find_first_of(blanks);
    std::string_view word = head(line, end);
    line = end == std::string_view::npos ? std::string_view{} : tail(line, end);
    return word;
}

} // namespace

size_t most_log_modules(std::string_view text)
{
    // The last line may lack its newline: "1=2\n3=4" has one newline but two lines.
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

size_t log_modules_from(std::string_view text, std::span<LogModule> table)
{
    size_t count = 0;
    while (!text.empty()) {
        std::string_view line = next_item(text, "\n");
        line = head(line, line.find('#'));
        LogModule entry{};
        // Evaluated left to right, each call taking one word off the line; a third word voids the
        // line.
        if (!number(next_word(line), entry.module) || !number(next_word(line), entry.level) ||
            !next_word(line).empty())
            continue;
        // Only the filled part is searched. A repeated module takes the later level, even when the
        // table is full; a new one is then dropped.
        if (LogModule *known = find_log_module(table.first(count), entry.module))
            known->level = entry.level;
        else if (count < table.size())
            table[count++] = entry;
    }
    return count;
}

LogModule *find_log_module(std::span<LogModule> table, uint32_t module)
{
    for (LogModule &entry : table)
        if (entry.module == module)
            return &entry;
    return nullptr;
}

} // namespace apdesc::linux_platform
