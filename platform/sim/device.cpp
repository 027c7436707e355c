// Device access of the simulated AP: which AP this is, and its flash.
//
// Built as libapdesc is, without a C++ runtime: POSIX calls, views over
// fixed buffers, malloc where a size is the caller's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>

#include "apdesc.h"
#include "apdesc_sim.hpp"
#include "sim_paths.hpp"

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

// The fields of a text between separators, one at a time: "" is one empty
// field, "a," two.
struct Fields {
    std::string_view rest;
    char sep;
    bool done = false;

    bool next(std::string_view &field)
    {
        if (done)
            return false;
        size_t end = rest.find(sep);
        if (end == std::string_view::npos) {
            field = rest;
            done = true;
        } else {
            field = std::string_view(rest.data(), end);
            rest.remove_prefix(end + 1);
        }
        return true;
    }
};

// One rule of $APDESC_SIM_FAULTS, viewing the process's copy of it.
struct EnvFault {
    enum class Op { read, write, step } op;
    uint32_t nth = 0;      // read and write: the call it hits
    std::string_view step; // step: the name it hits
    std::string_view action;
    uint32_t arg = 0;
};
// The variable's rules, parsed anew where they are looked at (a few short
// rules), and the calls counted.
struct EnvFaults {
    bool looked_up = false;
    const char *rules = nullptr; // a copy of the variable's text; nullptr: unset
    uint32_t reads = 0, writes = 0;
};
EnvFaults env_faults;

bool parse_u32(std::string_view text, uint32_t &out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
        text.size() > 9)
        return false;
    out = 0;
    for (char digit : text)
        out = out * 10 + static_cast<uint32_t>(digit - '0');
    return true;
}

// A rule "OP:WHICH:ACTION[:ARG]"; fields after ARG are not looked at. False
// when it does not parse.
bool parse_rule(std::string_view text, EnvFault &e)
{
    std::string_view f[4];
    size_t n = 0;
    Fields fields{.rest = text, .sep = ':'};
    for (std::string_view field; fields.next(field); ++n)
        if (n < std::size(f))
            f[n] = field;
    if (n < 3)
        return false;
    e = {};
    e.action = f[2];
    if (n > 3 && !parse_u32(f[3], e.arg))
        return false;
    if (f[0] == "step") {
        e.op = EnvFault::Op::step;
        e.step = f[1];
    } else if ((f[0] == "read" || f[0] == "write") && parse_u32(f[1], e.nth) && e.nth > 0) {
        e.op = f[0] == "read" ? EnvFault::Op::read : EnvFault::Op::write;
    } else {
        return false;
    }
    return true;
}

EnvFaults &faults_from_env()
{
    if (env_faults.looked_up)
        return env_faults;
    env_faults.looked_up = true;
    // A copy: the rules must not change when the program changes its
    // environment. Out of memory, there are none.
    if (const char *text = std::getenv("APDESC_SIM_FAULTS"); text != nullptr)
        env_faults.rules = ::strdup(text);
    return env_faults;
}

// Calls `visit` with each rule that parses, in their order, until it
// returns true.
template <typename Visit> void for_each_rule(Visit visit)
{
    const char *rules = faults_from_env().rules;
    if (rules == nullptr)
        return;
    Fields list{.rest = rules, .sep = ','};
    EnvFault rule{};
    for (std::string_view text; list.next(text);)
        if (parse_rule(text, rule) && visit(rule))
            return;
}

// The rule for this read or write call of the process, if any.
std::optional<EnvFault> env_fault_for(EnvFault::Op op)
{
    EnvFaults &ef = faults_from_env();
    uint32_t n = op == EnvFault::Op::read ? ++ef.reads : ++ef.writes;
    std::optional<EnvFault> hit;
    for_each_rule([&](const EnvFault &rule) {
        if (rule.op == op && rule.nth == n)
            hit = rule;
        return hit.has_value();
    });
    return hit;
}

[[noreturn]] void killed()
{
    ::kill(::getpid(), SIGKILL);
    std::abort();
}

// What erased flash reads as, and the erase block of the simulated device.
constexpr uint8_t erased_byte = 0xFF;
constexpr uint32_t erase_block = 64 * 1024;

// Reads up to `capacity` bytes of a small regular file of the root into
// `text`, with the file's status in `st`: 0 bytes when it is missing or not a
// regular file (st_mode then says so). Never through a link, and a FIFO
// neither blocks the open nor is read.
size_t read_small_file(const char *path, char *text, size_t capacity, struct stat &st)
{
    st = {};
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return 0;
    size_t size = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ssize_t n = 0;
        while (size < capacity &&
               (n = ::read(fd, text + size, std::min<size_t>(capacity - size, 512))) > 0)
            size += static_cast<size_t>(n);
    }
    ::close(fd);
    return size;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// What proc/vorna_info says.
