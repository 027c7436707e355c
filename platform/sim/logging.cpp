// The simulated platform logging library.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "apdesc_platform.h"
#include "apdesc_sim_log.hpp"
#include "sim_paths.hpp"

lg_client_info lgClientInfo = {};
uint8_t _isdefaultLogLevel = 1;

namespace apdesc::sim {
namespace {

// This client's module table while installed, for the life of the process:
// what lgClientInfo.module_table points to and HashFind searches.
struct ModuleTable {
    LogModule *rows;
    size_t count;
};
ModuleTable module_table;

static_assert(sizeof(LogModule) == 8);

} // namespace

void set_default_log_level(bool on)
{
    _isdefaultLogLevel = on ? 1 : 0;
}

void set_log_modules(std::span<const LogModule> modules)
{
    LogModule *rows = nullptr;
    if (!modules.empty()) {
        rows = static_cast<LogModule *>(std::malloc(modules.size_bytes()));
        // Out of memory: no test can go on without the table it asked for.
        if (rows == nullptr)
            std::abort();
        std::copy(modules.begin(), modules.end(), rows);
    }
    std::free(module_table.rows);
    module_table = {.rows = rows, .count = modules.size()};
    lgClientInfo.module_table = &module_table;
}

void clear_log_modules()
{
    std::free(module_table.rows);
    module_table = {.rows = nullptr, .count = 0};
    lgClientInfo.module_table = nullptr;
}

} // namespace apdesc::sim

extern "C" void *HashFind(void *table, uint32_t key)
{
    if (table == nullptr)
        return nullptr;
    const auto &modules = *static_cast<apdesc::sim::ModuleTable *>(table);
    for (size_t i = 0; i < modules.count; ++i)
        if (modules.rows[i].module == key)
            return &modules.rows[i];
    return nullptr;
}

extern "C" int32_t _vornaNewLog(int32_t module, int32_t level, int32_t msg_id, const char *fmt, ...)
{
    char path[PATH_MAX];
    if (!apdesc::sim::path_under_root(path, "") || fmt == nullptr)
        return -1;
    for (const char *sub : {"/var", "/var/log"})
        if (!apdesc::sim::path_under_root(path, sub) ||
            (::mkdir(path, 0755) != 0 && errno != EEXIST))
            return -1;
    char text[1024];
    va_list args;
    va_start(args, fmt);
    // A longer event is cut to the line; a format that cannot be written is
    // an error.
    int length = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (length < 0 || !apdesc::sim::path_under_root(path, "/var/log/events"))
        return -1;
    FILE *events = std::fopen(path, "a");
    if (events == nullptr)
        return -1;
    std::fprintf(events, "module=%d level=%d msg=%d text=%s\n", module, level, msg_id, text);
    return std::fclose(events) == 0 ? 0 : -1;
}
