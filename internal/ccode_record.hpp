// The country code record "CCODE-<country>-<digest>": the digest is 40
// lower-case hexadecimal digits of SHA-1 over the country code, the byte
// CCODE_DIGEST_SEPARATOR and the serial number, so a record that was edited
// or copied from another AP does not verify. One codec for the library's
// writer and reader and for the tool's checks and re-binding: the text, its
// digest, and how a stored record is read and judged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "apdesc.h"
#include "internal/bytes.hpp"
#include "internal/text.hpp"

namespace apdesc::ccode {

inline constexpr std::string_view record_prefix = "CCODE-";
inline constexpr size_t digest_size = 20;
inline constexpr size_t digest_hex_size = 2 * digest_size;
using Digest = std::array<uint8_t, digest_size>;

// The serial number buffers: the verifier reads it into 32 bytes, the writer
// into 64 (at most 31 and 63 characters).
inline constexpr uint32_t reader_serial_size = 32;
inline constexpr uint32_t writer_serial_size = 64;

// Where the record lives in an inventory image: the "Country" TLV of card 0.
inline constexpr uint32_t record_card = 0;
inline constexpr uint16_t record_tlv = INVENT_TLV_COUNTRY;

// SHA-1 of the country code, the separator byte and the serial number; false
// when the digest cannot be computed.
bool binding_digest(std::string_view country, std::string_view serial, Digest &digest);

// The record binding `country` to `serial`, terminated, into `out` of
// `limit` bytes: its length, or -1 when the digest fails or the text and its
// terminator do not fit.
int32_t format_record(char *out, size_t limit, std::string_view country, std::string_view serial);

// The "cc" partition of `size` bytes holding the record of `country` bound
// to `serial`: the text, then 0xFF bytes to the end (no terminator). False,
// with `partition` unspecified, when the text does not fit.
bool format_cc_partition(uint8_t *partition, size_t size, std::string_view country,
                         std::string_view serial);

// The record as the verifier reads it from the "Country" TLV's value: at
// most CCODE_RECORD_SIZE - 1 bytes (the reader's buffer and its terminator),
// ending early at a NUL byte.
inline std::string_view tlv_record_text(std::span<const uint8_t> value)
{
    size_t n = value.size() < CCODE_RECORD_SIZE - 1 ? value.size() : CCODE_RECORD_SIZE - 1;
    return bounded_text(reinterpret_cast<const char *>(value.data()), n);
}

// The record as the verifier reads it from the "cc" partition's first bytes
// (at most CCODE_RECORD_SIZE of them, no terminator needed).
inline std::string_view cc_record_text(const char *bytes, size_t n)
{
    return bounded_text(bytes, n < CCODE_RECORD_SIZE ? n : CCODE_RECORD_SIZE);
}

enum class record_state { none, invalid, verified };

struct reading {
    record_state state = record_state::none;
    // The verified country code (at most CCODE_MAX_VERIFIED characters), a
    // view into the record.
    std::string_view country;
};

// 20 bytes from the first 40 characters of `text`, two hexadecimal digits of
// either case each; false when the text is shorter or a pair does not read.
inline bool parse_digest(std::string_view text, Digest &digest)
{
    if (text.size() < digest_hex_size)
        return false;
    for (size_t i = 0; i < digest.size(); ++i) {
        int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        digest[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// What a stored record says. No "CCODE-" at its start: none. No "-" after
// the country code, a serial number that `read_serial(std::string_view &)`
// cannot give (it is asked only when the record has both), a digest that
// does not read or does not match: invalid. The country code that takes part
// is cut to CCODE_MAX_VERIFIED characters, and the digest follows those and
// one more character.
template <typename ReadSerial>
reading verify_record(std::string_view record, ReadSerial &&read_serial)
{
    reading r;
    if (record.size() < record_prefix.size() ||
        std::memcmp(record.data(), record_prefix.data(), record_prefix.size()) != 0)
        return r;
    r.state = record_state::invalid;
    // (substr would bring in the C++ runtime for its range check.)
    std::string_view rest(record.data() + record_prefix.size(),
                          record.size() - record_prefix.size());
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos)
        return r;
    std::string_view country(rest.data(), dash < CCODE_MAX_VERIFIED ? dash : CCODE_MAX_VERIFIED);
    std::string_view serial;
    if (!read_serial(serial))
        return r;
    size_t at = country.size() + 1;
    Digest stored, computed;
    if (!parse_digest({rest.data() + at, rest.size() - at}, stored) ||
        !binding_digest(country, serial, computed) || stored != computed)
        return r;
    r.state = record_state::verified;
    r.country = country;
    return r;
}

} // namespace apdesc::ccode