struct PlatformInfo {
    int32_t type = 0;     // the AP type of its model; 0 without one
    int32_t variant = -1; // its flash variant; -1 without one, or not 0 or 1
};

// The value of the first line "KEY=VALUE" of `text` whose KEY is `key`, or
// "" when absent.
std::string_view info_value(std::string_view text, std::string_view key)
{
    Fields lines{.rest = text, .sep = '\n'};
    for (std::string_view line; lines.next(line);) {
        size_t eq = line.find('=');
        if (eq != std::string_view::npos && std::string_view(line.data(), eq) == key)
            return {line.data() + eq + 1, line.size() - eq - 1};
    }
    return {};
}

// The answers of the first `size` bytes of proc/vorna_info, `text`, which has
// room for one byte more.
PlatformInfo parse_info(char *text, size_t size)
{
    const std::string_view model = info_value({text, size}, "model");
    const std::string_view variant = info_value({text, size}, "flash_variant");
    // Each value ends its line (or the text): a NUL there makes it the C
    // string that the lookups take. Both are found before either is cut.
    for (std::string_view value : {model, variant})
        if (!value.empty())
            text[value.data() - text + static_cast<ptrdiff_t>(value.size())] = '\0';
    PlatformInfo info;
    if (!model.empty())
        info.type = getApTypeFromString(model.data());
    if (!variant.empty()) {
        char *end = nullptr;
        long n = std::strtol(variant.data(), &end, 10);
        if (*end == '\0' && n >= 0 && n <= 1)
            info.variant = static_cast<int32_t>(n);
    }
    return info;
}

// The answers of the file at `path`, with its status in `st`.
PlatformInfo read_info(const char *path, struct stat &st)
{
    constexpr size_t read_at_most = 65536;
    auto *text = static_cast<char *>(std::malloc(read_at_most + 1));
    if (text == nullptr) {
        st = {};
        return {};
    }
    PlatformInfo info = parse_info(text, read_small_file(path, text, read_at_most, st));
    std::free(text);
    return info;
}

// proc/vorna_info's answers, read again only when the file (or the root) is
// another than last time: every getApType asks for them, and a stat costs
// less than the open, read and close. One copy a thread, since the
// library's readers may run in several; it holds the file's identity and
// its answers only, not its text, to keep every thread's block small.
struct InfoCache {
    bool valid;
    struct stat seen;
    PlatformInfo info;
};
constinit thread_local InfoCache info_cache{};

PlatformInfo platform_info()
{
    char path[PATH_MAX];
    struct stat st {};
    if (!path_under_root(path, "/proc/vorna_info") || ::lstat(path, &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        info_cache.valid = false;
        return {};
    }
    if (!info_cache.valid || !same_file(st, info_cache.seen)) {
        info_cache.info = read_info(path, info_cache.seen);
        info_cache.valid = S_ISREG(info_cache.seen.st_mode);
    }
    return info_cache.info;
}

// The device file behind a device path, "/dev/mtdN" (NULL: the default
// device /dev/mtd0), in `file`; false for anything else.
bool device_file(const char *device, char (&file)[PATH_MAX])
{
    if (device == nullptr)
        device = "/dev/mtd0";
    if (std::strncmp(device, "/dev/mtd", 8) != 0)
        return false;
    const char *digits = device + 8;
    if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits))
        return false;
    return path_under_root(file, device);
}

bool countdown_fires(uint32_t &countdown)
{
    if (countdown == 0)
        return false;
    return --countdown == 0;
}

// True when the first line of proc/mtd is the driver's unlock command.
bool flash_unlocked()
{
    constexpr std::string_view unlock = "disable flash locking";
    char path[PATH_MAX];
    if (!path_under_root(path, "/proc/mtd"))
        return false;
    // The command and one byte more: a line that goes on is another.
    char text[unlock.size() + 1];
    struct stat st {};
    size_t size = read_small_file(path, text, sizeof text, st);
    size_t line = std::string_view(text, size).find('\n');
    return std::string_view(text, line == std::string_view::npos ? size : line) == unlock;
}

