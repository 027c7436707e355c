#include "internal/write_framing.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "apdesc_platform.h"
#include "internal/paths.hpp"

namespace apdesc::framing {
namespace {

constexpr char printk_path[] = "/proc/sys/kernel/printk";
constexpr char saved_level_path[] = "/tmp/svpk";
constexpr char mtd_path[] = "/proc/mtd";

// ---- files ----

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

// Replaces the content of the regular file at a fixed path with `data`, as a
// shell's "> path" does, never through a link, a FIFO or a device. False
// when the file cannot be had or the write fails.
bool put_file(const char *fixed, const void *data, size_t length)
{
    int fd = open_regular_file(fixed, O_WRONLY | O_CREAT);
    if (fd < 0)
        return false;
    // A kernel file has no length to cut (the call may fail there, and that
    // is fine); a simulated one has.
    [[maybe_unused]] int cut = ::ftruncate(fd, 0);
    bool ok = write_all(fd, data, length);
    return ::close(fd) == 0 && ok;
}

// The console level file's content: a line of a few numbers.
struct ConsoleLevel {
    char text[256];
    size_t length = 0;

    std::string_view view() const { return {text, length}; }
};

// Reads a small file (at most the level's room) at a fixed path; false when
// it is not a regular file or cannot be read.
bool read_level(const char *fixed, ConsoleLevel &level)
{
    int fd = open_regular_file(fixed, O_RDONLY);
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

// A level that a write kept in /tmp/svpk: a real one (above 0).
bool kept_level(ConsoleLevel &level)
{
    return read_level(saved_level_path, level) && first_level(level.view()) > 0;
}

void forget_kept_level()
{
    char path[path_max];
    if (resolve_path(saved_level_path, path))
        ::unlink(path);
}

// "echo text > path": the text and a newline in one write, as kernel files
// take each write as one command. Whether the file took it.
bool echo_to(const char *fixed, std::string_view text)
{
    char line[64];
    if (text.size() >= sizeof line)
        return false;
    std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\n';
    return put_file(fixed, line, text.size() + 1);
}

// Reads the console level into `level`, keeps it in /tmp/svpk and sets the
// console to 0. A console found at 0 already (a write that could not restore
// it) keeps the real level that /tmp/svpk holds, and a 0 is never saved over
// it. False, with the console left alone, when there is no level to
// restore: it cannot be read or saved, or 0 is all there is.
bool silence_console(ConsoleLevel &level)
{
    if (!read_level(printk_path, level))
        return false;
    if (first_level(level.view()) == 0) {
        if (!kept_level(level))
            return false;
    } else if (!put_file(saved_level_path, level.text, level.length)) {
        return false;
    }
    echo_to(printk_path, "0");
    return true;
}

// ---- the lock ----

long long now_ms()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pause_ms(long ms)
{
    struct timespec ts {
        ms / 1000, (ms % 1000) * 1000000
    };
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Makes each directory above the file at a fixed path, mode 0755, when it is
// missing; never through a link. False (with errno) when one cannot be had.
bool make_parents(const char *fixed)
{
    char prefix[path_max];
    size_t length = std::strlen(fixed);
    if (length >= sizeof prefix)
        return false;
    for (size_t i = 1; i < length; ++i) {
        if (fixed[i] != '/')
            continue;
        std::memcpy(prefix, fixed, i);
        prefix[i] = '\0';
        char path[path_max];
        if (!resolve_path(prefix, path))
            return false;
        if (::mkdir(path, 0755) != 0 && errno != EEXIST)
            return false;
        struct stat st {};
        if (::lstat(path, &st) != 0)
            return false;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
    }
    return true;
}

// Opens the lock file read-only, made mode 0644 when missing.
lock_result open_lock(const char *path, int &fd, int &error)
{
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (;;) {
        fd = ::open(path, flags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path, flags | O_CREAT | O_EXCL, 0644);
            if (fd < 0 && errno == EEXIST)
                continue; // made by another writer in between
            if (fd >= 0)
                (void)::fchmod(fd, 0644); // whatever the umask
        }
        if (fd < 0) {
            error = errno;
            return errno == ELOOP ? lock_result::not_regular : lock_result::failed;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = errno;
            ::close(fd);
            fd = -1;
            return lock_result::not_regular;
        }
        return lock_result::locked;
    }
}

bool same_file(int fd, const char *path)
{
    struct stat held {
    }, at_path{};
    return ::fstat(fd, &held) == 0 && ::lstat(path, &at_path) == 0 &&
           held.st_dev == at_path.st_dev && held.st_ino == at_path.st_ino;
}

} // namespace

lock_result take_lock(const char *fixed, uint32_t wait_ms, int &fd, int &error)
{
    fd = -1;
    error = 0;
    char path[path_max];
    if (!resolve_path(fixed, path))
        return lock_result::no_files;
    if (!make_parents(fixed)) {
        error = errno;
        return lock_result::failed;
    }
    const long long deadline = now_ms() + wait_ms;
    for (;;) {
        if (lock_result r = open_lock(path, fd, error); r != lock_result::locked)
            return r;
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            if (error != EWOULDBLOCK || now_ms() >= deadline) {
                ::close(fd);
                fd = -1;
                return error == EWOULDBLOCK ? lock_result::busy : lock_result::failed;
            }
            pause_ms(5);
        }
        // Locked; but the file may have been removed or replaced while this
        // writer waited for it, and another may hold the one now there.
        if (same_file(fd, path))
            return lock_result::locked;
        ::close(fd);
        fd = -1;
    }
}

bool lock_still_held(const char *fixed, int fd)
{
    char path[path_max];
    return resolve_path(fixed, path) && same_file(fd, path);
}

recovery recover_unfinished()
{
    ConsoleLevel kept;
    if (!kept_level(kept))
        return recovery::nothing;
    // A driver that refuses "lock flash" but takes "disable flash locking"
    // is one that keeps the flash unlocked; one that takes neither has no
    // protection to put back.
    bool locked = echo_to(mtd_path, "lock flash") || !echo_to(mtd_path, "disable flash locking") ||
                  echo_to(mtd_path, "lock flash");
    // The console is put back only while it is still silenced: a level set
    // since then stands.
    ConsoleLevel now;
    bool restored = read_level(printk_path, now) && first_level(now.view()) != 0;
    if (!restored)
        restored = put_file(printk_path, kept.text, kept.length);
    if (!locked || !restored)
        return recovery::failed;
    forget_kept_level();
    return recovery::repaired;
}

int32_t write_framed(const ap_flash_partition &part, const uint8_t *data, ending &how, step_fn step)
{
    how = ending{};
    recover_unfinished();
    ConsoleLevel level;
    how.silenced = silence_console(level);
    how.unlocked = echo_to(mtd_path, "disable flash locking");
    int32_t rc = WriteApFlash(part.offset, part.size, data, part.device);
    if (step != nullptr)
        step("relock");
    how.relocked = echo_to(mtd_path, "lock flash");
    if (how.silenced)
        how.console_restored = put_file(printk_path, level.text, level.length);
    // The record goes with a clean ending of a write that made it; the next
    // writer repairs what any other ending left.
    if (how.silenced && how.clean())
        forget_kept_level();
    return rc;
}

} // namespace apdesc::framing
