/*
 * Builds country code records. format_cc_partition relies on format_record, which relies on
 * binding_digest. verify_record calls binding_digest too, so changing what is hashed makes records
 * already stored fail to verify.
 */
#include "internal/ccode_record.hpp"

#include <cstdio>

#include "internal/sha1.hpp"

namespace apdesc::ccode {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

} // namespace

bool binding_digest(std::string_view country, std::string_view serial, Digest &digest)
{
    static constexpr uint8_t separator[] = {CCODE_DIGEST_SEPARATOR};
    static_assert(sha1_digest_size == digest_size);
    Sha1 sha;
    sha1_start(sha);
    sha1_update(sha, bytes_of(country));
    // Without this byte, "AB" with "C1" and "A" with "BC1" would hash alike.
    sha1_update(sha, separator);
    sha1_update(sha, bytes_of(serial));
    return sha1_finish(sha, digest);
}

int32_t format_record(char *out, size_t limit, std::string_view country, std::string_view serial)
{
    Digest digest;
    if (!binding_digest(country, serial, digest))
        return -1;
    static constexpr char digits[] = "0123456789abcdef";
    char hex[digest_hex_size + 1];
    for (size_t i = 0; i < digest.size(); ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0xF];
    }
    hex[digest_hex_size] = '\0';
    int n = std::snprintf(out, limit, "CCODE-%.*s-%s", static_cast<int>(country.size()),
                          country.data(), hex);
    // snprintf returns the untruncated length, so n == limit already means a lost character: a
    // two-letter country gives 49 and needs a limit of 50.
    return n < 0 || static_cast<size_t>(n) >= limit ? -1 : n;
}

bool format_cc_partition(uint8_t *partition, size_t size, std::string_view country,
                         std::string_view serial)
{
    int32_t n = format_record(reinterpret_cast<char *>(partition), size, country, serial);
    if (n < 0)
        return false;
    // The fill starts on the terminator, which still had to fit, so at least one 0xFF follows the
    // text.
    std::memset(partition + n, 0xFF, size - static_cast<size_t>(n));
    return true;
}

} // namespace apdesc::ccode
