// Device access of the simulated AP: which AP this is, and its flash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "apdesc.h"
#include "apdesc_sim.hpp"

namespace apdesc::sim {
namespace {

// Test steering, for the life of the process.
int32_t forced_type = -1;
int32_t forced_variant = -1;
bool type_forced = false;
bool variant_forced = false;
Counters count;
uint32_t read_countdown = 0;
uint32_t write_countdown = 0;
// A short read or write: the countdown and how many bytes get through.
struct Partial {
    uint32_t countdown = 0;
    uint32_t bytes = 0;
};
Partial short_read;
Partial short_write;
// A corrupt read: the countdown, the byte and the bits to flip.
struct Corruption {
    uint32_t countdown = 0;
    uint32_t at = 0;
    uint8_t mask = 0;
};
Corruption corrupt_read;
ReadObserver read_observer = nullptr;
WriteInterceptor write_interceptor = nullptr;

// One rule of $APDESC_SIM_FAULTS.
struct EnvFault {
    enum class Op { read, write, step } op;
    uint32_t nth = 0; // read and write: the call it hits
    std::string step; // step: the name it hits
    std::string action;
    uint32_t arg = 0;
};
struct EnvFaults {
    bool parsed = false;
    std::vector<EnvFault> rules;
    uint32_t reads = 0, writes = 0;
};
EnvFaults env_faults;

bool parse_u32(const std::string &text, uint32_t &out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9)
        return false;
    out = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(sep, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

EnvFaults &faults_from_env()
{
    if (env_faults.parsed)
        return env_faults;
    env_faults.parsed = true;
    const char *rules_text = std::getenv("APDESC_SIM_FAULTS");
    if (rules_text == nullptr)
        return env_faults;
    for (const std::string &rule : split(rules_text, ',')) {
        std::vector<std::string> f = split(rule, ':');
        if (f.size() < 3)
            continue;
        EnvFault e{};
        e.action = f[2];
        if (f.size() > 3 && !parse_u32(f[3], e.arg))
            continue;
        if (f[0] == "step") {
            e.op = EnvFault::Op::step;
            e.step = f[1];
        } else if ((f[0] == "read" || f[0] == "write") && parse_u32(f[1], e.nth) && e.nth > 0) {
            e.op = f[0] == "read" ? EnvFault::Op::read : EnvFault::Op::write;
        } else {
            continue;
        }
        env_faults.rules.push_back(std::move(e));
    }
    return env_faults;
}

// The rule for this read or write call of the process, or nullptr.
const EnvFault *env_fault_for(EnvFault::Op op)
{
    EnvFaults &ef = faults_from_env();
    uint32_t n = op == EnvFault::Op::read ? ++ef.reads : ++ef.writes;
    for (const auto &rule : ef.rules)
        if (rule.op == op && rule.nth == n)
            return &rule;
    return nullptr;
}

[[noreturn]] void killed()
{
    ::kill(::getpid(), SIGKILL);
    std::abort();
}

// What erased flash reads as, and the erase block of the simulated device.
constexpr uint8_t erased_byte = 0xFF;
constexpr uint32_t erase_block = 64 * 1024;

std::string path_under_root(const char *fixed)
{
    std::string r = root();
    return r.empty() ? std::string() : r + fixed;
}

// The text of a small regular file of the root, "" when it is missing or
// not a regular file: never through a link, and a FIFO neither blocks the
// open nor is read.
std::string read_small_file(const std::string &path, struct stat &st)
{
    st = {};
    if (path.empty())
        return {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[512];
        ssize_t n = 0;
        while (text.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string small_file(const char *fixed)
{
    struct stat st {};
    return read_small_file(path_under_root(fixed), st);
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// proc/vorna_info as small_file reads it, read again only when the file
// (or the root) is another than last time: every getApType asks for it,
// and a stat costs less than the open, read and close.
const std::string &vorna_info()
{
    // One copy a thread: the library's readers may run in several.
    thread_local std::string path, text;
    thread_local struct stat seen {
    };
    std::string now = path_under_root("/proc/vorna_info");
    struct stat st {};
    if (now.empty() || ::lstat(now.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        path.clear();
        text.clear();
        return text;
    }
    if (now != path || !same_file(st, seen)) {
        text = read_small_file(now, seen);
        path = S_ISREG(seen.st_mode) ? now : std::string();
    }
    return text;
}

// The value of `key` in proc/vorna_info, or "" when absent.
std::string platform_info(const std::string &key)
{
    std::istringstream in(vorna_info());
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos && line.compare(0, eq, key) == 0)
            return line.substr(eq + 1);
    }
    return {};
}

// The device file behind a device path: "/dev/mtdN", NULL for the default
// device /dev/mtd0. "" for anything else.
std::string device_file(const char *device)
{
    if (device == nullptr)
        device = "/dev/mtd0";
    const char *digits = device + 8;
    if (std::strncmp(device, "/dev/mtd", 8) != 0 || *digits == '\0' ||
        std::strspn(digits, "0123456789") != std::strlen(digits))
        return {};
    return path_under_root(device);
}

bool countdown_fires(uint32_t &countdown)
{
    if (countdown == 0)
        return false;
    return --countdown == 0;
}

bool flash_unlocked()
{
    std::istringstream in(small_file("/proc/mtd"));
    std::string line;
    std::getline(in, line);
    return line == "disable flash locking";
}

// Opens the device and checks that [offset, offset + length) lies inside it.
int32_t open_range(const char *device, uint32_t offset, uint32_t length, int flags, int &fd)
{
    std::string file = device_file(device);
    if (file.empty())
        return err_no_root;
    // The flash file is a regular file: a FIFO or device in its place
    // neither blocks the open nor is used.
    fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return err_no_root;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return err_no_root;
    }
    if (uint64_t{offset} + length > static_cast<uint64_t>(st.st_size)) {
        ::close(fd);
        return err_range;
    }
    return 0;
}

// Plain reads or writes of the whole range, resumed after a short transfer.
bool transfer_plain(int fd, uint64_t offset, uint64_t length, uint8_t *p, bool writing)
{
    while (length > 0) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, 1u << 20));
        auto at = static_cast<off_t>(offset);
        ssize_t n = writing ? ::pwrite(fd, p, chunk, at) : ::pread(fd, p, chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

// Reads [offset, offset + length); a hole of the sparse device file is
// erased flash and reads as erased_byte.
bool read_flash(int fd, uint64_t offset, uint64_t length, uint8_t *p)
{
    const uint64_t end = offset + length;
    while (offset < end) {
        off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            return transfer_plain(fd, offset, end - offset, p, false);
        // ENXIO: nothing but a hole from here to the end of the file.
        uint64_t hole_end = data < 0 ? end : std::min<uint64_t>(static_cast<uint64_t>(data), end);
        std::fill_n(p, hole_end - offset, erased_byte);
        p += hole_end - offset;
        offset = hole_end;
        if (offset == end)
            break;
        off_t hole = ::lseek(fd, static_cast<off_t>(offset), SEEK_HOLE);
        uint64_t data_end = hole < 0 ? end : std::min<uint64_t>(static_cast<uint64_t>(hole), end);
        if (!transfer_plain(fd, offset, data_end - offset, p, false))
            return false;
        p += data_end - offset;
        offset = data_end;
    }
    return true;
}

// Writes [offset, offset + length). The file system fills the rest of a
// block it allocates in a hole with zeros, so the erase blocks around the
// range are first made real with what they hold (erased_byte in holes).
bool write_flash(int fd, uint64_t offset, uint64_t length, const uint8_t *p)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t block = std::max<uint64_t>(erase_block, static_cast<uint64_t>(st.st_blksize));
    const uint64_t edges[2][2] = {
        {offset / block * block, offset},
        {offset + length, std::min(size, (offset + length + block - 1) / block * block)}};
    // Both edges are read before either is written: writing one can turn
    // the other's hole into zeros.
    std::vector<uint8_t> keep[2];
    for (int i = 0; i < 2; ++i) {
        const auto [from, to] = edges[i];
        keep[i].resize(from < to ? static_cast<size_t>(to - from) : 0);
        if (!read_flash(fd, from, keep[i].size(), keep[i].data()))
            return false;
    }
    for (int i = 0; i < 2; ++i)
        if (!transfer_plain(fd, edges[i][0], keep[i].size(), keep[i].data(), true))
            return false;
    return transfer_plain(fd, offset, length, const_cast<uint8_t *>(p), true);
}

bool transfer_all(int fd, uint32_t offset, uint32_t length, void *buf, bool writing)
{
    auto *p = static_cast<uint8_t *>(buf);
    return writing ? write_flash(fd, offset, length, p) : read_flash(fd, offset, length, p);
}

bool back_door(uint32_t offset, void *buf, size_t length, bool writing)
{
    int fd = -1;
    if (length > UINT32_MAX || open_range(nullptr, offset, static_cast<uint32_t>(length),
                                          writing ? O_RDWR : O_RDONLY, fd) != 0)
        return false;
    bool ok = transfer_all(fd, offset, static_cast<uint32_t>(length), buf, writing);
    ::close(fd);
    return ok;
}

// Sets `error` (when given) to what failed and why; returns false.
bool failed(std::string *error, const std::string &what)
{
    if (error != nullptr)
        *error = what + ": " + std::strerror(errno);
    return false;
}

bool refused_link(std::string *error, const std::string &path)
{
    if (error != nullptr)
        *error = path + " is a symbolic link, which sim create never follows";
    return false;
}

// Opens a file of the tree anew for writing, never through a symbolic
// link, and only a regular file; -1 with `error` set otherwise.
int open_anew(const std::string &path, std::string *error)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (errno == ELOOP)
            refused_link(error, path);
        else
            failed(error, "cannot create " + path);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error != nullptr)
            *error = "cannot write " + path + ": not a regular file";
        return -1;
    }
    return fd;
}

// Closes what open_anew opened; false with `error` set when `ok` is false
// or the close fails.
bool close_written(int fd, bool ok, const std::string &path, std::string *error)
{
    int saved = errno;
    bool closed = ::close(fd) == 0;
    if (!ok)
        errno = saved;
    return ok && closed ? true : failed(error, "cannot write " + path);
}

bool write_file(const std::string &path, const std::string &text, std::string *error)
{
    int fd = open_anew(path, error);
    if (fd < 0)
        return false;
    bool ok = transfer_plain(fd, 0, text.size(),
                             reinterpret_cast<uint8_t *>(const_cast<char *>(text.data())), true);
    return close_written(fd, ok, path, error);
}

// An erased device of `size` bytes: a sparse file, all hole, where the file
// system can tell holes apart; written out with erased bytes elsewhere.
bool create_device(const std::string &path, uint32_t size, std::string *error)
{
    int fd = open_anew(path, error);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, size) == 0;
    if (ok && size > 0) {
        errno = 0;
        bool all_hole = ::lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO;
        if (!all_hole) {
            std::vector<uint8_t> erased(erase_block, erased_byte);
            for (uint64_t at = 0; ok && at < size; at += erase_block)
                ok = transfer_plain(fd, at, std::min<uint64_t>(erase_block, size - at),
                                    erased.data(), true);
        }
    }
    return close_written(fd, ok, path, error);
}