// Opens the device and checks that [offset, offset + length) lies inside it.
int32_t open_range(const char *device, uint32_t offset, uint32_t length, int flags, int &fd)
{
    char file[PATH_MAX];
    if (!device_file(device, file))
        return err_no_root;
    // The flash file is a regular file: a FIFO or device in its place
    // neither blocks the open nor is used.
    fd = ::open(file, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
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
    // the other's hole into zeros. Each is less than a block.
    size_t kept[2];
    for (int i = 0; i < 2; ++i)
        kept[i] = edges[i][0] < edges[i][1] ? static_cast<size_t>(edges[i][1] - edges[i][0]) : 0;
    const size_t total = kept[0] + kept[1];
    auto *keep = total > 0 ? static_cast<uint8_t *>(std::malloc(total)) : nullptr;
    bool ok = keep != nullptr || total == 0;
    uint8_t *edge[2] = {keep, keep + kept[0]};
    for (int i = 0; ok && i < 2; ++i)
        ok = read_flash(fd, edges[i][0], kept[i], edge[i]);
    for (int i = 0; ok && i < 2; ++i)
        ok = transfer_plain(fd, edges[i][0], kept[i], edge[i], true);
    std::free(keep);
    return ok && transfer_plain(fd, offset, length, const_cast<uint8_t *>(p), true);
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

// A path of the tree that lay_out_root makes: its directory and a fixed part
// below it, joined for the system calls (`fits` false when the system would
// refuse it as too long) and named in full in the messages.
struct TreePath {
    TreePath(std::string_view top, const char *below) : dir(top), sub(below)
    {
        int n = top.size() < sizeof text
                    ? std::snprintf(text, sizeof text, "%.*s%s", static_cast<int>(top.size()),
                                    top.data(), below)
                    : -1;
        fits = n >= 0 && static_cast<size_t>(n) < sizeof text;
        if (!fits)
            text[0] = '\0';
    }

    std::string_view dir;
    const char *sub;
    char text[PATH_MAX];
    bool fits;
};

// Sets `error` (when it has room) to `what`, the path and `why`; returns
// false.
bool say(std::span<char> error, const char *what, const TreePath &path, const char *why,
         const char *more = "")
{
    if (!error.empty())
        (void)std::snprintf(error.data(), error.size(), "%s%.*s%s%s%s", what,
                            static_cast<int>(path.dir.size()), path.dir.data(), path.sub, why,
                            more);
    return false;
}

// Sets `error` to what failed and why (errno); returns false.
bool failed(std::span<char> error, const char *what, const TreePath &path)
{
    return say(error, what, path, ": ", std::strerror(errno));
}

bool refused_link(std::span<char> error, const TreePath &path)
{
    return say(error, "", path, " is a symbolic link, which sim create never follows");
}

// Opens a file of the tree anew for writing, never through a symbolic
// link, and only a regular file; -1 with `error` set otherwise.
int open_anew(const TreePath &path, std::span<char> error)
{
    errno = ENAMETOOLONG;
    int fd = path.fits
                 ? ::open(path.text, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)
                 : -1;
    if (fd < 0) {
        if (errno == ELOOP)
            refused_link(error, path);
        else
            failed(error, "cannot create ", path);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        say(error, "cannot write ", path, ": not a regular file");
        return -1;
    }
    return fd;
}

// Closes what open_anew opened; false with `error` set when `ok` is false
// or the close fails.
bool close_written(int fd, bool ok, const TreePath &path, std::span<char> error)
{
    int saved = errno;
    bool closed = ::close(fd) == 0;
    if (!ok)
        errno = saved;
    return ok && closed ? true : failed(error, "cannot write ", path);
}

// Writes `dir` + `sub` anew with the text of `pieces`, one after the other.
bool write_file(std::string_view dir, const char *sub,
                std::initializer_list<std::string_view> pieces, std::span<char> error)
{
    const TreePath path(dir, sub);
    int fd = open_anew(path, error);
    if (fd < 0)
        return false;
    bool ok = true;
    uint64_t at = 0;
    for (std::string_view piece : pieces) {
        auto *bytes = reinterpret_cast<uint8_t *>(const_cast<char *>(piece.data()));
        ok = ok && transfer_plain(fd, at, piece.size(), bytes, true);
        at += piece.size();
    }
    return close_written(fd, ok, path, error);
}

// An erased device of `size` bytes: a sparse file, all hole, where the file
// system can tell holes apart; written out with erased bytes elsewhere.
bool create_device(std::string_view dir, const char *sub, uint32_t size, std::span<char> error)
{
    const TreePath path(dir, sub);
    int fd = open_anew(path, error);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, size) == 0;
    if (ok && size > 0) {
        errno = 0;
        bool all_hole = ::lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO;
        if (!all_hole) {
            auto *erased = static_cast<uint8_t *>(std::malloc(erase_block));
            ok = erased != nullptr;
            if (ok)
                std::fill_n(erased, erase_block, erased_byte);
            for (uint64_t at = 0; ok && at < size; at += erase_block)
                ok = transfer_plain(fd, at, std::min<uint64_t>(erase_block, size - at), erased,
                                    true);
            std::free(erased);
        }
    }
    return close_written(fd, ok, path, error);
}

// `dir` and its missing parents, as mkdir -p makes them: links on the way
// are followed (the root and its parents may be links the user made). False
// with errno set.
bool make_parents(char *dir)
{
    struct stat st {};
    if (*dir == '\0') {
        errno = EINVAL;
        return false;
    }
    if (::stat(dir, &st) == 0) {
        errno = ENOTDIR;
        return S_ISDIR(st.st_mode);
    }
    if (errno != ENOENT && errno != ENOTDIR)
        return false;
    // Each prefix that ends a name, top down; what exists must be a
    // directory (a dangling link in the way: EEXIST).
    for (char *end = dir + 1;; ++end) {
        if (*end != '/' && *end != '\0')
            continue;
        const char was = *end;
        *end = '\0';
        bool made = ::mkdir(dir, 0755) == 0;
        if (!made && errno == EEXIST) {
            bool found = ::stat(dir, &st) == 0;
            made = found && S_ISDIR(st.st_mode);
            errno = found ? ENOTDIR : EEXIST;
        }
        *end = was;
        if (!made)
            return false;
        if (was == '\0')
            return true;
    }
}

// A directory of the tree: made when missing; a link or a file there is refused.
bool make_dir(std::string_view dir, const char *sub, std::span<char> error)
{
    const TreePath path(dir, sub);
    errno = ENAMETOOLONG;
    if (!path.fits || (::mkdir(path.text, 0755) != 0 && errno != EEXIST))
        return failed(error, "cannot make directory ", path);
    struct stat st {};
    if (::lstat(path.text, &st) != 0)
        return failed(error, "cannot make directory ", path);
    if (S_ISLNK(st.st_mode))
        return refused_link(error, path);
    if (!S_ISDIR(st.st_mode))
        return say(error, "cannot make directory ", path, ": a file is in the way");
    return true;
}

} // namespace

