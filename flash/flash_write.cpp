// Rewriting a whole partition: the console is silenced and the flash driver's
// write protection lifted around the write. The steps act on the files
// directly; no shell or other process is started, since callers are daemons.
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
int open_for_writing(const char *fixed, int extra_flags)
{
    char path[apdesc::path_max];
    if (!apdesc::resolve_path(fixed, path))
        return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, 0644);
}

int open_for_reading(const char *fixed, int extra_flags)
{
    char path[apdesc::path_max];
    if (!apdesc::resolve_path(fixed, path))
        return -1;
    return ::open(path, O_RDONLY | O_CLOEXEC | extra_flags);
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

constexpr size_t small_file_max = 256; // the console level is a line of a few numbers

// "cat from > to" for a small file: the source is read whole first, and the
// destination is written only when that worked.
void copy_file(const char *from, int from_flags, const char *to, int to_flags)
{
    int in = open_for_reading(from, from_flags);
    if (in < 0)
        return;
    uint8_t content[small_file_max];
    size_t length = 0;
    bool ok = true;
    while (length < sizeof content) {
        ssize_t n = ::read(in, content + length, sizeof content - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        length += static_cast<size_t>(n);
    }
    ::close(in);
    if (!ok)
        return;
    int out = open_for_writing(to, to_flags);
    if (out < 0)
        return;
    write_all(out, content, length);
    ::close(out);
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
    int fd = open_for_writing(fixed, 0);
    if (fd < 0)
        return;
    write_all(fd, line, text.size() + 1);
    ::close(fd);
}

} // namespace

namespace apdesc {

int32_t write_whole_partition(const ap_flash_partition &part, const uint8_t *data)
{
    // The saved level sits in a world-writable directory: never follow a link there.
    copy_file(printk_path, 0, saved_level_path, O_NOFOLLOW);
    echo_to(printk_path, "0");
    echo_to(mtd_path, "disable flash locking");
    int32_t rc = WriteApFlash(part.offset, part.size, data, part.device);
    if (rc != 0)
        return rc;
    echo_to(mtd_path, "lock flash");
    copy_file(saved_level_path, O_NOFOLLOW, printk_path, 0);
    return 0;
}

} // namespace apdesc
