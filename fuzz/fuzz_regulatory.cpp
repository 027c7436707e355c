// Target: any 16 bytes as a regulatory record, and any bytes as the cache
// file. countryPromType is checked against the record rules written out
// here, dumpCountryCode must print whatever it is given, readCountryCode
// must hand back the file's first 16 bytes or, for a short file, zeros, and
// findDomainSuffix must name the restricted country the file's domain names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "fuzz_support.hpp"

namespace {

std::string cache_file;

uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The record states by their rules: empty, corrupted magic or checksum,
// then the domain code (at most six bytes, NUL inside) by the table.
int32_t expected_state(const uint8_t *r)
{
    bool erased = true;
    uint32_t sum = 0;
    for (int i = 0; i < 12; ++i) {
        erased = erased && r[i] == 0xFF;
        sum += r[i];
    }
    if (erased)
        return PROM_TYPE_EMPTY;
    if (be32(r) != COUNTRY_RECORD_MAGIC || sum != be32(r + 12))
        return PROM_TYPE_CORRUPTED;
    const void *nul = std::memchr(r + 6, 0, 6);
    if (nul == nullptr)
        return PROM_TYPE_CORRUPTED;
    int32_t index = countryIndex(reinterpret_cast<const char *>(r + 6));
    if (index == UNRESTRICTED_INDEX)
        return PROM_TYPE_UNRESTRICTED;
    return index >= 0 ? PROM_TYPE_RESTRICTED : PROM_TYPE_CORRUPTED;
}

// The row code of a restricted country named by the record's domain field,
// whatever its magic and checksum say.
const char *expected_suffix(const uint8_t *r)
{
    if (std::memchr(r + 6, 0, 6) == nullptr)
        return nullptr;
    int32_t i = countryIndex(reinterpret_cast<const char *>(r + 6));
    if (i < 0 || i >= wifi_num_cc_mappings || country_code_mapping[i].restricted != 1)
        return nullptr;
    return country_code_mapping[i].code;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    std::string root = apdesc::fuzz::make_scratch_root((*argv)[0], "regulatory");
    ::mkdir((root + "/tmp").c_str(), 0755);
    cache_file = root + "/tmp/countryCode";
    apdesc::fuzz::discard_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first 16 bytes (erased bytes after a short input) as a record.
    CountryCodeRecord rec;
    std::memset(&rec, 0xFF, sizeof rec);
    std::memcpy(&rec, data, std::min(size, sizeof rec));
    CountryCodeRecord before = rec;
    int32_t state = countryPromType(&rec);
    FUZZ_CHECK(state == expected_state(reinterpret_cast<const uint8_t *>(&rec)));
    dumpCountryCode(&rec);
    FUZZ_CHECK(std::memcmp(&rec, &before, sizeof rec) == 0);

    // The whole input as the cache file; an odd first byte leaves no file.
    if (size > 0 && (data[0] & 1) && size != sizeof rec) {
        ::unlink(cache_file.c_str());
    } else {
        std::ofstream out(cache_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    struct stat st {};
    bool present = ::stat(cache_file.c_str(), &st) == 0;
    CountryCodeRecord read;
    std::memset(&read, 0x5A, sizeof read);
    FUZZ_CHECK(readCountryCode(&read) == 0);
    uint8_t want[sizeof read] = {};
    if (present && size >= sizeof read)
        std::memcpy(want, data, sizeof want);
    FUZZ_CHECK(std::memcmp(&read, want, sizeof want) == 0);

    FUZZ_CHECK(findDomainSuffix() == expected_suffix(want));
    FUZZ_CHECK(countryPromType(&read) == expected_state(want));
    return 0;
}