// A directory of the tree: made when missing; a link or a file there is refused.
bool make_dir(const std::string &path, std::string *error)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return failed(error, "cannot make directory " + path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return failed(error, "cannot make directory " + path);
    if (S_ISLNK(st.st_mode))
        return refused_link(error, path);
    if (!S_ISDIR(st.st_mode)) {
        if (error != nullptr)
            *error = "cannot make directory " + path + ": a file is in the way";
        return false;
    }
    return true;
}

} // namespace

std::string root()
{
    const char *r = std::getenv("APDESC_ROOT");
    return r ? r : "";
}

bool create_root(const std::string &dir, const std::string &model, int32_t variant,
                 uint32_t flash_size, std::string *error)
{
    // The root itself, and its parents, may be links the user made;
    // nothing below it is followed.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        if (error != nullptr)
            *error = "cannot make directory " + dir + ": " + ec.message();
        return false;
    }
    for (const char *sub : {"/proc", "/proc/sys", "/proc/sys/kernel", "/dev", "/tmp", "/flash",
                            "/flash/config", "/var", "/var/log", "/var/lock"})
        if (!make_dir(dir + sub, error))
            return false;
    std::ostringstream info;
    info << "model=" << model << "\nflash_variant=" << variant << "\n";
    return write_file(dir + "/proc/vorna_info", info.str(), error) &&
           write_file(dir + "/proc/mtd", "lock flash\n", error) &&
           write_file(dir + "/proc/sys/kernel/printk", "7\t4\t1\t7\n", error) &&
           create_device(dir + "/dev/mtd0", flash_size, error);
}

