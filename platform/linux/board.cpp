#include "board.hpp"

#include <cerrno>

#include "apdesc.h"

namespace apdesc::linux_platform {
namespace {

constexpr std::string_view blanks = " \t\r\n";
constexpr const char *default_device = "/dev/mtd0";

std::string_view trimmed(std::string_view text)
{
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Calls `take(key, value)` for each "key=value" word or line of `text`.
template <typename Take>
void each_pair(std::string_view text, std::string_view separators, Take take)
{
    while (!text.empty()) {
        size_t end = text.find_first_of(separators);
        std::string_view item = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        size_t eq = item.find('=');
        if (eq != std::string_view::npos)
            take(trimmed(item.substr(0, eq)), trimmed(item.substr(eq + 1)));
    }
}

void keep_first(std::optional<std::string> &slot, std::string_view value)
{
    if (!slot)
        slot = std::string(value);
}

int32_t variant_from(const std::optional<std::string> &text)
{
    if (!text)
        return 0;
    if (*text == "0" || *text == "1")
        return (*text)[0] - '0';
    return -EINVAL;
}

} // namespace

BoardFacts facts_from_cmdline(std::string_view cmdline)
{
    BoardFacts facts;
    each_pair(cmdline, blanks, [&](std::string_view key, std::string_view value) {
        if (key == "apdesc.model")
            keep_first(facts.model, value);
        else if (key == "apdesc.variant")
            keep_first(facts.variant, value);
    });
    return facts;
}

BoardFacts facts_from_compatible(std::string_view compatible)
{
    constexpr std::string_view maker = "vorna,";
    BoardFacts facts;
    while (!compatible.empty() && !facts.model) {
        size_t end = compatible.find('\0');
        std::string_view entry = compatible.substr(0, end);
        compatible =
            end == std::string_view::npos ? std::string_view{} : compatible.substr(end + 1);
        if (entry.size() > maker.size() && entry.substr(0, maker.size()) == maker)
            facts.model = std::string(entry.substr(maker.size()));
    }
    return facts;
}

BoardFacts facts_from_board_file(std::string_view text)
{
    BoardFacts facts;
    std::string lines;
    // Comments are cut before the lines are read.
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        lines.append(line.substr(0, line.find('#'))).push_back('\n');
    }
    each_pair(lines, "\n", [&](std::string_view key, std::string_view value) {
        if (key == "model")
            keep_first(facts.model, value);
        else if (key == "variant")
            keep_first(facts.variant, value);
        else if (key == "device" && !value.empty())
            keep_first(facts.device, value);
    });
    return facts;
}

Board board_from(std::initializer_list<BoardFacts> sources)
{
    BoardFacts merged;
    for (const BoardFacts &f : sources) {
        if (!merged.model && f.model)
            merged.model = f.model;
        if (!merged.variant && f.variant)
            merged.variant = f.variant;
        if (!merged.device && f.device)
            merged.device = f.device;
    }
    Board board;
    // The AP type table's lookup ignores ASCII case, so the device tree's
    // lower-case "vn-505" names VN-505.
    if (merged.model && !merged.model->empty())
        board.type = getApTypeFromString(merged.model->c_str());
    board.variant = variant_from(merged.variant);
    board.device = merged.device ? *merged.device : default_device;
    return board;
}

} // namespace apdesc::linux_platform
