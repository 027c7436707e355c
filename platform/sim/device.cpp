// Device access of the simulated AP: which AP this is, and its flash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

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

std::string path_under_root(const char *fixed)
{
    std::string r = root();
    return r.empty() ? std::string() : r + fixed;
}

// The value of `key` in proc/vorna_info, or "" when absent.
std::string platform_info(const std::string &key)
{
    std::ifstream in(path_under_root("/proc/vorna_info"));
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
    std::ifstream in(path_under_root("/proc/mtd"));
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
    fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return err_no_root;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || uint64_t{offset} + length > static_cast<uint64_t>(st.st_size)) {
        ::close(fd);
        return err_range;
    }
    return 0;
}

bool transfer_all(int fd, uint32_t offset, uint32_t length, void *buf, bool writing)
{
    auto *p = static_cast<uint8_t *>(buf);
    while (length > 0) {
        ssize_t n = writing ? ::pwrite(fd, p, length, offset) : ::pread(fd, p, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint32_t>(n);
        length -= static_cast<uint32_t>(n);
    }
    return true;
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

bool write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

std::string root()
{
    const char *r = std::getenv("APDESC_ROOT");
    return r ? r : "";
}

bool create_root(const std::string &dir, const std::string &model, int32_t variant,
                 uint32_t flash_size)
{
    for (const char *sub : {"", "/proc", "/proc/sys", "/proc/sys/kernel", "/dev", "/tmp", "/flash",
                            "/flash/config", "/var", "/var/log"}) {
        std::string d = dir + sub;
        if (::mkdir(d.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    std::ostringstream info;
    info << "model=" << model << "\nflash_variant=" << variant << "\n";
    if (!write_file(dir + "/proc/vorna_info", info.str()) ||
        !write_file(dir + "/proc/mtd", "lock flash\n") ||
        !write_file(dir + "/proc/sys/kernel/printk", "7\t4\t1\t7\n"))
        return false;
    std::ofstream flash(dir + "/dev/mtd0", std::ios::binary | std::ios::trunc);
    std::string erased(64 * 1024, '\xff');
    for (uint32_t done = 0; done < flash_size; done += static_cast<uint32_t>(erased.size()))
        flash.write(erased.data(), static_cast<std::streamsize>(std::min<uint32_t>(
                                       flash_size - done, static_cast<uint32_t>(erased.size()))));
    return static_cast<bool>(flash);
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
    if (fail)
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
    if (fail)
        return err_injected;
    int fd = -1;
    if (int32_t rc = open_range(device, offset, length, O_RDWR, fd); rc != 0)
        return rc;
    if (!flash_unlocked()) {
        ::close(fd);
        return err_locked;
    }
    if (!torn && write_interceptor && write_interceptor(offset, length, buffer, device)) {
        ::close(fd);
        return 0;
    }
    uint32_t wanted = torn ? std::min(length, short_write.bytes) : length;
    bool ok = transfer_all(fd, offset, wanted, const_cast<void *>(buffer), true);
    ::close(fd);
    return ok && !torn ? 0 : err_io;
}