void set_ap_type(int32_t type)
{
    forced_type = type;
    type_forced = true;
}

void set_flash_variant(int32_t variant)
{
    forced_variant = variant;
    variant_forced = true;
}

void reset_overrides()
{
    type_forced = variant_forced = false;
}

bool put_flash(uint32_t offset, std::span<const uint8_t> bytes)
{
    return back_door(offset, const_cast<uint8_t *>(bytes.data()), bytes.size(), true);
}

bool get_flash(uint32_t offset, std::span<uint8_t> bytes)
{
    return back_door(offset, bytes.data(), bytes.size(), false);
}

Counters counters()
{
    return count;
}

void reset_counters()
{
    count = {};
}

void fail_read_after(uint32_t nth)
{
    read_countdown = nth;
}

void fail_write_after(uint32_t nth)
{
    write_countdown = nth;
}

void short_read_after(uint32_t nth, uint32_t delivered)
{
    short_read = {.countdown = nth, .bytes = delivered};
}

void corrupt_read_after(uint32_t nth, uint32_t at, uint8_t mask)
{
    corrupt_read = {.countdown = nth, .at = at, .mask = mask};
}

void short_write_after(uint32_t nth, uint32_t written)
{
    short_write = {.countdown = nth, .bytes = written};
}

void reset_faults()
{
    read_countdown = write_countdown = 0;
    short_read = short_write = {};
    corrupt_read = {};
}

