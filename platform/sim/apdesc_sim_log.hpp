// The simulated platform logging library: _vornaNewLog appends each event as
// one line "module=M level=L msg=N text=TEXT" to $APDESC_ROOT/var/log/events
// (nothing when APDESC_ROOT is unset); lgClientInfo holds this client's
// module table, HashFind looks a module up in it, and _isdefaultLogLevel says
// whether default levels are in force (1 when the library is loaded).
#pragma once

#include <cstdint>
#include <span>

namespace apdesc::sim {

// A module table entry as HashFind returns it: the second 32-bit word is the
// module's configured level.
struct LogModule {
    uint32_t module;
    int32_t level;
};

// Sets or clears the flag "default levels in force".
void set_default_log_level(bool on);

// Installs a module table holding `modules` as this client's table (an empty
// span: a table without any module).
void set_log_modules(std::span<const LogModule> modules);

// Leaves this client without a module table (a null handle).
void clear_log_modules();

} // namespace apdesc::sim