bool path_under_root(char (&out)[PATH_MAX], const char *fixed)
{
    const char *r = root_dir();
    int n = *r != '\0' ? std::snprintf(out, sizeof out, "%s%s", r, fixed) : -1;
    return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

const char *root_dir()
{
    const char *r = std::getenv("APDESC_ROOT");
    return r ? r : "";
}

bool lay_out_root(std::string_view dir, std::string_view model, int32_t variant,
                  uint32_t flash_size, std::span<char> error)
{
    // The root itself, and its parents, may be links the user made;
    // nothing below it is followed.
    TreePath top(dir, "");
    errno = ENAMETOOLONG;
    if (!top.fits || !make_parents(top.text))
        return failed(error, "cannot make directory ", top);
    for (const char *sub : {"/proc", "/proc/sys", "/proc/sys/kernel", "/dev", "/tmp", "/flash",
                            "/flash/config", "/var", "/var/log", "/var/lock"})
        if (!make_dir(dir, sub, error))
            return false;
    char number[12];
    (void)std::snprintf(number, sizeof number, "%d", static_cast<int>(variant)); // always fits
    return write_file(dir, "/proc/vorna_info", {"model=", model, "\nflash_variant=", number, "\n"},
                      error) &&
           write_file(dir, "/proc/mtd", {"lock flash\n"}, error) &&
           write_file(dir, "/proc/sys/kernel/printk", {"7\t4\t1\t7\n"}, error) &&
           create_device(dir, "/dev/mtd0", flash_size, error);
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
    for_each_rule([name](const EnvFault &rule) {
        if (rule.op == EnvFault::Op::step && rule.step == name) {
            if (rule.action == "kill")
                killed();
            if (rule.action == "stop")
                ::kill(::getpid(), SIGSTOP);
        }
        return false;
    });
}

} // namespace apdesc::sim

using namespace apdesc::sim;

extern "C" int32_t getApType(void)
{
    return type_forced ? forced_type : platform_info().type;
}

extern "C" int32_t getApFlashVariant(void)
{
    return variant_forced ? forced_variant : platform_info().variant;
}

extern "C" int32_t ReadApFlash(uint32_t offset, uint32_t length, void *buffer, const char *device)
{
    ++count.reads;
    // Every armed injection counts this call, whichever of them fires.
    bool fail = countdown_fires(read_countdown);
    bool cut = countdown_fires(short_read.countdown);
    bool corrupt = countdown_fires(corrupt_read.countdown);
    const std::optional<EnvFault> env = env_fault_for(EnvFault::Op::read);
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
    const std::optional<EnvFault> env = env_fault_for(EnvFault::Op::write);
    const std::string_view action = env ? env->action : std::string_view();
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
        auto *bad = static_cast<uint8_t *>(std::malloc(length));
        ok = bad != nullptr;
        if (ok) {
            std::memcpy(bad, buffer, length);
            bad[env->arg % length] ^= 0x01;
            ok = transfer_all(fd, offset, length, bad, true);
        }
        std::free(bad);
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
