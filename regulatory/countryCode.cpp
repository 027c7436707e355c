// The regulatory domain: the 16-byte regulatory record and its states, the
// queries over the wireless library's country table, the cache file of the
// current record, regulatory requests with their audit trail and log event,
// and the country suffix of a restricted domain.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "apdesc.h"
#include "internal/bytes.hpp"
#include "internal/format.hpp"
#include "internal/paths.hpp"
#include "internal/scan.hpp"
#include "internal/text.hpp"

namespace {

using std::string_view;

// The record's byte image: field offsets and the bytes the checksum covers.
constexpr size_t magic_at = 0;
constexpr size_t major_rev_at = 4;
constexpr size_t minor_rev_at = 5;
constexpr size_t domain_at = 6;
constexpr size_t checksum_at = 12;
constexpr size_t domain_size = sizeof(CountryCodeRecord::domain);
constexpr size_t summed_bytes = checksum_at;
constexpr size_t stored_code_max = domain_size - 1; // five characters and a NUL
static_assert(offsetof(CountryCodeRecord, domain) == domain_at);
static_assert(offsetof(CountryCodeRecord, checksum) == checksum_at);

using RecordImage = std::array<uint8_t, COUNTRY_RECORD_SIZE>;
static_assert(sizeof(RecordImage) == sizeof(CountryCodeRecord));

constexpr uint8_t erased_byte = 0xFF;
constexpr uint8_t corrupt_fill_byte = 0xAD;
constexpr uint8_t composed_major_rev = 1;
constexpr uint8_t composed_minor_rev = 0;

constexpr char unrestricted_code[] = "UNRST";
static_assert(sizeof unrestricted_code == domain_size);

constexpr char cache_file[] = "/tmp/countryCode";
constexpr char trail_file[] = "/flash/config/.cc_trail";

// The log event of a request naming an invalid domain.
constexpr int32_t log_module = 424;
constexpr int32_t log_level = 3;
constexpr int32_t log_msg = 399822;
constexpr char log_fmt[] = " ^[actionToFrom %s] [function %s] [file %s] [line %d]";
constexpr char log_action[] = "write region code data to";
constexpr char log_func[] = "writeCountryCode";
#ifdef __FILE_NAME__
constexpr char log_file[] = __FILE_NAME__;
#else
constexpr char log_file[] = "countryCode.cpp";
#endif

// Text of the last domainStr() answer that names a country.
char domain_text[256];

// ---- Codes and rows --------------------------------------------------------

constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal ignoring the case of A to Z only; every other byte must match.
constexpr bool same_code(string_view a, string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// A string field of the country table; a missing code reads as "".
string_view text_of(const char *s)
{
    return s ? string_view(s) : string_view();
}

// The row at `index`, or nullptr outside 0 .. count - 1.
const country_code_map_entry *row_at(int32_t index)
{
    if (index < 0 || index >= wifi_num_cc_mappings)
        return nullptr;
    return &country_code_mapping[index];
}

int32_t country_index(string_view code)
{
    if (same_code(code, unrestricted_code))
        return UNRESTRICTED_INDEX;
    // A row without a code reads as "".
    const apdesc::text_key key(code, apdesc::text_key::letter_case::ignored);
    const country_code_map_entry *row =
        key.find_first(country_code_mapping, wifi_num_cc_mappings,
                       [](const country_code_map_entry &r) { return r.code ? r.code : ""; });
    return row ? static_cast<int32_t>(row - country_code_mapping) : -1;
}

int32_t domain_type(string_view code)
{
    int32_t i = country_index(code);
    if (i == -1)
        return DOMAIN_INVALID;
    return i == UNRESTRICTED_INDEX ? UNRESTRICTED_INDEX : DOMAIN_COUNTRY;
}

const char *domain_str(string_view code)
{
    int32_t i = country_index(code);
    if (i == UNRESTRICTED_INDEX)
        return "Unrestricted";
    if (i == -1)
        return "Invalid";
    // Cut to the buffer, as a longer code would be.
    string_view own = text_of(country_code_mapping[i].code);
    apdesc::format_text(domain_text, sizeof domain_text, "Restricted %.*s",
                        static_cast<int>(own.size()), own.data());
    return domain_text;
}

// ---- The record image ------------------------------------------------------

RecordImage image_of(const CountryCodeRecord &rec)
{
    RecordImage image;
    std::memcpy(image.data(), &rec, image.size());
    return image;
}

uint32_t byte_sum(const RecordImage &image)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < summed_bytes; ++i)
        sum += image[i];
    return sum;
}

