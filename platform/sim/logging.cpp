// The simulated platform logging library.
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "apdesc_platform.h"
#include "apdesc_sim.hpp"
#include "apdesc_sim_log.hpp"

lg_client_info lgClientInfo = {};
uint8_t _isdefaultLogLevel = 1;

namespace apdesc::sim {
namespace {

// This client's module table while installed, for the life of the process.
std::vector<LogModule> module_table;

static_assert(sizeof(LogModule) == 8);

} // namespace

void set_default_log_level(bool on)
{
    _isdefaultLogLevel = on ? 1 : 0;
}

void set_log_modules(std::span<const LogModule> modules)
{
    module_table.assign(modules.begin(), modules.end());
    lgClientInfo.module_table = &module_table;
}

void clear_log_modules()
{
    module_table.clear();
    lgClientInfo.module_table = nullptr;
}

} // namespace apdesc::sim

extern "C" void *HashFind(void *table, uint32_t key)
{
    if (table == nullptr)
        return nullptr;
    for (apdesc::sim::LogModule &entry : *static_cast<std::vector<apdesc::sim::LogModule> *>(table))
        if (entry.module == key)
            return &entry;
    return nullptr;
}

extern "C" int32_t _vornaNewLog(int32_t module, int32_t level, int32_t msg_id, const char *fmt, ...)
{
    std::string root = apdesc::sim::root();
    if (root.empty() || fmt == nullptr)
        return -1;
    for (const char *sub : {"/var", "/var/log"})
        if (::mkdir((root + sub).c_str(), 0755) != 0 && errno != EEXIST)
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
    FILE *events = std::fopen((root + "/var/log/events").c_str(), "a");
    if (events == nullptr)
        return -1;
    std::fprintf(events, "module=%d level=%d msg=%d text=%s\n", module, level, msg_id, text);
    return std::fclose(events) == 0 ? 0 : -1;
}
