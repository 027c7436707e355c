#include "log_levels.hpp"

#include <charconv>
#include <string>

namespace apdesc::linux_platform {
namespace {

constexpr std::string_view blanks = " \t\r";

// A decimal number that fills `word`.
template <typename Number> bool number(std::string_view word, Number &out)
{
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
    std::string_view word = line.substr(0, end);
    line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    return word;
}

} // namespace

std::vector<LogModule> log_modules_from(std::string_view text)
{
    std::vector<LogModule> table;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        line = line.substr(0, line.find('#'));
        for (char &c : line)
            c = c == '=' ? ' ' : c;
        std::string_view rest = line;
        LogModule entry{};
        if (!number(next_word(rest), entry.module) || !number(next_word(rest), entry.level) ||
            !next_word(rest).empty())
            continue;
        if (LogModule *known = find_log_module(table, entry.module))
            known->level = entry.level;
        else
            table.push_back(entry);
    }
    return table;
}

LogModule *find_log_module(std::vector<LogModule> &table, uint32_t module)
{
    for (LogModule &entry : table)
        if (entry.module == module)
            return &entry;
    return nullptr;
}

} // namespace apdesc::linux_platform
