// The manufacturing data of the running AP: the "mfg" partition is copied
// into memory once per process, and the values are read from the inventory
// over that copy (TLV inventory) or from the fixed legacy record. Serial
// numbers may also come from an "sn" partition or from three fixed bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "flash/flash.hpp"
#include "internal/format.hpp"
#include "internal/legacy_record.hpp"
#include "internal/partition_names.hpp"
#include "internal/text.hpp"

namespace {

namespace legacy = apdesc::legacy;

constexpr uint32_t sn_read_max = 64;  // bytes read from the "sn" partition
constexpr uint32_t sn_text_max = 63;  // characters of its text
constexpr uint32_t predicate_buf = 8; // buffer of the two predicates

// The "mfg" copy: null and 0 until the first successful load, then kept for
// the life of the process and never read from flash again.
constinit uint8_t *manuf_buf = nullptr;
constinit uint32_t manuf_len = 0;
constinit bool manuf_loaded = false;
// The readers' opening of the inventory over the copy: 0 while they hold
// none; initialised once per opening.
constinit invent_handle manuf_inv = 0;
constinit bool manuf_inv_loaded = false;
// Set once an opening has checked the copy. No later check accepts a checked
// copy (the check zeroes its CRC bytes, or it failed already), so the store
// then keeps its cards.
constinit bool manuf_checked = false;

// The store reads the copy in place: nothing to fetch.
int32_t manuf_inv_read(uint8_t *, uint32_t)
{
    return manuf_buf != nullptr && manuf_len != 0 ? 0 : -1;
}

// Nothing the readers' opening saves ever reaches flash.
int32_t manuf_inv_write(uint8_t *, uint32_t)
{
    return 0;
}

// Reads the whole "mfg" partition into a heap copy; 0, or negative with
// nothing left allocated.
int32_t manuf_load()
{
    const ap_flash_partition *mfg = apflash_get_info_by_name(apdesc::partition::mfg);
    if (mfg == nullptr)
        return -1;
    manuf_buf = static_cast<uint8_t *>(std::malloc(mfg->size));
    if (manuf_buf == nullptr)
        return -1;
    int32_t rc = ReadApFlash(mfg->offset, mfg->size, manuf_buf, mfg->device);
    if (rc != 0) {
        std::free(manuf_buf);
        manuf_buf = nullptr;
        manuf_len = 0;
        return rc < 0 ? rc : -1;
    }
    manuf_len = mfg->size;
    return 0;
}

// One TLV value as a reader receives it, with room for a terminator.
struct TlvValue {
    char data[INVENT_MAX_TLV_DATA + 1];
    uint32_t length;

