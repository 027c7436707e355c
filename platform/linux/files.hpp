// Small files of the board's file system, read whole.
#pragma once

#include <optional>
#include <string>

namespace apdesc::linux_platform {

// The first bytes (at most 64 KiB) of a regular or proc file, or nothing
// when it cannot be opened or read.
std::optional<std::string> read_small_file(const char *path);

} // namespace apdesc::linux_platform
