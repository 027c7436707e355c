/*
 * Turns the text of each source into BoardFacts and merges those into one Board. The facts are
 * views into the parsed text, so that text must outlive the call to board_from. There the values
 * are copied or converted, and the Board keeps no view.
 */
#include "board.hpp"

#include <algorithm>
#include <cerrno>

#include "apdesc.h"
#include "text.hpp"

namespace apdesc::linux_platform {
namespace {

constexpr std::string_view blanks = " \t\r\n";
constexpr std::string_view default_device = "/dev/mtd0";

std::string_view trimmed(std::string_view text)
{
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // A first non-blank was found, so a last one exists: for " ab " first is 1 and last is 2,
    // which gives 2 characters.
    return head(tail(text, first), text.find_last_not_of(blanks) - first + 1);
}

// Calls `take(key, value)` when `item` is "key=value".
template <typename Take> void take_pair(std::string_view item, Take take)
{
    size_t eq = item.find('=');
    if (eq != std::string_view::npos)
        take(trimmed(head(item, eq)), trimmed(tail(item, eq + 1)));
}

// An empty value counts as named: after "model=" a later "model=VN-505" is ignored.
void keep_first(std::optional<std::string_view> &slot, std::string_view value)
{
    if (!slot)
        slot = value;
}

int32_t variant_from(std::optional<std::string_view> text)
{
    if (!text)
        return 0;
    if (*text == "0" || *text == "1")
        return (*text)[0] - '0';
    return -EINVAL;
}

// `text` as the C string it makes (up to its first NUL) into `out`; cut to
// fit, and false, when it does not fit.
template <size_t N> bool copy_c_string(std::string_view text, char (&out)[N])
{
    text = head(text, text.find('\0'));
    // Measured before the cut and strictly below N, to leave room for the NUL: with N = 64, 63
    // characters fit and 64 are cut to 63.
    bool fits = text.size() < N;
    text = head(text, N - 1);
    *std::copy(text.begin(), text.end(), out) = '\0';
    return fits;
}

} // namespace

BoardFacts facts_from_cmdline(std::string_view cmdline)
{
    BoardFacts facts;
    while (!cmdline.empty())
        take_pair(next_item(cmdline, blanks), [&](std::string_view key, std::string_view value) {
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
    // The explicit length is needed: built from the pointer alone, the view would end at the NUL
    // and be empty.
    constexpr std::string_view nul{"\0", 1};
    BoardFacts facts;
    while (!compatible.empty() && !facts.model) {
        std::string_view entry = next_item(compatible, nul);
        // A bare "vorna," names no model and the search goes on; "vorna,vn-505" gives "vn-505".
        if (entry.size() > maker.size() && head(entry, maker.size()) == maker)
            facts.model = tail(entry, maker.size());
    }
    return facts;
}

BoardFacts facts_from_board_file(std::string_view text)
{
    BoardFacts facts;
    while (!text.empty()) {
        std::string_view line = next_item(text, "\n");
        // The comment is cut before the line is read.
        take_pair(head(line, line.find('#')), [&](std::string_view key, std::string_view value) {
            if (key == "model")
                keep_first(facts.model, value);
            else if (key == "variant")
                keep_first(facts.variant, value);
            else if (key == "device" && !value.empty())
                keep_first(facts.device, value);
        });
    }
    return facts;
}

Board board_from(std::initializer_list<BoardFacts> sources)
{
    BoardFacts merged;
    // Each field is merged separately, so the model may come from one source and the variant from
    // another.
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
    char model[longest_model_name + 1];
    // A name that had to be cut is not looked up, and the type stays 0.
    if (merged.model && copy_c_string(*merged.model, model) && model[0] != '\0')
        board.type = getApTypeFromString(model);
    board.variant = variant_from(merged.variant);
    board.device_too_long =
        !copy_c_string(merged.device ? *merged.device : default_device, board.device);
    return board;
}

} // namespace apdesc::linux_platform
