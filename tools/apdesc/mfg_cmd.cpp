// apdesc mfg, ccode: the running AP's manufacturing data and its country
// code bound to the serial number.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <optional>

#include "ap.hpp"
#include "factory.hpp"
#include "image.hpp"
#include "listing.hpp"
#include "internal/legacy_record.hpp"
#include "internal/partition_names.hpp"
#include "output.hpp"
#include "transaction.hpp"

namespace apdesc::tool {
namespace {

// Room for any text value: a TLV holds at most 96 bytes.
constexpr uint32_t text_room = 128;
// Maximum EIRP values asked for.
constexpr int32_t max_eirp_values = 16;

// How a reader's answer is taken: text into a buffer, a MAC address of six
// bytes, a list of EIRP numbers, or a yes/no answer.
enum class ValueKind { text, mac, eirp, flag };

// One value the library serves, as read on the running AP.
struct Value {
    const char *key;   // the name mfg get takes: a TLV's short key where there is one
    const char *label; // for people
    const char *call;  // the library's reader
    // The meaning depends on the row's kind: 0 is success for text and a MAC address, a count for
    // EIRP values (negative on failure), and the answer itself for a flag.
    int32_t result = 0;
    // Says whether `text` and `value` may be used. mfg_get also sets it when it puts the --default
    // text in place of a missing value.
    bool ok = false;
    std::string text{}; // the value for people and for mfg get
    json value{};       // the value in JSON; null when missing
    // For people, but its start matters: mfg_get appends a source that begins with "none" to its
    // failure message.
    std::string source{};
};

// Where a value lies, for people: in the inventory, a TLV of one of the
// factory's cards; in the legacy record, an offset.
std::string in_card(uint16_t card, uint16_t tlv)
{
    return "card " + std::to_string(card) + " \"" + tlv_label(tlv) + "\"";
}

std::string legacy_at(uint32_t offset)
{
    return "legacy record, offset " + std::to_string(offset);
}

// Turns the library's integer answer into a bool, so that the source functions and readers choose
// between inventory and legacy record in one way.
bool has_tlv(const RunningAp &ap)
{
    return ap_has_tlv_inventory(ap.type) != 0;
}

// A TLV of the inventory; on a legacy model none, or the record's offset.
template <uint16_t card, uint16_t tlv> std::string tlv_only(const RunningAp &ap)
{
    return has_tlv(ap) ? in_card(card, tlv) : "none (legacy record)";
}

// The card, TLV and offset are template arguments so that each instantiation is a plain function
// of one RunningAp, which is what ValueRow::source can point to.
template <uint16_t card, uint16_t tlv, uint32_t offset>
std::string tlv_or_legacy(const RunningAp &ap)
{
    return has_tlv(ap) ? in_card(card, tlv) : legacy_at(offset);
}

// Tells where the serial number comes from on this model. The tests run in order and the first
// that holds decides: a standard serial number, then an "sn" partition in the flash layout, then
// the two AP types with a fixed offset.
std::string serial_source(const RunningAp &ap)
{
    if (ap_has_standard_serial_number(ap.type))
        return tlv_or_legacy<base_card, INVENT_TLV_SERIAL, legacy::serial_at>(ap);
    // Decided by the flash layout rather than by the AP type, so an AP type tested below still
    // reports the partition when its layout has one.
    if (find_partition(ap.layout(), partition::sn) != nullptr)
        return "\"sn\" partition";
    if (ap.type == AP_TYPE_FIXED_SERIAL_A || ap.type == AP_TYPE_FIXED_SERIAL_B)
        return printf_text("flash bytes at 0x%X", AP_FIXED_SERIAL_OFFSET);
    return "none for this model";
}

// An inventory keeps both revisions on the CPU card; the legacy record has them at two offsets, so
// both are named.
std::string revision_source(const RunningAp &ap)
{
    return has_tlv(ap) ? "card " + std::to_string(cpu_card) + " revisions"
                       : "legacy record at " + std::to_string(legacy::major_rev_at) + " and " +
                             std::to_string(legacy::minor_rev_at);
}

// Names two sources because the code is checked against the serial number: the record alone does
// not decide what get_ap_ccode answers.
std::string ccode_source(const RunningAp &ap)
{
    return has_tlv(ap) ? in_card(base_card, INVENT_TLV_COUNTRY) + " + serial"
                       : "\"" + std::string(partition::cc) + "\" partition + serial";
}

// One row of the values mfg serves. `read` fills `out`: text (`room`
// bytes), six MAC bytes, `room` EIRP numbers, or nothing for a flag, whose
// answer is the result.
struct ValueRow {
    const char *key;
    const char *label;
    const char *call;
    ValueKind kind;
    // A plain function pointer, so the lambdas in the table must capture nothing; whatever a
    // reader needs has to come through `ap`. The unit of `room` follows `kind`: read_value passes
    // 128 bytes for text but 16 numbers, not 64 bytes, for EIRP.
    int32_t (*read)(const RunningAp &ap, void *out, uint32_t room);
    std::string (*source)(const RunningAp &ap);
    // Only read_all_values heeds this. A key named to mfg_get is still read on a legacy model and
    // then reported as missing.
    bool inventory_only = false; // not listed for a legacy model
};

char *chars(void *p)
{
    return static_cast<char *>(p);
}

// The values in the order mfg lists them.
constexpr ValueRow value_rows[] = {
    {"serial", "serial number", "get_ap_serial_num", ValueKind::text,
     [](const RunningAp &, void *b, uint32_t n) { return get_ap_serial_num(chars(b), n); },
     serial_source},
    {"standard-serial", "standard serial", "get_standard_serial_num", ValueKind::text,
     [](const RunningAp &ap, void *b, uint32_t n) {
         return get_standard_serial_num(ap.type, chars(b), n);
     },
     tlv_or_legacy<base_card, INVENT_TLV_SERIAL, legacy::serial_at>},
    {"wired-mac", "wired MAC", "get_mac_addr", ValueKind::mac,
     [](const RunningAp &, void *b, uint32_t n) {
         return get_mac_addr(static_cast<uint8_t *>(b), n);
     },
     tlv_or_legacy<base_card, INVENT_TLV_WIRED_MAC, legacy::mac_at>},
    {"hw-revision", "hardware revision", "ap_get_hw_revision", ValueKind::text,
     [](const RunningAp &, void *b, uint32_t n) { return ap_get_hw_revision(chars(b), n); },
     revision_source},
    {"minor-rev", "card minor revision", "get_card_minor_rev", ValueKind::text,
     [](const RunningAp &ap, void *b, uint32_t n) {
         return get_card_minor_rev(ap.type, chars(b), n);
     },
     tlv_only<cpu_card, INVENT_TLV_MINOR_REV>},
    {"assembly", "CPU assembly", "get_ap_cpu_assembly_num", ValueKind::text,
     [](const RunningAp &, void *b, uint32_t n) { return get_ap_cpu_assembly_num(chars(b), n); },
     tlv_only<cpu_card, INVENT_TLV_ASSEMBLY>},
    {"service-tag", "service tag", "get_ap_service_tag", ValueKind::text,
     [](const RunningAp &, void *b, uint32_t n) { return get_ap_service_tag(chars(b), n); },
     tlv_only<base_card, INVENT_TLV_SERVICE_TAG>},
    // In the form the inventory stores and set takes: numbers with ':'.
    {"max-eirp", "maximum EIRP", "get_ap_max_eirp", ValueKind::eirp,
     [](const RunningAp &, void *b, uint32_t n) {
         return get_ap_max_eirp(static_cast<int32_t *>(b), static_cast<int32_t>(n));
     },
     tlv_only<base_card, INVENT_TLV_MAX_EIRP>},
    {"fips", "FIPS tag", "get_fips_tag", ValueKind::text,
     [](const RunningAp &ap, void *b, uint32_t n) { return get_fips_tag(ap.type, chars(b), n); },
     tlv_only<base_card, INVENT_TLV_FIPS>},
    {"country", "country code record", "__ap_get_tlv_ccode", ValueKind::text,
     [](const RunningAp &ap, void *b, uint32_t n) {
         // On a legacy model the library is not called; -1 makes read_value treat the record as
         // missing, and the row's source then explains why.
         return has_tlv(ap) ? __ap_get_tlv_ccode(ap.type, chars(b), n) : -1;
     },
     tlv_only<base_card, INVENT_TLV_COUNTRY>, true},
    {"ccode", "country code", "get_ap_ccode", ValueKind::text,
     [](const RunningAp &, void *b, uint32_t n) {
         return get_ap_ccode(chars(b), static_cast<int32_t>(n));
     },
     ccode_source},
    {"abbreviation-ap", "abbreviation AP", "ap_is_abbreviation_ap", ValueKind::flag,
     [](const RunningAp &, void *, uint32_t) { return ap_is_abbreviation_ap(); },
     [](const RunningAp &) { return std::string("minor revision ends \"ab\""); }},
    {"fips-sku", "FIPS SKU", "ap_is_fips_sku", ValueKind::flag,
     [](const RunningAp &, void *, uint32_t) { return ap_is_fips_sku(); },
     [](const RunningAp &) { return std::string("FIPS tag is \"yes\""); }},
};

// Taken from the table, so the help text, the completion words and the list in the unknown-key
// message follow when a row is added.
std::vector<std::string> value_keys()
{
    std::vector<std::string> keys;
    for (const auto &row : value_rows)
        keys.emplace_back(row.key);
    return keys;
}

// Returns a pointer into the static table, or nullptr for an unknown key. One key gives the same
// pointer each time, which mfg_get uses to find duplicates.
const ValueRow *find_value_row(std::string_view key)
{
    for (const auto &row : value_rows)
        if (key == row.key)
            return &row;
    return nullptr;
}

// Reads one value through its row's reader.
Value read_value(const RunningAp &ap, const ValueRow &row)
{
    // The source is filled in before the read, so a value that fails still says where it would
    // lie. `ok` starts false and `value` null, and a failed read leaves them so.
    Value v{row.key, row.label, row.call};
    v.source = row.source(ap);
    switch (row.kind) {
    case ValueKind::text: {
        char buf[text_room] = {};
        // The zeroed buffer and the bounded strnlen below together keep the text inside the
        // buffer, even if a reader filled it to the last byte without a NUL.
        v.result = row.read(ap, buf, sizeof buf);
        v.ok = v.result == 0;
        if (v.ok) {
            // Kept as read; escaped only where it is shown to a person.
            v.text = std::string(buf, strnlen(buf, sizeof buf));
            v.value = v.text;
        }
        break;
    }
    case ValueKind::mac: {
        uint8_t raw[6] = {};
        v.result = row.read(ap, raw, sizeof raw);
        v.ok = v.result == 0;
        if (v.ok) {
            v.text = mac_text(raw);
            v.value = v.text;
        }
        break;
    }
    case ValueKind::eirp: {
        int32_t values[max_eirp_values] = {};
        v.result = row.read(ap, values, max_eirp_values);
        // Unlike the text and MAC readers, this one returns a count, so 0 is a success: the text
        // is then empty and the JSON value an empty list.
        v.ok = v.result >= 0;
        if (v.ok) {
            std::vector<std::string> parts;
            json list = json::array();
            // Bounded by the array as well as by the result: a result of 20 would still take only
            // the 16 values there is room for. Values 20, 21 and 23 become the text "20:21:23" and
            // the JSON list [20, 21, 23].
            for (int32_t i = 0; i < v.result && i < max_eirp_values; ++i) {
                parts.push_back(std::to_string(values[i]));
                list.push_back(values[i]);
            }
            v.text = join(parts, ":");
            v.value = list;
        }
        break;
    }
    case ValueKind::flag:
        // A flag needs no buffer, so the reader gets a null pointer and no room; its row ignores
        // both.
        v.result = row.read(ap, nullptr, 0);
        // The result is the answer, so 0 means no rather than success, and a flag is never
        // reported as missing.
        v.ok = true;
        v.text = yes_no(v.result);
        v.value = v.result != 0;
        break;
    }
    return v;
}

// Every value the model serves, in the order mfg lists them.
std::vector<Value> read_all_values(const RunningAp &ap)
{
    std::vector<Value> values;
    // Asked once before the loop, since the model does not change between rows.
    const bool tlv = has_tlv(ap);
    // What the library prints while reading is captured and passed to stderr, so that stdout
    // carries only the listing or the one JSON document.
    forward_to_stderr(capture_stdout([&] {
        for (const auto &row : value_rows)
            if (tlv || !row.inventory_only)
                values.push_back(read_value(ap, row));
    }));
    return values;
}

// The JSON form of one value. A missing value keeps its entry, with null as the value and the
// reader's result beside it, so a consumer can tell it from an empty text.
json value_json(const Value &v)
{
    return {{"key", v.key},
            {"label", v.label},
            {"call", v.call},
            {"result", v.result},
            {"value", v.ok ? v.value : json()},
            {"source", v.source}};
}

// What the readers stand on: the inventory image of "mfg" checked as the
// tool checks images (the legacy record has no check); "" when sound.
std::string inventory_problem(const RunningAp &ap, json &doc)
{
    // A legacy model gives null and an empty string: no check was made, which callers treat as no
    // problem to report.
    if (!ap_has_tlv_inventory(ap.type)) {
        doc = nullptr;
        return {};
    }
    // A missing partition is reported as a problem here rather than thrown, so the caller can
    // still print what it has read before it fails.
    const ap_flash_partition *part = find_partition(ap.layout(), "mfg");
    if (part == nullptr) {
        doc = {{"verified", false}, {"problem", "no \"mfg\" partition"}};
        return "the flash layout has no \"mfg\" partition";
    }
    // Reads the whole partition and checks it apart from the library's readers. `doc` and the
    // returned text always agree: null under "problem" goes with an empty string.
    ImageReport r = check_image(read_partition(*part));
    doc = {{"verified", r.ok()}, {"problem", r.ok() ? json() : json(r.problem())}};
    return r.ok() ? std::string() : "the inventory in \"mfg\" does not verify: " + r.problem();
}

// The part of the JSON document that the listing, mfg get and provision share; each adds its own
// "values". The partition is null when the layout has no "mfg".
json header_json(const RunningAp &ap)
{
    const ap_flash_partition *part = find_partition(ap.layout(), "mfg");
    return {{"model", ap.model},
            {"type", ap.type},
            {"storage", ap_has_tlv_inventory(ap.type) ? "inventory" : "legacy"},
            {"partition", part ? json{{"offset", part->offset}, {"size", part->size}} : json()}};
}

// Lists everything first and judges afterwards: values and the image check are gathered, printed
// as a table or JSON, and only then does a bad image or country code become a Failure, which main
// turns into the exit status.
void mfg(const Context &ctx)
{
    RunningAp ap = require_ap(ctx);
    const ap_flash_partition *part = find_partition(ap.layout(), partition::mfg);
    const bool tlv = ap_has_tlv_inventory(ap.type) != 0;
    std::vector<Value> values = read_all_values(ap);
    json inventory;
    // Checked even when all values were read, because a reader can succeed on an image that does
    // not verify as a whole.
    std::string problem = inventory_problem(ap, inventory);
    // Judged by the text, since INVLD comes back as an ordinary value. A country code of NONE does
    // not count as a failure here.
    bool invalid_ccode = false;
    for (const auto &v : values)
        if (std::string_view(v.key) == "ccode" && v.text == "INVLD")
            invalid_ccode = true;

    if (ctx.json) {
        json doc = header_json(ap);
        doc["inventory"] = inventory;
        json list = json::array();
        for (const auto &v : values)
            list.push_back(value_json(v));
        doc["values"] = list;
        print_json(doc);
    } else {
        heading(std::string("Manufacturing data of ") + ap.model + " (AP type " +
                std::to_string(ap.type) + "): " + (tlv ? "inventory image" : "legacy record") +
                (part ? " in \"mfg\" at " + hex32(part->offset) + ", " + size_text(part->size)
                      : std::string(", no \"mfg\" partition")));
        Table t({"KEY", "VALUE", "CONTENT", "SOURCE"});
        for (const auto &v : values)
            t.row({v.key, v.label,
                   v.ok ? printable(v.text) : "(none, result " + std::to_string(v.result) + ")",
                   v.source});
        t.print();
    }
    // The listing is printed either way; the exit status says whether the
    // unit is healthy.
    if (!problem.empty())
        throw Failure(problem);
    // Comes second: when the image itself does not verify, that is the message given, as it may
    // also be the cause of the INVLD.
    if (invalid_ccode)
        throw Failure("the country code record does not verify against the serial number (INVLD)");
}

// Prints the named values in the order asked for. Values that were read are printed even when
// another one is missing; the failure is thrown after the output and names the first missing key.
void mfg_get(const Context &ctx, const std::vector<std::string> &keys,
             const std::optional<std::string> &fallback)
{
    // Every key is known before anything is read.
    std::vector<const ValueRow *> rows;
    for (const auto &k : keys) {
        const ValueRow *row = find_value_row(k);
        // A Failure, while a repeated key below is a UsageError; main gives the two different exit
        // statuses.
        if (row == nullptr)
            throw Failure("unknown manufacturing value " + in_quotes(k) + " (one of " +
                          join(value_keys(), ", ") + ")");
        // Comparing row pointers is enough, because each known key leads to one table row. Unique
        // keys also let the search for the missing value below find the right entry.
        if (std::find(rows.begin(), rows.end(), row) != rows.end())
            throw UsageError(k + " given twice");
        rows.push_back(row);
    }
    RunningAp ap = require_ap(ctx);
    std::vector<Value> values;
    // One capture around the whole loop, so library messages go to stderr together and never mix
    // with the values on stdout.
    forward_to_stderr(capture_stdout([&] {
        for (const ValueRow *row : rows)
            values.push_back(read_value(ap, *row));
    }));
    // Each keeps only the first key concerned. Both empty means success.
    std::string missing, invalid;
    for (auto &v : values) {
        // Tested before the fallback is put in, so that "--default INVLD" is not mistaken for the
        // library's own answer. A real INVLD was read successfully, so a fallback does not hide
        // it.
        if (std::string_view(v.key) == "ccode" && v.text == "INVLD" && invalid.empty())
            invalid = v.key;
        if (v.ok)
            continue;
        // The fallback makes the value count as read, so it is printed and not reported as
        // missing. `result` and `source` keep what the reader gave, so the JSON still shows the
        // failed call. The JSON value becomes a string even for a key that otherwise gives a list.
        if (fallback) {
            v.text = *fallback;
            v.value = *fallback;
            v.ok = true;
        } else if (missing.empty()) {
            missing = v.key;
        }
    }
    std::string problem;
    if (!missing.empty()) {
        // The iterator can be dereferenced without a check: `missing` was copied from the key of
        // an entry in this same vector.
        const Value &v = *std::find_if(values.begin(), values.end(),
                                       [&](const Value &x) { return missing == x.key; });
        // The source is added only when it says there is none. On a legacy model, "country" gives
        // "no country (country code record) on this ...: __ap_get_tlv_ccode failed with -1; none
        // (legacy record)".
        problem = "no " + missing + " (" + v.label + ") on this " + ap.model + ": " + v.call +
                  " failed with " + std::to_string(v.result) +
                  (v.source.rfind("none", 0) == 0 ? "; " + v.source : std::string());
        // A value missing from an inventory that does not verify is no
        // value the unit lacks: say why it cannot be read.
        json inventory;
        if (std::string torn = inventory_problem(ap, inventory); !torn.empty())
            problem += "; " + torn;
    } else if (!invalid.empty()) {
        // Reached only when no value is missing, so a missing value takes precedence over an
        // invalid country code in the message.
        problem = "the country code record does not verify against the serial number (INVLD)";
    }
    // The JSON document lists every requested key, missing ones with null, and carries the problem
    // text too. The text form leaves missing values out, so it can have fewer lines than there
    // were keys.
    if (ctx.json) {
        json doc = header_json(ap);
        json list = json::array();
        for (const auto &v : values)
            list.push_back(value_json(v));
        doc["values"] = list;
        if (!problem.empty())
            doc["problem"] = problem;
        print_json(doc);
    } else {
        for (const auto &v : values)
            if (v.ok)
                std::printf("%s\n", printable(v.text).c_str());
    }
    // Last, so that the output above is complete before main reports the failure.
    if (!problem.empty())
        throw Failure(problem);
}

// Prints the country code and fails on INVLD, or on a NONE that comes from an inventory that does
// not verify. A NONE from a sound inventory, or from a legacy model, is a normal answer.
void ccode_get(const Context &ctx)
{
    RunningAp ap = require_ap(ctx);
    char code[64] = {};
    char record[text_room] = {};
    char serial[64] = {};
    // Both start as failures. On a legacy model the record reader is not called, so `rec_rc` stays
    // -1 and "record" is null in the JSON.
    int32_t rec_rc = -1, serial_rc = -1;
    // The three reads share one capture. The record and the serial number serve the JSON and the
    // failure message; the code alone decides the state.
    forward_to_stderr(capture_stdout([&] {
        get_ap_ccode(code, sizeof code);
        if (ap_has_tlv_inventory(ap.type))
            rec_rc = __ap_get_tlv_ccode(ap.type, record, sizeof record);
        serial_rc = get_ap_serial_num(serial, sizeof serial);
    }));
    std::string value = code;
    const bool invalid = value == "INVLD";
    // NONE from an inventory that does not verify is not a unit that was
    // never bound: the record may be there, unreadable.
    json inventory;
    // The image is checked only for NONE. A legacy model gives an empty string here, so its NONE
    // stands as it is.
    std::string problem = value == "NONE" ? inventory_problem(ap, inventory) : std::string();
    // The two cases cannot meet: `problem` is filled only when the value is NONE, and `invalid`
    // needs INVLD.
    if (!problem.empty())
        problem += "; the country code cannot be read";
    else if (invalid)
        problem = "the country code record does not verify against the serial number " +
                  (serial_rc == 0 ? in_quotes(serial) : std::string("(unreadable)"));
    if (ctx.json) {
        json doc = {{"ccode", value},
                    {"state", value == "NONE" ? "none"
                              : invalid       ? "invalid"
                                              : "verified"},
                    {"record", rec_rc == 0
                                   ? json(std::string(record, strnlen(record, sizeof record)))
                                   : json()},
                    {"serial", serial_rc == 0 ? json(serial) : json()}};
        // A failing unit's document says why, as the message does.
        if (!problem.empty())
            doc["problem"] = problem;
        print_json(doc);
    } else
        std::printf("%s\n", printable(value).c_str());
    // Thrown after printing, so a caller still gets the value or the document along with the
    // failing exit status.
    if (!problem.empty())
        throw Failure(problem);
}

// The serial number the record is bound to, as flash now holds it.
std::string serial_after(const RunningAp &ap, std::span<const uint8_t> after)
{
    // On an inventory model the serial number is taken from the bytes handed in, with no new read
    // of flash, so it belongs to the same image as the record shown next to it.
    if (ap_has_tlv_inventory(ap.type))
        return ccode_binding(check_image(after).cards).serial;
    // A legacy model has no card to take it from, so the library is asked. Its output is dropped
    // here, and a failed read that leaves the zeroed buffer alone gives an empty string.
    char serial[64] = {};
    capture_stdout([&] { get_ap_serial_num(serial, sizeof serial); });
    return serial;
}

// Binds the code, then reports from the contents `set_country_code` returned rather than from the
// arguments, so the serial number and record shown are those held after the write.
void ccode_set(const Context &ctx, const std::string &cc, bool force, bool verbose)
{
    RunningAp ap = require_ap(ctx);
    // The argument is checked and put into its final form before anything is written; `force` is
    // passed on to that check.
    const std::string code = country_code_argument(cc, force);
    Written w = set_country_code(ctx, code);
    const std::vector<uint8_t> &after = w.after;
    const bool tlv = ap_has_tlv_inventory(ap.type) != 0;
    // Left out under --json, where a listing on stdout would break the single document, and on
    // legacy models, which have no cards to draw.
    if (verbose && tlv && !ctx.json)
        std::fputs(inventory_listing(check_image(after).cards, true).c_str(), stdout);
    const std::string serial = serial_after(ap, after);
    // The document is the same whether the record was written or was already there; only the text
    // form below tells the two apart.
    if (ctx.json)
        return print_json(
            {{"ccode", code},
             {"state", "verified"},
             {"record", tlv ? json(ccode_binding(check_image(after).cards).record) : json()},
             {"serial", serial}});
    // `wrote` is false when flash already held the result, so the message must not claim a new
    // binding.
    if (!w.wrote)
        return line("unchanged: country code " + code + " is already bound to serial number " +
                        printable(serial) + " of the " + ap.model + " under " + ctx.root +
                        "; nothing written",
                    0);
    line("Country code " + code + " bound to serial number " + printable(serial) + " of the " +
             ap.model + " under " + ctx.root + " (read back from flash)",
         0);
}

// Removes the record and reports it. The listing, if asked for, is drawn from the contents
// returned after the erase, so it shows the inventory without the record.
void ccode_erase(const Context &ctx, bool verbose)
{
    RunningAp ap = require_ap(ctx);
    std::vector<uint8_t> after = erase_country_code(ctx);
    if (verbose && ap_has_tlv_inventory(ap.type) && !ctx.json)
        std::fputs(inventory_listing(check_image(after).cards, true).c_str(), stdout);
    // A fixed answer: no reader is called again here to find the state.
    if (ctx.json)
        return print_json({{"ccode", "NONE"}, {"state", "none"}, {"record", nullptr}});
    line("Country code record erased under " + ctx.root + " (read back from flash)", 0);
}

// Filled by the parser and read by provision when the action runs.
struct ProvisionOptions {
    std::vector<std::string> values; // KEY=VALUE
    // Optional so that an absent --country, which binds nothing, differs from an empty one, which
    // goes to the argument check.
    std::optional<std::string> country;
    // Lets a valid inventory be replaced and is passed to the factory value checks. It does not
    // loosen the check of --country, which is called with false.
    bool force = false;
};

// A unit's whole factory step: its factory data, and with --country the
// country code bound to its serial number, in one write of "mfg" (on an
// inventory model the record goes into the image written); then every value
// read back from flash through the library's readers, printed as one JSON
// document. A valid inventory is replaced only with --force.
void provision(const Context &ctx, const ProvisionOptions &opt)
{
    // Everything that can be judged from the command line comes first, before the AP is looked at,
    // and all the checks below come before the write.
    FactoryValues v;
    for (const auto &a : opt.values)
        assign_factory_value(v, a);
    if (v.serial.empty() || v.mac.empty())
        throw UsageError("give the unit's serial=... and wired-mac=...; they have no default");
    // An empty --country (an empty cell of a list) is a mistake, not "none".
    const std::string cc = opt.country ? country_code_argument(*opt.country, false) : "";
    RunningAp ap = require_ap(ctx);
    const bool tlv = ap_has_tlv_inventory(ap.type) != 0;
    // Runs before the values are completed, so it judges what was given on the command line and
    // not what complete_factory_values fills in.
    check_factory_values_fit(v, ap.model, tlv, false);
    // Changes `v` in place. The check that follows, the image and the read-back comparison all use
    // the completed values.
    complete_factory_values(v, ap.type, *ap.hw);
    check_factory_values(v, tlv, false, opt.force);
    const ap_flash_partition *part = find_partition(ap.layout(), "mfg");
    if (part == nullptr)
        throw Failure(std::string("the flash layout of ") + ap.model + " has no \"mfg\" partition");
    // Tested before the write: otherwise "mfg" would already hold the new factory data when
    // binding the country code failed.
    if (!tlv && !cc.empty() && find_partition(ap.layout(), "cc") == nullptr)
        throw UsageError(std::string("--country: model ") + ap.model +
                         " keeps its country code in a \"cc\" partition, which its flash lacks");
    // The record is bound to the serial number the library reads back: the
    // inventory's own on models with a standard serial number.
    const bool record_in_image = tlv && !cc.empty() && ap_has_standard_serial_number(ap.type);
    // Empty when no country was given or when the code is bound separately. With a country, an
    // inventory model with a standard serial number gets the record inside the image; any other
    // model has it bound after the write.
    const std::string record = record_in_image ? ccode_record(cc, v.serial) : "";

    // The callback gets the present contents and returns the new ones. The test for a valid
    // inventory sits inside it, so it judges the very contents passed in; throwing ends the step
    // before a new image is returned. An inventory that does not verify is replaced without
    // --force.
    Written w = write_mfg(ctx, *part, [&](const std::vector<uint8_t> &now) {
        if (tlv) {
            ImageReport r = check_image(now);
            if (r.ok() && !opt.force)
                throw Failure("the \"mfg\" partition holds a valid inventory; --force replaces it");
        }
        // Built for the partition's full size; an empty `record` means no country code goes into
        // the image.
        return factory_partition(v, tlv, part->size, record);
    });
    // Has to follow the write of "mfg", because the code is bound to the serial number the library
    // reads back from flash.
    if (!cc.empty() && !record_in_image)
        set_country_code(ctx, cc);

    // Every value as the library reads it from flash now.
    std::vector<Value> values = read_all_values(ap);
    json doc = header_json(ap);
    json list = json::array();
    std::string problem;
    // Compares a value as read back with the one wanted and keeps only the first mismatch. The
    // comparison is by exact text, so `v.mac` and `v.eirp` must have the form read_value produces.
    // A key that is not among the values read is passed over.
    auto expect = [&](const char *key, const std::string &want) {
        for (const auto &val : values)
            if (key == std::string_view(val.key) && (!val.ok || val.text != want) &&
                problem.empty())
                problem = std::string(key) + " reads back as " +
                          (val.ok ? in_quotes(val.text) : std::string("nothing")) + ", not " +
                          in_quotes(want);
    };
    expect("standard-serial", v.serial);
    expect("wired-mac", v.mac);
    // The library serves both revisions as one text: major "2" and minor "1" must read back as
    // "2.1".
    expect("hw-revision", v.major_rev + "." + v.minor_rev);
    // These four have no place in the legacy record, where their source reads "none (legacy
    // record)", so comparing them there would fail every unit.
    if (tlv) {
        expect("service-tag", v.service_tag);
        expect("assembly", v.assembly);
        expect("max-eirp", v.eirp);
        expect("fips", v.fips);
    }
    // Without --country nothing was asked for, so whatever code is read back is accepted.
    if (!cc.empty())
        expect("ccode", cc);
    std::string ccode, serial;
    // Stays null in the document when the record was not listed, as on a legacy model, or could
    // not be read.
    json stored_record;
    for (const auto &val : values) {
        list.push_back(value_json(val));
        if (std::string_view(val.key) == "ccode")
            ccode = val.text;
        if (std::string_view(val.key) == "serial" && val.ok)
            serial = val.text;
        if (std::string_view(val.key) == "country" && val.ok)
            stored_record = val.text;
    }
    doc["values"] = list;
    ImageReport image = check_image(w.after);
    doc["binding"] = {{"ccode", ccode},
                      {"state", ccode == "NONE"    ? "none"
                                : ccode == "INVLD" ? "invalid"
                                                   : "verified"},
                      {"record", stored_record},
                      {"serial", serial.empty() ? json() : json(serial)}};
    // Length and CRC are given only for an inventory that verifies; a legacy record has no such
    // check, so "image" is null there.
    doc["image"] =
        tlv && image.ok() ? json{{"length", image.length}, {"crc", image.stored_crc}} : json();
    // A bad image comes before a mismatching value, since values read from an image that does not
    // verify may be wrong for that reason.
    std::string failure;
    if (tlv && !image.ok())
        failure = "the \"mfg\" partition does not verify after the write: " + image.problem();
    else if (!problem.empty())
        failure = "the unit was written but " + problem;
    // The record of a unit that fails says why, as the message does.
    if (!failure.empty())
        doc["problem"] = failure;
    // Printed before the failure is thrown, so a unit that fails still leaves its full record.
    print_json(doc);
    // Goes to stderr because stdout holds the JSON document. On an inventory model, a valid image
    // already in place gets this far only with --force; without it the callback above refuses.
    if (!w.wrote)
        std::fprintf(stderr,
                     "apdesc: unchanged: the \"mfg\" partition already holds this factory image; "
                     "nothing written\n");
    if (!failure.empty())
        throw Failure(failure);
}

} // namespace

// Sets up "mfg" and "mfg get". The parser only fills the options; the work is done by the
// callbacks registered through `ctx.on`.
void add_mfg_commands(CLI::App &app, Context &ctx)
{
    CLI::App *m = app.add_subcommand("mfg", "Every manufacturing value of the running AP");
    // Zero subcommands are allowed, so plain "apdesc mfg" and "apdesc mfg KEY..." work beside "mfg
    // get".
    m->require_subcommand(0, 1);
    m->footer("Exit 1 when the inventory in \"mfg\" does not verify or the country code is "
              "INVLD.\n\"apdesc mfg KEY...\" is \"apdesc mfg get KEY...\".");

    struct GetOptions {
        std::vector<std::string> keys;
        std::optional<std::string> fallback;
    };
    // Shared by both callbacks, which run after this function has returned; capturing the pointer
    // by value keeps the parsed options alive until then.
    auto go = std::make_shared<GetOptions>();
    const std::vector<std::string> keys = value_keys();
    complete_with(m->add_option("KEY", go->keys, "Print only these values, as mfg get does"),
                  Candidates::none, keys);
    m->add_option("-d,--default", go->fallback, "With KEY: as mfg get --default");
    ctx.on(m, [&ctx, go] {
        // A fallback without keys has nothing to apply to, as the full listing shows missing
        // values itself.
        if (go->keys.empty() && go->fallback)
            throw UsageError("--default: name the values (apdesc mfg get KEY... --default TEXT)");
        go->keys.empty() ? mfg(ctx) : mfg_get(ctx, go->keys, go->fallback);
    });
    CLI::App *get = m->add_subcommand("get", "Manufacturing values by key, one a line, in order");
    // Writes into the same options as the positional above, but is required: "mfg get" without a
    // key is a usage error, while plain "mfg" lists everything.
    complete_with(get->add_option("KEY", go->keys, join(keys, ", "))->required(), Candidates::none,
                  keys);
    get->add_option("-d,--default", go->fallback,
                    "Print this for a value the unit lacks instead of failing");
    get->footer("Exit 1 naming the first value the unit lacks (unless --default), or when the "
                "country code is INVLD.");
    ctx.on(get, [&ctx, go] { mfg_get(ctx, go->keys, go->fallback); });
}

void add_provision_command(CLI::App &app, Context &ctx)
{
    // Held by the callback's copy of the pointer, since the options must outlive this function.
    // `ctx` is captured by reference and belongs to main, which outlives the action.
    auto po = std::make_shared<ProvisionOptions>();
    CLI::App *p = app.add_subcommand(
        "provision", "A unit's factory step in one write; prints the factory record as JSON");
    // The parser sees only strings here and requires at least one; provision splits them into keys
    // and values and insists on serial and wired-mac.
    p->add_option("VALUES", po->values,
                  "KEY=VALUE: serial and wired-mac, and service-tag, assembly, major-rev, "
                  "minor-rev, max-eirp, fips (defaults as sim create)")
        ->required();
    complete_with(
        p->add_option("--country", po->country, "Bind this country code of the country table"),
        Candidates::countries);
    p->add_flag("--force", po->force,
                "Replace a valid inventory too; take an all-zero, broadcast or multicast MAC");
    p->footer("Exit 1 when a value does not read back as given or the binding does not verify.");
    ctx.on(p, [&ctx, po] { provision(ctx, *po); });
}

void add_ccode_commands(CLI::App &app, Context &ctx)
{
    // Static because the parser writes to them and the callbacks read them after this function has
    // returned. The lambdas use them without capturing. "set" and "erase" can share `verbose`, as
    // at most one of them is accepted in a run.
    static bool verbose = false, force = false;
    static std::string cc;
    CLI::App *c = app.add_subcommand("ccode", "The country code bound to the serial number");
    c->require_subcommand(0, 1);
    CLI::App *getc =
        c->add_subcommand("get", "Print the verified country code, NONE or INVLD (exit 1)");
    ctx.on(getc, [&ctx] { ccode_get(ctx); });
    CLI::App *set = c->add_subcommand("set", "Bind a country code to the serial number");
    complete_with(
        set->add_option("CC", cc, "Country code of the country table (case ignored)")->required(),
        Candidates::countries);
    set->add_flag("--force", force,
                  "Bind a code the country table lacks (1 to 9 letters or digits)");
    set->add_flag("-v,--verbose", verbose, "Also print the inventory as read back from flash");
    ctx.on(set, [&ctx] { ccode_set(ctx, cc, force, verbose); });
    CLI::App *erase = c->add_subcommand("erase", "Remove the country code record");
    erase->add_flag("-v,--verbose", verbose, "Also print the inventory as read back from flash");
    ctx.on(erase, [&ctx] { ccode_erase(ctx, verbose); });
    // Plain "apdesc ccode" does the same as "ccode get".
    ctx.on(c, [&ctx] { ccode_get(ctx); });
}

} // namespace apdesc::tool
