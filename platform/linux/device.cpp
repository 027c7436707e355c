// Device access on a Linux board: which board this is, and its MTD flash.
#include <pthread.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "apdesc_platform.h"
#include "board.hpp"
#include "files.hpp"
#include "mtd_flash.hpp"

namespace apdesc::linux_platform {
namespace {

constexpr const char *cmdline_path = "/proc/cmdline";
constexpr const char *compatible_path = "/proc/device-tree/compatible";
constexpr const char *board_path = "/etc/apdesc/board";

BoardFacts facts_of(const SmallFile &file, BoardFacts (*parse)(std::string_view))
{
    std::optional<std::string_view> text = file.text();
    return text ? parse(*text) : BoardFacts{};
}

// The board, read on first use (by one thread, whichever calls first) and
// kept for the life of the process.
constinit Board known;
pthread_once_t known_once = PTHREAD_ONCE_INIT;

void read_board()
{
    const SmallFile cmdline(cmdline_path);
    const SmallFile compatible(compatible_path);
    const SmallFile board_file(board_path);
    known = board_from({facts_of(cmdline, facts_from_cmdline),
                        facts_of(compatible, facts_from_compatible),
                        facts_of(board_file, facts_from_board_file)});
}

const Board &board()
{
    pthread_once(&known_once, read_board);
    return known;
}

const char *device_or_default(const char *device)
{
    return device != nullptr ? device : board().device;
}

// 0, or -ENAMETOOLONG when the call names no device and the board names one
// too long for a path, which the system would refuse to open.
int32_t usable(const char *device)
{
    return device == nullptr && board().device_too_long ? -ENAMETOOLONG : 0;
}

void log_failure(const char *what, const char *device, uint32_t offset, uint32_t length, int32_t rc)
{
    if (rc == -EOPNOTSUPP)
        syslog(LOG_ERR, "%s %s: only NOR flash and RAM are written, not this device", what, device);
    else
        syslog(LOG_ERR, "%s %s at 0x%x, %u bytes: %s", what, device, offset, length,
               std::strerror(-rc));
}

} // namespace
} // namespace apdesc::linux_platform

using namespace apdesc::linux_platform;

extern "C" int32_t getApType(void)
{
    return board().type;
}

extern "C" int32_t getApFlashVariant(void)
{
    return board().variant;
}

extern "C" int32_t ReadApFlash(uint32_t offset, uint32_t length, void *buffer, const char *device)
{
    const char *path = device_or_default(device);
    int32_t rc = usable(device);
    if (rc == 0)
        rc = mtd_read(system_io(), path, offset, length, buffer);
    if (rc != 0)
        log_failure("ReadApFlash", path, offset, length, rc);
    return rc;
}

extern "C" int32_t WriteApFlash(uint32_t offset, uint32_t length, const void *buffer,
                                const char *device)
{
    const char *path = device_or_default(device);
    int32_t rc = usable(device);
    if (rc == 0)
        rc = mtd_write(system_io(), path, offset, length, buffer);
    if (rc != 0)
        log_failure("WriteApFlash", path, offset, length, rc);
    return rc;
}
