// The partition map of the running AP: partitions by name and by cache type,
// and whether an image version suits the current flash layout.
#include <regex.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "flash/flash.hpp"
#include "internal/scan.hpp"

namespace {

// "major.minor.patch" in decimal at the start of `text`, each number within
// 32 bits; what follows the third number is not read. False for other text.
bool parse_version(std::string_view text, uint32_t (&parts)[3])
{
    const char *p = text.data();
    const char *end = p + text.size();
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.')
                return false;
            ++p;
        }
        auto [next, error] = std::from_chars(p, end, parts[i]);
        if (error != std::errc())
            return false;
        p = next;
    }
    return true;
}

// The running AP's type and record, learnt by the first call that finds the
// type still 0; kept for the life of the process.
constinit int32_t apflash_cached_type = 0;
constinit const ap_hw_info *apflash_cached_hw = nullptr;

// The partitions of a variant in use. The count is bounded by the array, as
// the table is writable and a stray count must not lead past it.
int64_t partition_count(const ap_flash_variant &variant)
{
    return variant.num_partitions < AP_MAX_PARTITIONS ? variant.num_partitions : AP_MAX_PARTITIONS;
}

// Whether `text` matches `pattern` (POSIX ERE, anywhere in the text); true
// when the pattern does not compile, as the check cannot decide then.
bool matches_image_pattern(const char *pattern, const char *text)
{
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0)
        return true;
    bool matched = regexec(&re, text, 0, nullptr, 0) == 0;
    regfree(&re);
    return matched;
}

} // namespace

namespace apdesc {

const ap_flash_variant &current_flash_variant()
{
    if (apflash_cached_type == 0) {
        apflash_cached_type = getApType();
        apflash_cached_hw = getApHwInfoPtr(apflash_cached_type);
        if (apflash_cached_hw == nullptr)
            std::abort();
    }
    int32_t index = getApFlashVariant();
    if (index < 0 || index >= AP_MAX_FLASH_VARIANTS)
        std::abort();
    return apflash_cached_hw->flash_variants[index];
}

} // namespace apdesc

extern "C" {

// Exact, case-sensitive match of the name in the current variant.
APDESC_API const ap_flash_partition *apflash_get_info_by_name(const char *name)
{
    const ap_flash_variant &variant = apdesc::current_flash_variant();
    if (name == nullptr)
        return nullptr;
    return apdesc::find_first(variant.partitions, partition_count(variant),
                              [name](const ap_flash_partition &p) {
                                  return p.name != nullptr && std::strcmp(p.name, name) == 0;
                              });
}

APDESC_API const ap_flash_partition *apflash_get_info_by_cache_type(int32_t cache_type)
{
    const ap_flash_variant &variant = apdesc::current_flash_variant();
    return apdesc::find_first(
        variant.partitions, partition_count(variant),
        [cache_type](const ap_flash_partition &p) { return p.cache_type == cache_type; });
}

// A newer version than the variant's minimum always suits, an older never; at
// the minimum itself the image text must match the variant's pattern. Every
// case the check cannot decide answers 1.
APDESC_API int32_t apflash_check_version_compatibility(uint32_t major, uint32_t minor,
                                                       uint32_t patch, const char *text)
{
    const ap_flash_variant &variant = apdesc::current_flash_variant();
    if (variant.min_version == nullptr)
        return 1;
    uint32_t min[3] = {};
    if (!parse_version(variant.min_version, min))
        return 1;
    const uint32_t min_major = min[0], min_minor = min[1], min_patch = min[2];
    if (major != min_major)
        return major > min_major ? 1 : 0;
    if (minor != min_minor)
        return minor > min_minor ? 1 : 0;
    if (patch != min_patch)
        return patch > min_patch ? 1 : 0;
    if (variant.image_regex == nullptr)
        return 1;
    return matches_image_pattern(variant.image_regex, text ? text : "") ? 1 : 0;
}

} // extern "C"
