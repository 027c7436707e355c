/*
 * Ties the subcommands to one AP: use_root settles which directory stands for the AP's file
 * system, and require_ap then asks the platform for the type, model, hardware record and flash
 * variant found there. The RunningAp it returns has been checked, so its flash layout can be
 * handed to find_partition, and a partition found that way to read_partition. The country code
 * functions check a code's form and look it up in the library's table, and the result code
 * functions turn numbers into text from tables expanded out of one shared list. Bad arguments end
 * in UsageError, an unusable AP in Failure.
 */
#include "ap.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "output.hpp"

namespace apdesc::tool {
namespace {

#ifndef APDESC_PLATFORM_LINUX
// A stat that fails for whatever reason, such as a missing parent directory or no search
// permission, counts as absent.
bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}
#endif

struct Meaning {
    int32_t code;
    const char *text;
};

// Failures of ap_write_ccode and ap_erase_ccode, from the library's list.
constexpr Meaning write_meanings[] = {
#define APDESC_CCODE_RESULT(code, message)       {code, message},
#define APDESC_CCODE_WRITE_RESULT(code, message) {code, message},
#define APDESC_CCODE_ERASE_RESULT(code, message)
#include "apdesc_ccode_results.def"
#undef APDESC_CCODE_RESULT
#undef APDESC_CCODE_WRITE_RESULT
#undef APDESC_CCODE_ERASE_RESULT
};

// Expanded from the same list as write_meanings: the common rows go into both tables and the write
// rows expand to nothing here, so one number can have a different text for each call.
constexpr Meaning erase_meanings[] = {
#define APDESC_CCODE_RESULT(code, message) {code, message},
#define APDESC_CCODE_WRITE_RESULT(code, message)
#define APDESC_CCODE_ERASE_RESULT(code, message) {code, message},
#include "apdesc_ccode_results.def"
#undef APDESC_CCODE_RESULT
#undef APDESC_CCODE_WRITE_RESULT
#undef APDESC_CCODE_ERASE_RESULT
};

// A code without a row still gives a text, so the caller need not test for it.
std::string meaning(std::span<const Meaning> table, int32_t rc)
{
    for (const Meaning &m : table)
        if (m.code == rc)
            return m.text;
    return "unknown result";
}

} // namespace

void use_root(Context &ctx)
{
#ifdef APDESC_PLATFORM_LINUX
    // A board has one file system, its own.
    ctx.root = "/";
#else
    if (ctx.root.empty())
        throw UsageError("--root: empty directory name");
    std::error_code ec;
    auto abs = std::filesystem::absolute(ctx.root, ec);
    if (ec)
        throw UsageError("--root " + ctx.root + ": " + ec.message());
    // Normalizing keeps a trailing slash, so "/tmp/ap/" is cut to "/tmp/ap" and fixed_path can
    // append "/dev/mtd0" without doubling the slash. The size test leaves a bare "/" whole.
    ctx.root = abs.lexically_normal().string();
    while (ctx.root.size() > 1 && ctx.root.back() == '/')
        ctx.root.pop_back();
    ::setenv("APDESC_ROOT", ctx.root.c_str(), 1);
#endif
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
#ifdef APDESC_PLATFORM_LINUX
    // The board names its model itself: the platform is the one to ask.
    RunningAp ap;
    ap.type = getApType();
    ap.model = getApString(ap.type);
    if (ap.type == AP_TYPE_UNKNOWN)
        throw Failure("this board names no known AP model (apdesc.model= on the kernel command "
                      "line, vorna,MODEL in the device tree, or model= in /etc/apdesc/board)");
#else
    if (!exists(fixed_path(ctx, "/proc/vorna_info")) || !exists(fixed_path(ctx, "/dev/mtd0")))
#ifdef APDESC_SIMULATOR
        throw Failure("no simulated AP under " + ctx.root +
                      " (lay one out with: apdesc sim create " + ctx.root + " --model NAME)");
#else
        throw Failure("this is no AP: /proc/vorna_info or /dev/mtd0 is missing");
#endif
    RunningAp ap;
    ap.type = getApType();
    ap.model = getApString(ap.type);
    if (ap.type == AP_TYPE_UNKNOWN)
        throw Failure("the simulated AP under " + ctx.root + " names no known model");
#endif
    ap.hw = getApHwInfoPtr(ap.type);
    if (ap.hw == nullptr)
        throw Failure(std::string("model ") + ap.model + " of the AP under " + ctx.root +
                      " has no hardware definition");
    ap.variant = getApFlashVariant();
    // layout() indexes flash_variants with this number unchecked, so it must lie within both the
    // record's own count and the array's size.
    if (ap.variant < 0 || ap.variant >= ap.hw->num_flash_variants ||
        ap.variant >= AP_MAX_FLASH_VARIANTS)
        throw Failure(std::string("the AP under ") + ctx.root + " has flash variant " +
                      std::to_string(ap.variant) + ", which model " + ap.model + " lacks");
    return ap;
}

const ap_flash_partition *find_partition(const ap_flash_variant &v, std::string_view name)
{
    // The record's count is capped at the array's size, so a wrong count cannot lead the loop past
    // the end.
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

void check_country_code(const std::string &cc)
{
    if (cc.empty())
        throw UsageError("empty country code");
    bool ok = cc.size() <= 9;
    // The test for c < 0x80 keeps out letters that a locale might add to isalnum, and unsigned
    // char keeps the argument in the range isalnum accepts.
    for (unsigned char c : cc)
        ok = ok && c < 0x80 && std::isalnum(c);
    if (!ok)
        throw UsageError("country code " + in_quotes(cc) + ": 1 to 9 letters or digits expected");
}

std::string country_code_argument(const std::string &cc, bool force)
{
    check_country_code(cc);
    if (force)
        return cc;
    int32_t index = countryIndex(cc.c_str());
    if (index < 0 || index >= wifi_num_cc_mappings || country_code_mapping[index].code == nullptr)
        throw Failure("no country code " + in_quotes(cc) +
                      " in the country table (see apdesc regdomain list; --force binds it anyway)");
    // The table's spelling replaces the argument's from here on. It is checked again, since a
    // table entry need not have the form check_country_code demands.
    std::string code = country_code_mapping[index].code;
    check_country_code(code);
    return code;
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
