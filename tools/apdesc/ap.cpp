#include "ap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "output.hpp"

namespace apdesc::tool {
namespace {

bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The text of a small file, or "" when it cannot be read.
std::string read_text(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    std::string text;
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// Replaces the contents of a kernel or driver file; false on failure.
bool write_text(const std::string &path, const std::string &text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// One WriteApFlash of the whole partition between unlocking and locking.
int32_t framed_write(const Context &ctx, const ap_flash_partition &p,
                     std::span<const uint8_t> bytes)
{
    const std::string printk = fixed_path(ctx, "/proc/sys/kernel/printk");
    const std::string mtd = fixed_path(ctx, "/proc/mtd");
    std::string level = read_text(printk);
    if (!level.empty())
        write_text(printk, "0\n");
    write_text(mtd, "disable flash locking\n");
    int32_t rc = WriteApFlash(p.offset, p.size, bytes.data(), p.device);
    write_text(mtd, "lock flash\n");
    if (!level.empty())
        write_text(printk, level);
    return rc;
}

const char *const write_meanings[] = {
    "record written",
    "a country code write or erase is already in progress",
    "the flash layout has no partition for the record",
    "no memory for the partition copy",
    "no memory for the work buffer",
    "the serial number cannot be read",
    "the inventory cannot be opened",
    "the stored inventory image is not valid",
    "the record text does not fit",
    "the Country TLV cannot be added",
    "the flash write failed",
};

const char *const erase_meanings[] = {
    "record removed",
    "a country code write or erase is already in progress",
    "the flash layout has no partition for the record",
    "no memory for the partition copy",
    "no memory for the work buffer",
    "the inventory cannot be opened",
    "the stored inventory image is not valid",
    "there is no country code record",
    "the flash write failed",
};

template <size_t N> std::string meaning(const char *const (&table)[N], int32_t rc)
{
    if (rc <= 0 && static_cast<size_t>(-static_cast<int64_t>(rc)) < N)
        return table[-rc];
    return "unknown result";
}

} // namespace

void use_root(Context &ctx)
{
    if (ctx.root.empty())
        throw UsageError("--root: empty directory name");
    std::error_code ec;
    auto abs = std::filesystem::absolute(ctx.root, ec);
    if (ec)
        throw UsageError("--root " + ctx.root + ": " + ec.message());
    ctx.root = abs.lexically_normal().string();
    while (ctx.root.size() > 1 && ctx.root.back() == '/')
        ctx.root.pop_back();
    ::setenv("APDESC_ROOT", ctx.root.c_str(), 1);
}

std::string fixed_path(const Context &ctx, const std::string &path)
{
#ifdef APDESC_SIMULATOR
    return ctx.root + path;
#else
    (void)ctx;
    return path;
#endif
}

RunningAp require_ap(const Context &ctx)
{
    if (!exists(fixed_path(ctx, "/proc/vorna_info")) || !exists(fixed_path(ctx, "/dev/mtd0")))
        throw Failure("no simulated AP under " + ctx.root +
                      " (lay one out with: apdesc sim create " + ctx.root + " --model NAME)");
    RunningAp ap;
    ap.type = getApType();
    ap.model = getApString(ap.type);
    if (ap.type == AP_TYPE_UNKNOWN)
        throw Failure("the simulated AP under " + ctx.root + " names no known model");
    ap.hw = getApHwInfoPtr(ap.type);
    if (ap.hw == nullptr)
        throw Failure(std::string("model ") + ap.model + " of the AP under " + ctx.root +
                      " has no hardware definition");
    ap.variant = getApFlashVariant();
    if (ap.variant < 0 || ap.variant >= ap.hw->num_flash_variants ||
        ap.variant >= AP_MAX_FLASH_VARIANTS)
        throw Failure(std::string("the AP under ") + ctx.root + " has flash variant " +
                      std::to_string(ap.variant) + ", which model " + ap.model + " lacks");
    return ap;
}

const ap_flash_partition *find_partition(const ap_flash_variant &v, std::string_view name)
{
    uint32_t n = std::min<uint32_t>(v.num_partitions, AP_MAX_PARTITIONS);
    for (uint32_t i = 0; i < n; ++i)
        if (v.partitions[i].name != nullptr && name == v.partitions[i].name)
            return &v.partitions[i];
    return nullptr;
}

std::vector<uint8_t> read_partition(const ap_flash_partition &p)
{
    std::vector<uint8_t> bytes(p.size);
    int32_t rc = ReadApFlash(p.offset, p.size, bytes.data(), p.device);
    if (rc != 0)
        fail_call("ReadApFlash of partition \"" + std::string(p.name) + "\"", rc,
                  "the flash read failed");
    return bytes;
}

void write_partition(const Context &ctx, const ap_flash_partition &p,
                     std::span<const uint8_t> bytes)
{
    const std::string name = std::string("partition \"") + p.name + "\"";
    if (bytes.size() != p.size)
        throw Failure(name + ": image of " + std::to_string(bytes.size()) +
                      " bytes for a partition of " + std::to_string(p.size));
    std::vector<uint8_t> before = read_partition(p);

    std::string problem;
    int32_t rc = framed_write(ctx, p, bytes);
    if (rc != 0) {
        problem = "WriteApFlash of " + name + " failed with " + std::to_string(rc);
    } else {
        std::vector<uint8_t> after(p.size);
        rc = ReadApFlash(p.offset, p.size, after.data(), p.device);
        if (rc != 0)
            problem = "reading back " + name + " failed with " + std::to_string(rc);
        else if (!std::equal(after.begin(), after.end(), bytes.begin()))
            problem = name + " reads back differently from what was written";
    }
    if (problem.empty())
        return;
    // Put back what was there, so that a failed edit leaves flash as it was.
    auto holds_before = [&] {
        std::vector<uint8_t> now(p.size);
        return ReadApFlash(p.offset, p.size, now.data(), p.device) == 0 && now == before;
    };
    if (holds_before())
        throw Failure(problem + "; flash unchanged");
    bool restored = framed_write(ctx, p, before) == 0 && holds_before();
    throw Failure(problem + (restored ? "; previous contents restored"
                                      : "; restoring the previous contents failed too"));
}

void check_country_code(const std::string &cc)
{
    if (cc.empty() || cc.size() > 9)
        throw UsageError("country code \"" + cc + "\": 1 to 9 letters or digits expected");
    for (unsigned char c : cc)
        if (!std::isalnum(c))
            throw UsageError("country code \"" + cc + "\": 1 to 9 letters or digits expected");
}

std::string bind_country_code(const std::string &cc)
{
    check_country_code(cc);
    int32_t rc = 0;
    std::string printed = capture_stdout([&] { rc = ap_write_ccode(cc.c_str()); });
    if (rc != 0)
        fail_call("ap_write_ccode(\"" + cc + "\")", rc, ccode_write_meaning(rc));
    char back[64] = {};
    capture_stdout([&] { get_ap_ccode(back, sizeof back); });
    if (cc != back)
        throw Failure("country code " + cc + " was written but reads back as " + back);
    return printed;
}

std::string ccode_write_meaning(int32_t rc)
{
    return meaning(write_meanings, rc);
}

std::string ccode_erase_meaning(int32_t rc)
{
    return meaning(erase_meanings, rc);
}

} // namespace apdesc::tool
