// The logging library's module table: one "MODULE LEVEL" (or
// "MODULE=LEVEL") line per module in /etc/apdesc/log-levels, '#' starting a
// comment. Without the file, default levels are in force.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace apdesc::linux_platform {

// A module table entry as HashFind returns it: the second 32-bit word is the
// module's configured level.
struct LogModule {
    uint32_t module;
    int32_t level;
};

// The most modules a log-levels file can name: one a line.
size_t most_log_modules(std::string_view text);

// The modules of a log-levels file into `table`, in the file's order; the
// count written. A line that names no module number and level is skipped,
// and a later line for the same module wins. A table with room for fewer
// than most_log_modules(text) keeps the modules that fit.
size_t log_modules_from(std::string_view text, std::span<LogModule> table);

// The entry for `module`, or nullptr.
LogModule *find_log_module(std::span<LogModule> table, uint32_t module);

} // namespace apdesc::linux_platform
