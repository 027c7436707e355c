// Which board this is: the model, the flash variant and the default flash
// device, from the kernel command line ("apdesc.model=VN-505
// apdesc.variant=1"), then the device tree ("vorna,<model>" in
// /proc/device-tree/compatible), then /etc/apdesc/board ("model=",
// "variant=", "device=" lines). The first source that names a value gives
// it.
#pragma once

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace apdesc::linux_platform {

// What one source names, as views into the source's text; a value it does
// not name is empty.
struct BoardFacts {
    std::optional<std::string_view> model;
    std::optional<std::string_view> variant;
    std::optional<std::string_view> device;
};

// The "apdesc." parameters of a kernel command line.
BoardFacts facts_from_cmdline(std::string_view cmdline);
// The first "vorna," entry of a device tree's NUL-separated compatible list.
BoardFacts facts_from_compatible(std::string_view compatible);
// The key=value lines of a board file; '#' starts a comment.
BoardFacts facts_from_board_file(std::string_view text);

// The longest model name the board sources can name: the AP type table's
// names are a few characters long (tests/platform_linux holds them to it),
// so a longer one names no model.
constexpr size_t longest_model_name = 63;

// The board as the platform reports it.
struct Board {
    int32_t type = 0;    // the AP type of the model, 0 when unknown or unnamed
    int32_t variant = 0; // 0 or 1; 0 when unnamed, negative when malformed
    // The default flash device. One too long for a path (PATH_MAX, NUL
    // included) is cut here and flagged: the system would refuse to open it.
    bool device_too_long = false;
    char device[PATH_MAX] = {};
};

// `sources` in order of precedence.
Board board_from(std::initializer_list<BoardFacts> sources);

} // namespace apdesc::linux_platform
