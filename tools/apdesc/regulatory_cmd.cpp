// apdesc regdomain: the regulatory domain record, the country table and
// regulatory requests.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ap.hpp"
#include "output.hpp"
#include "transaction.hpp"

namespace apdesc::tool {
namespace {

constexpr uint8_t record_magic[4] = {0xC0, 0xFF, 0xEE, 0xEE};
// "UNRST" fills this exactly; a longer table code is cut to its first five characters, and the NUL
// comes on top of them.
constexpr size_t domain_chars = 5; // characters of a domain code the record keeps

// The length is bounded by the field because it need not hold a NUL: in the empty record every
// byte is 0xFF, and the result is then the whole field.
std::string domain_of(const CountryCodeRecord &rec)
{
    return std::string(rec.domain, strnlen(rec.domain, sizeof rec.domain));
}

// Reads the checksum most significant byte first, the order in which regulatory_record stores it.
// Each byte is widened before the shift, since a plain uint8_t would be promoted to int and a
// shift by 24 could reach the sign bit.
uint32_t checksum_of(const CountryCodeRecord &rec)
{
    return static_cast<uint32_t>(rec.checksum[0]) << 24 |
           static_cast<uint32_t>(rec.checksum[1]) << 16 |
           static_cast<uint32_t>(rec.checksum[2]) << 8 | rec.checksum[3];
}

// Tests for the name alone, not the content. lstat does not follow a symbolic link, so a dangling
// one counts as present.
bool cache_present(const Context &ctx)
{
    struct stat st {};
    return ::lstat(fixed_path(ctx, "/tmp/countryCode").c_str(), &st) == 0;
}

// Builds the one description of a record that both show and request use. The record itself comes
// from the caller, while record_file is looked up under the context's root and the model suffix is
// asked of the library without passing rec.
json record_json(const Context &ctx, const CountryCodeRecord &rec)
{
    int32_t state = countryPromType(&rec);
    // The state indexes prom_type_str only within 0 to 5; outside that range the name is empty and
    // the number still tells what was returned.
    std::string domain = domain_of(rec);
    const char *suffix = findDomainSuffix();
    auto bytes = std::span(reinterpret_cast<const uint8_t *>(&rec), sizeof rec);
    return {{"record_file", cache_present(ctx)},
            {"state", state},
            {"state_name", state >= 0 && state < 6 ? prom_type_str[state] : ""},
            {"domain",
             printable(std::span(reinterpret_cast<const uint8_t *>(domain.data()), domain.size()))},
            {"domain_text", domainStr(domain.c_str())},
            {"magic", hex_json(std::span(rec.magic))},
            {"major_rev", rec.majorRev},
            {"minor_rev", rec.minorRev},
            {"checksum", checksum_of(rec)},
            {"model_suffix", suffix ? json(suffix) : json()},
            {"bytes", hex_json(bytes)}};
}

void show(const Context &ctx, bool dump)
{
    require_ap(ctx);
    // Zeroed first, so that a call that fills nothing in shows an all-zero record rather than
    // stack contents.
    CountryCodeRecord rec{};
    readCountryCode(&rec);
    // The table below takes its values from this JSON object, so the two forms of output cannot
    // disagree.
    json j = record_json(ctx, rec);
    // JSON takes precedence: with both --json and --dump, the listing is not printed.
    if (ctx.json)
        return print_json(j);
    if (dump) {
        // The listing is captured first so that bytes taken from the record are escaped before
        // they reach the terminal; newlines and tabs survive, which keeps its layout.
        std::fputs(escape_lines(capture_stdout([&] { dumpCountryCode(&rec); })).c_str(), stdout);
        return;
    }
    heading("Regulatory domain of the AP under " + ctx.root);
    Table t;
    // substr(2) drops the "0x" that hex_json puts in front.
    t.row({"record", j["record_file"] ? "/tmp/countryCode, " + std::string(j["bytes"]).substr(2)
                                      : "none (/tmp/countryCode absent): all-zero record"});
    t.row(
        {"state", std::string(j["state_name"]) + " (" + std::to_string(int32_t(j["state"])) + ")"});
    t.row({"domain", (std::string(j["domain"]).empty() ? "-" : std::string(j["domain"])) + " (" +
                         std::string(j["domain_text"]) + ")"});
    t.row({"magic", std::string(j["magic"]).substr(2) + ", revision " +
                        std::to_string(int(j["major_rev"])) + "." +
                        std::to_string(int(j["minor_rev"]))});
    t.row({"checksum", hex32(j["checksum"])});
    if (j["model_suffix"].is_null()) {
        t.row({"model suffix", "none (not a restricted domain)"});
    } else {
        // Controller models carry "-JP" for every JP3 band plan.
        std::string code = j["model_suffix"];
        // rfind from position 0 is a prefix test: a code starting with "JP3" is shown as "-JP",
        // while "US" would give "-US". The full code follows in parentheses.
        t.row({"model suffix", (code.rfind("JP3", 0) == 0 ? "-JP" : "-" + code) +
                                   " (findDomainSuffix: " + code + ")"});
    }
    t.print();
}

// In text mode the library prints the table itself. The JSON form walks the same mapping by index,
// turning a null code or name into an empty string and a null parent or territory into JSON null.
void list(const Context &ctx)
{
    if (!ctx.json) {
        listCountries();
        return;
    }
    json rows = json::array();
    for (int32_t i = 0; i < wifi_num_cc_mappings; ++i) {
        const country_code_map_entry &e = country_code_mapping[i];
        rows.push_back({{"index", i},
                        {"code", e.code ? e.code : ""},
                        {"name", e.countryName ? e.countryName : ""},
                        {"restricted", isRestrictedDomain(i) != 0},
                        {"parent", e.parent ? json(e.parent) : json()},
                        {"territory", e.territory ? json(e.territory) : json()},
                        {"has_subdomain", hasSubdomain(i) != 0}});
    }
    print_json({{"countries", rows}});
}

// The size of a file, or -1 when there is none.
off_t file_size(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Whether the trail, which was `size_before` bytes long, now ends with the
// line of `message`.
bool trail_has_line(const std::string &path, off_t size_before, const std::string &message)
{
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; fstat then
    // accepts regular files only.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    // A file that has not grown holds no new line. Without this test, the same message left by an
    // earlier request would pass for this one's.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > size_before;
    std::string tail;
    if (ok) {
        // Reads only what was added, and at most the message plus 64 bytes. With size_before 1000,
        // a size now of 1090 and a 43-character message, 1090 - 107 = 983 lies in the old part, so
        // reading starts at 1000. A size_before of -1, for no file, counts as 0.
        off_t from = std::max<off_t>(std::max<off_t>(size_before, 0),
                                     st.st_size - static_cast<off_t>(message.size() + 64));
        tail.resize(static_cast<size_t>(st.st_size - from));
        ok = ::pread(fd, tail.data(), tail.size(), from) == static_cast<ssize_t>(tail.size());
    }
    ::close(fd);
    // Only the end of the line is compared, from the ": " before the message on, so whatever
    // precedes it on the line does not matter.
    const std::string end = ": " + message + "\n";
    return ok && tail.size() >= end.size() &&
           tail.compare(tail.size() - end.size(), end.size(), end) == 0;
}

// Carries out a request with writeCountryCode, then keeps the composed
// record where readCountryCode finds it, as the platform does. Under the
// regulatory writer lock, so that the trail's last line always names the
// record in force; a trail line that could not be appended fails the
// command after the record was kept.
void request(const Context &ctx, const std::string &domain, bool verbose)
{
    if (domain.empty())
        throw UsageError("empty country code");
    require_ap(ctx);
    // Composed before anything is written: an unknown code throws here, ahead of the lock and of
    // writeCountryCode.
    CountryCodeRecord rec = regulatory_record(domain);
    int32_t mode = WRITE_MODE_DOMAIN, index = 0;
    // The text expected in the audit trail for this request. trail_has_line compares it byte for
    // byte, so it has to match the library's wording exactly.
    std::string message;
    if (strcasecmp(domain.c_str(), "empty") == 0) {
        mode = WRITE_MODE_EMPTY;
        message = "Initializing the controller to empty domain";
    } else if (strcasecmp(domain.c_str(), "unrestricted") == 0 ||
               countryIndex(domain.c_str()) == UNRESTRICTED_INDEX) {
        index = UNRESTRICTED_INDEX;
        message = "Setting the controller to unrestricted domain";
    } else {
        index = countryIndex(domain.c_str());
        message = "Setting the controller to restricted domain: " + domain_of(rec);
    }
    WriterLock lock(ctx, "regdomain");
    const std::string trail = fixed_path(ctx, "/flash/config/.cc_trail");
    // Measured under the lock and before the call, so that growth seen afterwards can be put down
    // to this request and not to another holder of the lock.
    const off_t trail_before = file_size(trail);
    int32_t rc = 0;
    // Captured so that the library's progress lines do not mix with the result. They are shown
    // only with --verbose, and go to standard error when standard output has to carry the JSON
    // document.
    std::string printed = capture_stdout([&] { rc = writeCountryCode(mode, index); });
    if (rc != 0)
        fail_call("writeCountryCode(" + std::to_string(mode) + ", " + std::to_string(index) + ")",
                  rc, "invalid domain");
    if (verbose)
        std::fputs(printed.c_str(), ctx.json ? stderr : stdout);
    keep_regulatory_record(ctx, rec);
    // Reads the record back through the library, to confirm that it finds the very bytes just
    // kept.
    CountryCodeRecord back{};
    readCountryCode(&back);
    if (std::memcmp(&back, &rec, sizeof rec) != 0)
        throw Failure("the regulatory record was kept but reads back differently");
    if (ctx.json) {
        json doc = record_json(ctx, back);
        doc["audit_trail"] = fixed_path(ctx, "/flash/config/.cc_trail");
        return print_json(doc);
    }
    std::string state = prom_type_str[countryPromType(&rec)];
    std::string done = "Regulatory domain set: " + state +
                       (state == "Restricted" ? " " + printable(domain_of(rec)) : std::string());
    if (!trail_has_line(trail, trail_before, message))
        throw Failure(done + ", but the audit trail line could not be appended to " + trail);
    line(done + " (audit trail: " + trail + ")", 0);
}

} // namespace

// Composes the record in memory and touches no file. The word "empty" yields all 0xFF bytes;
// otherwise magic, revision and domain are filled in first and the checksum last, because it
// covers them.
CountryCodeRecord regulatory_record(const std::string &domain)
{
    CountryCodeRecord rec;
    // Bytes not set later keep 0xFF, including those of the domain field after its NUL, and they
    // count in the checksum.
    std::memset(&rec, 0xFF, sizeof rec);
    if (strcasecmp(domain.c_str(), "empty") == 0)
        return rec;
    std::string code;
    if (strcasecmp(domain.c_str(), "unrestricted") == 0 ||
        countryIndex(domain.c_str()) == UNRESTRICTED_INDEX) {
        code = "UNRST";
    } else {
        int32_t index = countryIndex(domain.c_str());
        // Checked before the table is indexed, since a lookup that fails need not give a usable
        // position.
        if (index < 0 || index >= wifi_num_cc_mappings)
            throw Failure("no country code " + in_quotes(domain) +
                          " in the country table (see apdesc regdomain list)");
        code = country_code_mapping[index].code;
    }
    std::memcpy(rec.magic, record_magic, sizeof rec.magic);
    rec.majorRev = 1;
    rec.minorRev = 0;
    code = code.substr(0, domain_chars);
    // Copies the NUL as well, at most domain_chars + 1 = 6 bytes.
    std::memcpy(rec.domain, code.c_str(), code.size() + 1);
    uint32_t sum = 0;
    const auto *bytes = reinterpret_cast<const uint8_t *>(&rec);
    // A plain sum of the bytes in front of the checksum field; the field itself stays out of it.
    for (size_t i = 0; i < offsetof(CountryCodeRecord, checksum); ++i)
        sum += bytes[i];
    // Most significant byte first, as checksum_of reads it: a sum of 0x85c is stored as 00 00 08
    // 5c.
    for (int i = 0; i < 4; ++i)
        rec.checksum[i] = static_cast<uint8_t>(sum >> (24 - 8 * i));
    return rec;
}

void keep_regulatory_record(const Context &ctx, const CountryCodeRecord &rec)
{
    const std::string path = fixed_path(ctx, "/tmp/countryCode");
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so the
    // record is never written through one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    // The struct is written as it lies in memory, and a short write counts as failure.
    bool ok = fd >= 0 && ::write(fd, &rec, sizeof rec) == static_cast<ssize_t>(sizeof rec);
    // close can report an error that write did not, so its result decides as well.
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (!ok)
        throw Failure("cannot write the regulatory record " + path + ": " + std::strerror(errno));
}

void add_regulatory_commands(CLI::App &app, Context &ctx)
{
    // Static because parsing fills them and the callbacks read them after this function has
    // returned. ctx is captured by reference and so must outlive the callbacks.
    static bool dump = false, verbose = false;
    static std::string code;
    CLI::App *r = app.add_subcommand("regdomain", "The regulatory domain (default: show)");
    // Zero or one subcommand: that is why the three commands that set a domain can share one
    // verbose flag.
    r->require_subcommand(0, 1);

    CLI::App *s = r->add_subcommand("show", "The current regulatory record and its state");
    s->add_flag("--dump", dump, "Print the library's listing of the record (dumpCountryCode)");
    ctx.on(s, [&ctx] { show(ctx, dump); });

    CLI::App *l = r->add_subcommand("list", "The country table (listCountries)");
    ctx.on(l, [&ctx] { list(ctx); });

    CLI::App *set = r->add_subcommand("set", "Restrict the AP to one country of the table");
    complete_with(set->add_option("CODE", code, "Country code of the country table (case ignored)")
                      ->required(),
                  Candidates::countries);
    set->add_flag("-v,--verbose", verbose, "Also print the library's progress lines");
    ctx.on(set, [&ctx] { request(ctx, code, verbose); });

    CLI::App *u = r->add_subcommand("unrestricted", "Set the unrestricted domain");
    u->add_flag("-v,--verbose", verbose, "Also print the library's progress lines");
    // The fixed words go through the same request as a country code, which recognises them itself.
    ctx.on(u, [&ctx] { request(ctx, "unrestricted", verbose); });

    CLI::App *e = r->add_subcommand("empty", "Set the empty (erased) record");
    e->add_flag("-v,--verbose", verbose, "Also print the library's progress lines");
    ctx.on(e, [&ctx] { request(ctx, "empty", verbose); });

    // Plain regdomain acts as show. The --dump flag is declared on show alone, so dump is false
    // here.
    ctx.on(r, [&ctx] { show(ctx, dump); });
}

} // namespace apdesc::tool