void set_read_observer(ReadObserver observer)
{
    read_observer = observer;
}

void set_write_interceptor(WriteInterceptor interceptor)
{
    write_interceptor = interceptor;
}

void step(const char *name)
{
    for (const auto &rule : faults_from_env().rules) {
        if (rule.op != EnvFault::Op::step || rule.step != name)
            continue;
        if (rule.action == "kill")
            killed();
        if (rule.action == "stop")
            ::kill(::getpid(), SIGSTOP);
    }
}

} // namespace apdesc::sim

using namespace apdesc::sim;

extern "C" int32_t getApType(void)
{
    if (type_forced)
        return forced_type;
    std::string name = platform_info("model");
    return name.empty() ? 0 : getApTypeFromString(name.c_str());
}

extern "C" int32_t getApFlashVariant(void)
{
    if (variant_forced)
        return forced_variant;
    std::string v = platform_info("flash_variant");
    if (v.empty())
        return -1;
    char *end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    return (*end == '\0' && n >= 0 && n <= 1) ? static_cast<int32_t>(n) : -1;
}

extern "C" int32_t ReadApFlash(uint32_t offset, uint32_t length, void *buffer, const char *device)
{
    ++count.reads;
    // Every armed injection counts this call, whichever of them fires.
    bool fail = countdown_fires(read_countdown);
    bool cut = countdown_fires(short_read.countdown);
    bool corrupt = countdown_fires(corrupt_read.countdown);
    const EnvFault *env = env_fault_for(EnvFault::Op::read);
    if (env && env->action == "kill")
        killed();
    if (fail || (env && env->action == "fail"))
        return err_injected;
    int fd = -1;
    if (int32_t rc = open_range(device, offset, length, O_RDONLY, fd); rc != 0)
        return rc;
    uint32_t wanted = cut ? std::min(length, short_read.bytes) : length;
    bool ok = transfer_all(fd, offset, wanted, buffer, false);
    ::close(fd);
    if (!ok || cut)
        return err_io;
    if (corrupt && length > 0)
        static_cast<uint8_t *>(buffer)[corrupt_read.at % length] ^= corrupt_read.mask;
    if (env && env->action == "corrupt" && length > 0)
        static_cast<uint8_t *>(buffer)[env->arg % length] ^= 0x01;
    if (read_observer)
        read_observer(offset, length, buffer, device);
    return 0;
}

extern "C" int32_t WriteApFlash(uint32_t offset, uint32_t length, const void *buffer,
                                const char *device)
{
    ++count.writes;
    bool fail = countdown_fires(write_countdown);
    bool torn = countdown_fires(short_write.countdown);
    const EnvFault *env = env_fault_for(EnvFault::Op::write);
    const std::string action = env ? env->action : "";
    if (fail || action == "fail")
        return err_injected;
    int fd = -1;
    if (int32_t rc = open_range(device, offset, length, O_RDWR, fd); rc != 0)
        return rc;
    if (!flash_unlocked()) {
        ::close(fd);
        return err_locked;
    }
    if (!torn && action.empty() && write_interceptor &&
        write_interceptor(offset, length, buffer, device)) {
        ::close(fd);
        return 0;
    }
    if (action == "drop") {
        ::close(fd);
        return 0;
    }
    uint32_t wanted = torn ? std::min(length, short_write.bytes) : length;
    if (action == "short" || action == "tear" || action == "kill")
        wanted = std::min(length, env->arg);
    bool ok = true;
    if (action == "corrupt" && length > 0) {
        std::vector<uint8_t> bad(static_cast<const uint8_t *>(buffer),
                                 static_cast<const uint8_t *>(buffer) + length);
        bad[env->arg % length] ^= 0x01;
        ok = transfer_all(fd, offset, length, bad.data(), true);
    } else {
        ok = transfer_all(fd, offset, wanted, const_cast<void *>(buffer), true);
    }
    ::close(fd);
    if (action == "kill")
        killed();
    if (action == "tear")
        return err_io;
    return ok && !torn ? 0 : err_io;
}
