// Rewriting a whole partition: the console is silenced and the flash driver's
// write protection lifted around the write, and the partition is read back
// afterwards. The steps act on the files directly; no shell or other process
// is started, since callers are daemons.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "flash/flash.hpp"
#include "internal/paths.hpp"

namespace {

constexpr char printk_path[] = "/proc/sys/kernel/printk";
constexpr char saved_level_path[] = "/tmp/svpk";
constexpr char mtd_path[] = "/proc/mtd";

// Opens a fixed path for writing as a shell's "> path" does: created when
// missing, emptied otherwise. -1 when the path cannot be had.
int open_for_writing(const char *fixed)
{
    char path[apdesc::path_max];
    if (!apdesc::resolve_path(fixed, path))
        return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int open_for_reading(const char *fixed)
{
    char path[apdesc::path_max];
    if (!apdesc::resolve_path(fixed, path))
        return -1;
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

bool write_all(int fd, const void *data, size_t length)
{
    const auto *p = static_cast<const uint8_t *>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Writes all of `data` and closes `fd`; false when either failed.
bool write_and_close(int fd, const void *data, size_t length)
{
    bool ok = write_all(fd, data, length);
    return ::close(fd) == 0 && ok;
}

// The console level file's content: a line of a few numbers.
struct ConsoleLevel {
    char text[256];
    size_t length = 0;

    std::string_view view() const { return {text, length}; }
};

// Reads a small file (at most the level's room) from `fd` and closes it;
// false when it cannot be read.
bool read_and_close(int fd, ConsoleLevel &level)
{
    if (fd < 0)
        return false;
    level.length = 0;
    bool ok = true;
    while (level.length < sizeof level.text) {
        ssize_t n = ::read(fd, level.text + level.length, sizeof level.text - level.length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        level.length += static_cast<size_t>(n);
    }
    ::close(fd);
    return ok;
}

// The console log level, the first number of the line; -1 when the text does
// not start with one or holds anything but digits and blanks.
long first_level(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return -1;
    long level = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        level = level < 1000 ? level * 10 + (text[i] - '0') : level;
    for (; i < text.size(); ++i)
        if ((text[i] < '0' || text[i] > '9') && text[i] != ' ' && text[i] != '\t' &&
            text[i] != '\n')
            return -1;
    return level;
}

// "echo text > path": the text and a newline in one write, as kernel files
// take each write as one command.
void echo_to(const char *fixed, std::string_view text)
{
    char line[64];
    if (text.size() >= sizeof line)
        return;
    std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\n';
    int fd = open_for_writing(fixed);
    if (fd < 0)
        return;
    write_and_close(fd, line, text.size() + 1);
}

// Keeps the level in /tmp/svpk, as a regular file of this system's own and
// never through a link, a FIFO or a device.
bool save_level(const ConsoleLevel &level)
{
    int fd = apdesc::open_regular_file(saved_level_path, O_WRONLY | O_CREAT);
    if (fd < 0)
        return false;
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    return write_and_close(fd, level.text, level.length);
}

// Reads the console level into `level`, keeps it in /tmp/svpk and sets the
// console to 0. A console found at 0 already (a write that never restored it,
// or one running beside this) keeps the real level that /tmp/svpk holds, and
// a 0 is never saved over it. False, with the console left alone, when there
// is no level to restore: it cannot be read or saved, or 0 is all there is.
bool silence_console(ConsoleLevel &level)
{
    if (!read_and_close(open_for_reading(printk_path), level))
        return false;
    if (first_level(level.view()) == 0) {
        ConsoleLevel kept;
        if (!read_and_close(apdesc::open_regular_file(saved_level_path, O_RDONLY), kept) ||
            first_level(kept.view()) <= 0)
            return false;
        level = kept;
    } else if (!save_level(level)) {
        return false;
    }
    echo_to(printk_path, "0");
    return true;
}

// "cat /tmp/svpk > /proc/sys/kernel/printk", from the level kept in memory.
void restore_console(const ConsoleLevel &level)
{
    int fd = open_for_writing(printk_path);
    if (fd >= 0)
        write_and_close(fd, level.text, level.length);
}

// Whether flash holds `data` over the whole partition, read back through
// `scratch` a piece at a time.
bool reads_back(const ap_flash_partition &part, const uint8_t *data, std::span<uint8_t> scratch)
{
    if (scratch.empty())
        return false;
    for (uint32_t done = 0; done < part.size;) {
        uint32_t n = part.size - done < scratch.size() ? part.size - done
                                                       : static_cast<uint32_t>(scratch.size());
        if (ReadApFlash(part.offset + done, n, scratch.data(), part.device) != 0 ||
            std::memcmp(scratch.data(), data + done, n) != 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

namespace apdesc {

int32_t write_whole_partition(const ap_flash_partition &part, const uint8_t *data,
                              std::span<uint8_t> scratch)
{
    ConsoleLevel level;
    bool silenced = silence_console(level);
    echo_to(mtd_path, "disable flash locking");
    int32_t rc = WriteApFlash(part.offset, part.size, data, part.device);
    echo_to(mtd_path, "lock flash");
    if (silenced)
        restore_console(level);
    if (rc != 0)
        return rc;
    return reads_back(part, data, scratch) ? 0 : partition_differs;
}

} // namespace apdesc