// The domain code of a record; none when its six bytes hold no NUL.
std::optional<string_view> domain_of(const RecordImage &image)
{
    const char *field = reinterpret_cast<const char *>(image.data() + domain_at);
    if (std::memchr(field, '\0', domain_size) == nullptr)
        return std::nullopt;
    return apdesc::bounded_text(field, domain_size);
}

int32_t record_state(const RecordImage &image)
{
    if (std::all_of(image.begin(), image.begin() + summed_bytes,
                    [](uint8_t b) { return b == erased_byte; }))
        return PROM_TYPE_EMPTY;
    if (apdesc::load_be32(image.data() + magic_at) != COUNTRY_RECORD_MAGIC ||
        apdesc::load_be32(image.data() + checksum_at) != byte_sum(image))
        return PROM_TYPE_CORRUPTED;
    std::optional<string_view> code = domain_of(image);
    switch (code ? domain_type(*code) : DOMAIN_INVALID) {
    case UNRESTRICTED_INDEX:
        return PROM_TYPE_UNRESTRICTED;
    case DOMAIN_COUNTRY:
        return PROM_TYPE_RESTRICTED;
    default:
        return PROM_TYPE_CORRUPTED;
    }
}

// Reads the cache file's 16 bytes. All zero when it is missing, anything but
// a regular file (a symbolic link, a FIFO, a device), unreadable or shorter
// than a record: nothing of an earlier record or of the caller's memory
// survives, and nobody else's file in /tmp can make the read wait.
RecordImage read_cache()
{
    RecordImage image{};
    int fd = apdesc::open_regular_file(cache_file, O_RDONLY);
    if (fd < 0)
        return image;
    size_t got = 0;
    while (got < image.size()) {
        ssize_t n = ::read(fd, image.data() + got, image.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got < image.size())
        image.fill(0);
    return image;
}

void remove_cache()
{
    char path[apdesc::path_max];
    if (apdesc::resolve_path(cache_file, path))
        ::unlink(path);
}

// ---- Requests ----------------------------------------------------------------

// Whether the logging library lets module 424 log at level 3: default levels
// in force, or the module configured at level 3 or higher in this client's
// module table.
bool log_gate_open()
{
    if (_isdefaultLogLevel != 0)
        return true;
    void *table = lgClientInfo.module_table;
    if (table == nullptr)
        return false;
    const void *entry = HashFind(table, log_module);
    if (entry == nullptr)
        return false;
    int32_t level;
    std::memcpy(&level, static_cast<const uint8_t *>(entry) + sizeof(uint32_t), sizeof level);
    return level >= log_level;
}

void log_invalid_domain()
{
    if (!log_gate_open())
        return;
    _vornaNewLog(log_module, log_level, log_msg, log_fmt, log_action, log_func, log_file, __LINE__);
}

void trail_number(const char *message, int32_t number)
{
    char text[16];
    static_assert(sizeof text >= sizeof "-2147483648");
    apdesc::format_text(text, sizeof text, "%d", number);
    writeCountryLog(message, text);
}

// Composes the record of a mode-2 request for a country row: its code cut
// to five characters and ended by a NUL, the bytes after it left erased.
void put_country(RecordImage &image, const country_code_map_entry &row)
{
    string_view code = text_of(row.code);
    code = string_view(code.data(), std::min(code.size(), stored_code_max));
    std::memcpy(image.data() + domain_at, code.data(), code.size());
    image[domain_at + code.size()] = '\0';
}

} // namespace

