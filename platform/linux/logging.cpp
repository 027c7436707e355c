// The platform logging library on a Linux board: events go to syslog(3);
// the module levels come from /etc/apdesc/log-levels, read when the library
// is loaded (without the file, default levels are in force).
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "apdesc_platform.h"
#include "files.hpp"
#include "log_levels.hpp"

lg_client_info lgClientInfo = {};
uint8_t _isdefaultLogLevel = 1;

namespace apdesc::linux_platform {
namespace {

constexpr const char *log_levels_path = "/etc/apdesc/log-levels";

// This client's module table while the file names one, for the life of the
// process: what lgClientInfo.module_table points to and HashFind searches.
constinit std::span<LogModule> module_table;

static_assert(sizeof(LogModule) == 8);

__attribute__((constructor)) void load_log_levels()
{
    SmallFile file(log_levels_path);
    std::optional<std::string_view> text = file.text();
    if (!text)
        return;
    size_t room = most_log_modules(*text);
    auto *entries = static_cast<LogModule *>(std::malloc(room * sizeof(LogModule)));
    // Without memory for the table, the default levels stay in force.
    if (entries == nullptr)
        return;
    size_t count = log_modules_from(*text, {entries, room});
    // The table keeps the room of the modules the file names, no more.
    if (count == 0) {
        std::free(entries);
        entries = nullptr;
    } else if (count < room) {
        if (auto *fitted = static_cast<LogModule *>(std::realloc(entries, count * sizeof *entries)))
            entries = fitted;
    }
    module_table = {entries, count};
    lgClientInfo.module_table = &module_table;
    _isdefaultLogLevel = 0;
}

// syslog's priority for a level: 0 (emergency) to 7 (debug).
int priority(int32_t level)
{
    return level < LOG_EMERG ? LOG_EMERG : level > LOG_DEBUG ? LOG_DEBUG : level;
}

} // namespace
} // namespace apdesc::linux_platform

using namespace apdesc::linux_platform;

extern "C" void *HashFind(void *table, uint32_t key)
{
    if (table == nullptr)
        return nullptr;
    return find_log_module(*static_cast<std::span<LogModule> *>(table), key);
}

extern "C" int32_t _vornaNewLog(int32_t module, int32_t level, int32_t msg_id, const char *fmt, ...)
{
    if (fmt == nullptr)
        return -1;
    char text[1024];
    va_list args;
    va_start(args, fmt);
    // A longer event is cut to the line; a format that cannot be written is
    // an error.
    int length = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (length < 0)
        return -1;
    syslog(priority(level), "module=%d level=%d msg=%d text=%s", module, level, msg_id, text);
    return 0;
}