    std::string_view text() const { return {data, length}; }
};

enum class Source { failed, legacy, tlv };

enum class Path {
    tlv_only,    // readers without a legacy path
    with_legacy, // readers that fall back to the legacy record
    any_type,    // reads the inventory whatever the type says
};

// The common start of every reader: the copy, the choice of path, the
// readers' opening and its one load, then the TLV itself.
Source manuf_prepare(int32_t type, Path path, uint16_t card, uint16_t tlv_type, TlvValue &value)
{
    if (!manuf_loaded) {
        if (manuf_load() < 0)
            return Source::failed;
        manuf_loaded = true;
    }
    if (path != Path::any_type && ap_has_tlv_inventory(type) == 0) {
        // The legacy record must lie inside the copy.
        return path == Path::with_legacy && manuf_len >= legacy::record_size ? Source::legacy
                                                                             : Source::failed;
    }
    if (manuf_inv == 0) {
        invent_handle h = 0;
        if (invent_setup(manuf_buf, manuf_len, manuf_inv_read, manuf_inv_write, &h) != 0)
            return Source::failed;
        manuf_inv = h;
    }
    if (!manuf_inv_loaded) {
        invent_init(manuf_inv);
        manuf_inv_loaded = true;
        manuf_checked = true;
    }
    value.length = INVENT_MAX_TLV_DATA;
    if (invent_get_card_tlv(manuf_inv, card, tlv_type, value.data, &value.length) != 0)
        return Source::failed;
    if (value.length > INVENT_MAX_TLV_DATA)
        value.length = INVENT_MAX_TLV_DATA;
    value.data[value.length] = '\0';
    return Source::tlv;
}

// A text TLV into the caller's buffer, cut to size - 1 and terminated.
int32_t read_text(int32_t type, Path path, uint16_t card, uint16_t tlv_type, char *buf,
                  uint32_t size)
{
    if (buf == nullptr)
        return -1;
    TlvValue value;
    if (manuf_prepare(type, path, card, tlv_type, value) != Source::tlv)
        return -1;
    apdesc::copy_text(buf, size, value.text());
    return 0;
}

// A strtol result as the 32-bit target stores it: saturated to 32 bits.
int32_t to_int32(long v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Splits "n:n:n" in place and stores up to `max` numbers; -1 at a field
// without digits (its slot then holds 0).
int32_t parse_eirp_list(char *text, int32_t *values, int32_t max)
{
    int32_t count = 0;
    char *field = text;
    for (;;) {
        char *end = field;
        while (*end != '\0' && *end != ':')
            ++end;
        bool last = *end == '\0';
        *end = '\0';
        if (count >= max)
            return count;
        char *digits_end = nullptr;
        values[count] = to_int32(std::strtol(field, &digits_end, 10));
        if (digits_end == field)
            return -1;
        ++count;
        if (last)
            return count;
        field = end + 1;
    }
}

bool ends_with_ab(const char *text)
{
    size_t len = std::strlen(text);
    return len >= 2 && text[len - 2] == 'a' && text[len - 1] == 'b';
}

} // namespace

namespace apdesc {

void manuf_partition_rewritten(std::span<const uint8_t> partition)
{
    if (manuf_loaded && !manuf_checked && partition.size() == manuf_len)
        std::memcpy(manuf_buf, partition.data(), manuf_len);
}

} // namespace apdesc

extern "C" {

APDESC_API int32_t get_card_minor_rev(int32_t type, char *buf, uint32_t size)
{
    return read_text(type, Path::tlv_only, 1, INVENT_TLV_MINOR_REV, buf, size);
}

APDESC_API int32_t get_service_tag(int32_t type, char *buf, uint32_t size)
{
    return read_text(type, Path::tlv_only, 0, INVENT_TLV_SERVICE_TAG, buf, size);
}

APDESC_API int32_t get_cpu_assembly_num(int32_t type, char *buf, uint32_t size)
{
    return read_text(type, Path::tlv_only, 1, INVENT_TLV_ASSEMBLY, buf, size);
}

APDESC_API int32_t get_fips_tag(int32_t type, char *buf, uint32_t size)
{
    return read_text(type, Path::tlv_only, 0, INVENT_TLV_FIPS, buf, size);
}

// The "Serial" TLV, or the 9 bytes of the legacy record.
APDESC_API int32_t get_standard_serial_num(int32_t type, char *buf, uint32_t size)
{
    if (buf == nullptr)
        return -1;
    TlvValue value;
    switch (manuf_prepare(type, Path::with_legacy, 0, INVENT_TLV_SERIAL, value)) {
    case Source::tlv:
        apdesc::copy_text(buf, size, value.text());
        return 0;
    case Source::legacy:
        if (size > 0) {
            uint32_t n = size - 1 < legacy::serial_size ? size - 1 : legacy::serial_size;
            std::memcpy(buf, manuf_buf + legacy::serial_at, n);
            buf[n] = '\0';
        }
        return 0;
    case Source::failed:
        break;
    }
    return -1;
}

// Raw bytes of the wired MAC address, at most `size`; no terminator.
APDESC_API int32_t get_mac_addr(uint8_t *buf, uint32_t size)
{
    int32_t type = getApType();
    if (buf == nullptr)
        return -1;
    TlvValue value;
    switch (manuf_prepare(type, Path::with_legacy, 0, INVENT_TLV_WIRED_MAC, value)) {
    case Source::tlv:
        std::memcpy(buf, value.data, size < value.length ? size : value.length);
        return 0;
    case Source::legacy:
        std::memcpy(buf, manuf_buf + legacy::mac_at,
                    size < legacy::mac_size ? size : legacy::mac_size);
        return 0;
    case Source::failed:
        break;
    }
    return -1;
}

// "major.minor" from card 1's two revision TLVs, or from the legacy record's
// two 2-byte fields; cut when it does not fit.
APDESC_API int32_t ap_get_hw_revision(char *buf, uint32_t size)
{
    int32_t type = getApType();
    if (buf == nullptr)
        return -1;
    TlvValue major, minor;
    switch (manuf_prepare(type, Path::with_legacy, 1, INVENT_TLV_MAJOR_REV, major)) {
    case Source::tlv:
        if (manuf_prepare(type, Path::with_legacy, 1, INVENT_TLV_MINOR_REV, minor) != Source::tlv)
            return -1;
        apdesc::format_text(buf, size, "%.*s.%.*s", static_cast<int>(major.length), major.data,
                            static_cast<int>(minor.length), minor.data);
        return 0;
    case Source::legacy:
        apdesc::format_text(buf, size, "%.*s.%.*s", static_cast<int>(legacy::rev_size),
                            reinterpret_cast<const char *>(manuf_buf + legacy::major_rev_at),
                            static_cast<int>(legacy::rev_size),
                            reinterpret_cast<const char *>(manuf_buf + legacy::minor_rev_at));
        return 0;
    case Source::failed:
        break;
    }
    return -1;
}

// The "Max EIRP" list "n:n:..." as numbers, at most `max` of them.
APDESC_API int32_t get_manuf_eirp(int32_t type, int32_t *values, int32_t max)
{
    if (values == nullptr)
        return -1;
    TlvValue value;
    if (manuf_prepare(type, Path::tlv_only, 0, INVENT_TLV_MAX_EIRP, value) != Source::tlv)
        return -1;
    return parse_eirp_list(value.data, values, max);
}

APDESC_API int32_t __ap_get_tlv_ccode(int32_t type, char *buf, uint32_t size)
{
    return read_text(type, Path::any_type, 0, INVENT_TLV_COUNTRY, buf, size);
}

// Standard serial number, else the "sn" partition, else the fixed bytes of
// types 17 and 18.
APDESC_API int32_t ap_get_sys_serial_num(int32_t type, char *buf, uint32_t size)
{
    if (buf == nullptr)
        return -1;
    if (ap_has_standard_serial_number(type))
        return get_standard_serial_num(type, buf, size);
    if (const ap_flash_partition *sn = apflash_get_info_by_name(apdesc::partition::sn)) {
        uint32_t n = size < sn_read_max ? size : sn_read_max;
        char local[sn_read_max] = {};
        int32_t rc = ReadApFlash(sn->offset, n, local, sn->device);
        if (size > 0)
            buf[0] = '\0';
        if (rc != 0)
            return -1;
        // The text ends at its first NUL, at the partition's end or after 63
        // bytes, and never beyond the bytes read.
        uint32_t limit = n < sn->size ? n : sn->size;
        if (limit > sn_text_max)
            limit = sn_text_max;
        apdesc::copy_text(buf, n, apdesc::bounded_text(local, limit));
        return 0;
    }
    if (type == AP_TYPE_FIXED_SERIAL_A || type == AP_TYPE_FIXED_SERIAL_B) {
        get_lumet_serial_num(buf, size);
        return 0;
    }
    return -1;
}

// Bits 2 to 17 of three big-endian bytes of the default flash device.
APDESC_API int32_t get_lumet_serial_num(char *buf, uint32_t size)
{
    if (buf == nullptr)
        return 1;
    uint8_t b[3] = {};
    int32_t rc = ReadApFlash(AP_FIXED_SERIAL_OFFSET, sizeof b, b, nullptr);
    if (size == 0)
        return 1;
    buf[0] = '\0';
    if (rc != 0)
        return 1;
    uint32_t number = ((b[0] & 3u) << 14) | (uint32_t{b[1]} << 6) | (uint32_t{b[2]} >> 2);
    int n = std::snprintf(buf, size, "%u", number);
    if (n < 0 || static_cast<uint32_t>(n) >= size)
        buf[0] = '\0';
    return 1;
}

APDESC_API void ap_manuf_delete_inventory(void)
{
    if (manuf_inv == 0)
        return;
    invent_delete_inventory(manuf_inv);
    manuf_inv = 0;
    manuf_inv_loaded = false;
}

APDESC_API int32_t get_ap_max_eirp(int32_t *values, int32_t max)
{
    return get_manuf_eirp(getApType(), values, max);
}

APDESC_API int32_t get_ap_service_tag(char *buf, uint32_t size)
{
    return get_service_tag(getApType(), buf, size);
}

APDESC_API int32_t get_ap_cpu_assembly_num(char *buf, uint32_t size)
{
    return get_cpu_assembly_num(getApType(), buf, size);
}

APDESC_API int32_t get_ap_serial_num(char *buf, uint32_t size)
{
    return ap_get_sys_serial_num(getApType(), buf, size);
}

APDESC_API int32_t get_sys_serial_num(char *buf, uint32_t size)
{
    return get_ap_serial_num(buf, size);
}

APDESC_API int32_t ap_is_abbreviation_ap(void)
{
    int32_t type = getApType();
    char rev[predicate_buf];
    if (ap_has_tlv_inventory(type) == 0 || get_card_minor_rev(type, rev, sizeof rev) != 0)
        return 0;
    return ends_with_ab(rev) ? 1 : 0;
}

APDESC_API int32_t ap_is_fips_sku(void)
{
    int32_t type = getApType();
    char tag[predicate_buf];
    if (ap_has_tlv_inventory(type) == 0 || get_fips_tag(type, tag, sizeof tag) != 0)
        return 0;
    return std::strcmp(tag, "yes") == 0 ? 1 : 0;
}

} // extern "C"