extern "C" {

// ---- Exported data -----------------------------------------------------------

APDESC_API const char *prom_type_str[6] = {"",           "Empty", "Unrestricted",
                                           "Restricted", "Valid", "Corrupted"};
APDESC_API int32_t prom_type = 0;
APDESC_API int32_t access_mode = 0;

// ---- Country-table queries -----------------------------------------------------

// "UNRST" in any case is the unrestricted domain, whatever the table holds;
// otherwise the first row whose code matches ignoring case.
APDESC_API int32_t countryIndex(const char *code)
{
    return code ? country_index(code) : -1;
}

// Some row names this row's code as its parent.
APDESC_API int32_t hasSubdomain(int32_t index)
{
    const country_code_map_entry *row = row_at(index);
    if (row == nullptr)
        return 0;
    string_view code = text_of(row->code);
    return apdesc::find_first(country_code_mapping, wifi_num_cc_mappings,
                              [code](const country_code_map_entry &r) {
                                  return r.parent && same_code(r.parent, code);
                              }) != nullptr;
}

APDESC_API int32_t isSubdomain(int32_t index)
{
    const country_code_map_entry *row = row_at(index);
    return row && row->parent;
}

// Row `child` is a subdomain whose parent code resolves to row `parent`.
APDESC_API int32_t isSubdomainOf(int32_t parent, int32_t child)
{
    const country_code_map_entry *sub = row_at(child);
    if (row_at(parent) == nullptr || sub == nullptr || sub->parent == nullptr)
        return 0;
    return country_index(sub->parent) == parent;
}

// Both rows have a territory and the names match ignoring case.
APDESC_API int32_t isSameTerritory(int32_t a, int32_t b)
{
    const country_code_map_entry *ra = row_at(a);
    const country_code_map_entry *rb = row_at(b);
    if (ra == nullptr || rb == nullptr || ra->territory == nullptr || rb->territory == nullptr)
        return 0;
    return same_code(ra->territory, rb->territory);
}

APDESC_API const char *getTerritory(int32_t index)
{
    const country_code_map_entry *row = row_at(index);
    return row ? row->territory : nullptr;
}

// Restricted means exactly 1; any other value is not.
APDESC_API int32_t isRestrictedDomain(int32_t index)
{
    const country_code_map_entry *row = row_at(index);
    return row && row->restricted == 1;
}

APDESC_API int32_t domainType(const char *code)
{
    return code ? domain_type(code) : DOMAIN_INVALID;
}

// "Restricted <code>" names the row's code in the table's own letter case.
APDESC_API const char *domainStr(const char *code)
{
    return code ? domain_str(code) : "Invalid";
}

// ---- The record ------------------------------------------------------------------

// Empty when bytes 0 to 11 are erased; otherwise magic, checksum and domain
// must hold, or the record is corrupted. The revisions are not examined.
APDESC_API int32_t countryPromType(const CountryCodeRecord *rec)
{
    return rec ? record_state(image_of(*rec)) : PROM_TYPE_CORRUPTED;
}

APDESC_API void dumpCountryCode(const CountryCodeRecord *rec)
{
    if (rec == nullptr)
        return;
    RecordImage image = image_of(*rec);
    std::optional<string_view> code = domain_of(image);
    std::printf("=====================\n");
    std::printf("PROM type:\t%s\n", prom_type_str[record_state(image)]);
    std::printf("Magic:\t\t%x\nMajor rev:\t%x\nMinor rev:\t%x\n",
                apdesc::load_be32(image.data() + magic_at), image[major_rev_at],
                image[minor_rev_at]);
    std::printf("Domain:\t\t");
    for (size_t i = 0; i < domain_size; ++i)
        std::printf("%2x", image[domain_at + i]);
    std::printf(" (%s)\nChecksum:\t%x\n\n", code ? domain_str(*code) : "Invalid",
                apdesc::load_be32(image.data() + checksum_at));
}

// Two rows a line: code, "!" for a restricted domain, "*" for a subdomain,
// the name in 20 columns; then the legend.
APDESC_API void listCountries(void)
{
    for (int32_t i = 0; i < wifi_num_cc_mappings; ++i) {
        const country_code_map_entry &row = country_code_mapping[i];
        string_view code = text_of(row.code);
        std::printf("\t%.*s ", static_cast<int>(code.size()), code.data());
        if (isRestrictedDomain(i))
            std::printf("!");
        if (isSubdomain(i))
            std::printf("*");
        std::printf("\t%-20s", row.countryName);
        if (i % 2 == 1)
            std::printf("\n");
    }
    std::printf("\n(*) denotes a subdomain\n");
    std::printf("(!) denotes a restricted domain\n\n");
}

// ---- Storage, requests and the audit trail ---------------------------------------

// The cache file's record as stored, or sixteen zero bytes. Always 0.
APDESC_API int32_t readCountryCode(CountryCodeRecord *out)
{
    if (out == nullptr)
        return 0;
    RecordImage image = read_cache();
    std::memcpy(out, image.data(), image.size());
    return 0;
}

// Mode 4 composes the corrupted image, mode 3 the empty one, mode 2 the
// unrestricted or a country's record. Every request writes one trail line;
// an accepted one prints its progress and drops the cache file. An invalid
// domain leaves the cache alone, logs an event and gives -1; an invalid mode
// drops the cache silently and gives 0.
APDESC_API int32_t writeCountryCode(int32_t mode, int32_t domain)
{
    RecordImage image;
    if (mode == WRITE_MODE_CORRUPT) {
        image.fill(corrupt_fill_byte);
        writeCountryLog("Initializing the controller to corrupted domain", nullptr);
    } else if (mode == WRITE_MODE_EMPTY) {
        image.fill(erased_byte);
        writeCountryLog("Initializing the controller to empty domain", nullptr);
    } else if (mode == WRITE_MODE_DOMAIN) {
        image.fill(erased_byte);
        apdesc::store_be32(image.data() + magic_at, COUNTRY_RECORD_MAGIC);
        image[major_rev_at] = composed_major_rev;
        image[minor_rev_at] = composed_minor_rev;
        const country_code_map_entry *row = row_at(domain);
        if (domain == UNRESTRICTED_INDEX) {
            std::memcpy(image.data() + domain_at, unrestricted_code, domain_size);
            writeCountryLog("Setting the controller to unrestricted domain", nullptr);
        } else if (row != nullptr) {
            put_country(image, *row);
            char stored[domain_size];
            std::memcpy(stored, image.data() + domain_at, domain_size);
            writeCountryLog("Setting the controller to restricted domain: ", stored);
        } else {
            trail_number("Invalid domain: ", domain);
            log_invalid_domain();
            return -1;
        }
        apdesc::store_be32(image.data() + checksum_at, byte_sum(image));
    } else {
        trail_number("Invalid mode: ", mode);
        remove_cache();
        return 0;
    }
    // The composed image is kept nowhere: readers next see no cache file.
    std::printf("Writing...\n");
    std::printf("Done\n\n");
    remove_cache();
    return 0;
}

// Appends "<ctime text without its newline>: <message><argument>" to the
// trail, creating the file when missing. A null message only creates it; a
// trail that cannot be opened loses the line silently.
APDESC_API void writeCountryLog(const char *message, const char *argument)
{
    time_t now = std::time(nullptr);
    char stamp[26];
    const char *when = ::ctime_r(&now, stamp);
    char path[apdesc::path_max];
    if (!apdesc::resolve_path(trail_file, path))
        return;
    FILE *trail = std::fopen(path, "a+");
    if (trail == nullptr)
        return;
    if (message != nullptr && when != nullptr) {
        size_t len = std::strlen(stamp);
        if (len > 0 && stamp[len - 1] == '\n')
            stamp[len - 1] = '\0';
        std::fprintf(trail, "%s: %s%s\n", stamp, message, argument ? argument : "");
    }
    // Nothing to report to: a line that fails to reach the trail is lost like
    // one whose trail cannot be opened.
    (void)std::fclose(trail);
}

// The current record's country code when that country is a restricted
// domain, else NULL. Magic and checksum are not examined.
APDESC_API const char *findDomainSuffix(void)
{
    RecordImage image = read_cache();
    std::optional<string_view> code = domain_of(image);
    if (!code)
        return nullptr;
    int32_t i = country_index(*code);
    return isRestrictedDomain(i) ? country_code_mapping[i].code : nullptr;
}

} // extern "C"
