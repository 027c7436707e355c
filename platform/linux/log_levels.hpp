// The logging library's module table: one "MODULE LEVEL" (or
// "MODULE=LEVEL") line per module in /etc/apdesc/log-levels, '#' starting a
// comment. Without the file, default levels are in force.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace apdesc::linux_platform {

// A module table entry as HashFind returns it: the second 32-bit word is the
// module's configured level.
struct LogModule {
    uint32_t module;
    int32_t level;
};

// The modules of a log-levels file, in its order; a line that names no
// module number and level is skipped, and a later line for the same module
// wins.
std::vector<LogModule> log_modules_from(std::string_view text);

// The entry for `module`, or nullptr.
LogModule *find_log_module(std::vector<LogModule> &table, uint32_t module);

} // namespace apdesc::linux_platform
