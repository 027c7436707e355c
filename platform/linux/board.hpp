// Which board this is: the model, the flash variant and the default flash
// device, from the kernel command line ("apdesc.model=VN-505
// apdesc.variant=1"), then the device tree ("vorna,<model>" in
// /proc/device-tree/compatible), then /etc/apdesc/board ("model=",
// "variant=", "device=" lines). The first source that names a value gives
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace apdesc::linux_platform {

// What one source names; a value it does not name is empty.
struct BoardFacts {
    std::optional<std::string> model;
    std::optional<std::string> variant;
    std::optional<std::string> device;
};

// The "apdesc." parameters of a kernel command line.
BoardFacts facts_from_cmdline(std::string_view cmdline);
// The first "vorna," entry of a device tree's NUL-separated compatible list.
BoardFacts facts_from_compatible(std::string_view compatible);
// The key=value lines of a board file; '#' starts a comment.
BoardFacts facts_from_board_file(std::string_view text);

// The board as the platform reports it.
struct Board {
    int32_t type = 0;    // the AP type of the model, 0 when unknown or unnamed
    int32_t variant = 0; // 0 or 1; 0 when unnamed, negative when malformed
    std::string device;  // the default flash device
};

// `sources` in order of precedence.
Board board_from(std::initializer_list<BoardFacts> sources);

} // namespace apdesc::linux_platform
