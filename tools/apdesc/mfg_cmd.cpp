// apdesc mfg, ccode: the running AP's manufacturing data and its country
// code bound to the serial number.
#include <cstdio>
#include <cstring>

#include "ap.hpp"
#include "image.hpp"
#include "listing.hpp"
#include "internal/legacy_record.hpp"
#include "internal/partition_names.hpp"
#include "output.hpp"
#include "transaction.hpp"

namespace apdesc::tool {
namespace {

// Where a value lies in the legacy record.
std::string legacy_at(uint32_t offset)
{
    return "legacy record, offset " + std::to_string(offset);
}

// Room for any text value: a TLV holds at most 96 bytes.
constexpr uint32_t text_room = 128;
// Maximum EIRP values asked for.
constexpr int32_t max_eirp_values = 16;
// AP types whose serial number sits in three fixed flash bytes.
constexpr int32_t fixed_bytes_types[] = {17, 18};

struct Value {
    const char *name;
    const char *call;
    int32_t result = 0;
    bool ok = false;
    std::string value{};
    std::string source{};
};

// A text reader of the running AP, its output captured.
Value text_value(const char *name, const char *call, const std::string &source,
                 const std::function<int32_t(char *, uint32_t)> &read)
{
    Value v{name, call};
    v.source = source;
    char buf[text_room] = {};
    v.result = read(buf, sizeof buf);
    v.ok = v.result == 0;
    // Kept as read; escaped only where it is shown to a person.
    v.value = v.ok ? std::string(buf, strnlen(buf, sizeof buf)) : "";
    return v;
}

Value flag_value(const char *name, const char *call, const std::string &source, int32_t answer)
{
    Value v{name, call};
    v.source = source;
    v.result = answer;
    v.ok = true;
    v.value = yes_no(answer);
    return v;
}

std::string serial_source(const RunningAp &ap, bool tlv)
{
    if (ap_has_standard_serial_number(ap.type))
        return tlv ? "card 0 \"Serial\"" : legacy_at(legacy::serial_at);
    if (find_partition(ap.layout(), partition::sn) != nullptr)
        return "\"sn\" partition";
    for (int32_t t : fixed_bytes_types)
        if (ap.type == t)
            return "flash bytes at 0x7FC063";
    return "none for this model";
}

std::vector<Value> read_values(const RunningAp &ap)
{
    const int32_t type = ap.type;
    const bool tlv = ap_has_tlv_inventory(type) != 0;
    auto inv = [&](const char *where) { return tlv ? std::string(where) : "none (legacy record)"; };
    std::vector<Value> out;
    out.push_back(text_value("serial number", "get_ap_serial_num", serial_source(ap, tlv),
                             [](char *b, uint32_t n) { return get_ap_serial_num(b, n); }));
    out.push_back(
        text_value("standard serial", "get_standard_serial_num",
                   tlv ? "card 0 \"Serial\"" : legacy_at(legacy::serial_at),
                   [type](char *b, uint32_t n) { return get_standard_serial_num(type, b, n); }));

    Value mac{"wired MAC", "get_mac_addr"};
    mac.source = tlv ? "card 0 \"Wired MAC\"" : legacy_at(legacy::mac_at);
    uint8_t raw[6] = {};
    mac.result = get_mac_addr(raw, sizeof raw);
    mac.ok = mac.result == 0;
    mac.value = mac.ok ? mac_text(raw) : "";
    out.push_back(mac);

    out.push_back(text_value("hardware revision", "ap_get_hw_revision",
                             tlv ? "card 1 revisions"
                                 : "legacy record at " + std::to_string(legacy::major_rev_at) +
                                       " and " + std::to_string(legacy::minor_rev_at),
                             [](char *b, uint32_t n) { return ap_get_hw_revision(b, n); }));
    out.push_back(
        text_value("card minor revision", "get_card_minor_rev", inv("card 1 \"Minor Rev/Variant\""),
                   [type](char *b, uint32_t n) { return get_card_minor_rev(type, b, n); }));
    out.push_back(text_value("CPU assembly", "get_ap_cpu_assembly_num", inv("card 1 \"Assembly\""),
                             [](char *b, uint32_t n) { return get_ap_cpu_assembly_num(b, n); }));
    out.push_back(text_value("service tag", "get_ap_service_tag", inv("card 0 \"Service Tag\""),
                             [](char *b, uint32_t n) { return get_ap_service_tag(b, n); }));

    Value eirp{"maximum EIRP", "get_ap_max_eirp"};
    eirp.source = inv("card 0 \"Max EIRP\"");
    int32_t values[max_eirp_values] = {};
    eirp.result = get_ap_max_eirp(values, max_eirp_values);
    eirp.ok = eirp.result >= 0;
    std::vector<std::string> parts;
    for (int32_t i = 0; i < eirp.result; ++i)
        parts.push_back(std::to_string(values[i]));
    eirp.value = join(parts, ", ");
    out.push_back(eirp);

    out.push_back(text_value("FIPS tag", "get_fips_tag", inv("card 0 \"FIPS\""),
                             [type](char *b, uint32_t n) { return get_fips_tag(type, b, n); }));
    if (tlv)
        out.push_back(
            text_value("country code record", "__ap_get_tlv_ccode", "card 0 \"Country\"",
                       [type](char *b, uint32_t n) { return __ap_get_tlv_ccode(type, b, n); }));
    out.push_back(
        text_value("country code", "get_ap_ccode",
                   tlv ? "card 0 \"Country\" + serial" : "\"cc\" partition + serial",
                   [](char *b, uint32_t n) { return get_ap_ccode(b, static_cast<int32_t>(n)); }));
    out.push_back(flag_value("abbreviation AP", "ap_is_abbreviation_ap",
                             "minor revision ends \"ab\"", ap_is_abbreviation_ap()));
    out.push_back(
        flag_value("FIPS SKU", "ap_is_fips_sku", "FIPS tag is \"yes\"", ap_is_fips_sku()));
    return out;
}

void mfg(const Context &ctx, bool as_json)
{
    RunningAp ap = require_ap(ctx);
    const ap_flash_partition *part = find_partition(ap.layout(), partition::mfg);
    const bool tlv = ap_has_tlv_inventory(ap.type) != 0;
    std::vector<Value> values;
    forward_to_stderr(capture_stdout([&] { values = read_values(ap); }));

    if (as_json) {
        json list = json::array();
        for (const auto &v : values)
            list.push_back({{"name", v.name},
                            {"call", v.call},
                            {"result", v.result},
                            {"value", v.ok ? json(v.value) : json()},
                            {"source", v.source}});
        json doc = {
            {"model", ap.model},
            {"type", ap.type},
            {"storage", tlv ? "inventory" : "legacy"},
            {"partition", part ? json{{"offset", part->offset}, {"size", part->size}} : json()},
            {"values", list}};
        return print_json(doc);
    }
    heading(std::string("Manufacturing data of ") + ap.model + " (AP type " +
            std::to_string(ap.type) + "): " + (tlv ? "inventory image" : "legacy record") +
            (part ? " in \"mfg\" at " + hex32(part->offset) + ", " + size_text(part->size)
                  : std::string(", no \"mfg\" partition")));
    Table t({"VALUE", "CONTENT", "SOURCE"});
    for (const auto &v : values)
        t.row({v.name,
               v.ok ? printable(v.value) : "(none, result " + std::to_string(v.result) + ")",
               v.source});
    t.print();
}

void ccode_get(const Context &ctx, bool as_json)
{
    RunningAp ap = require_ap(ctx);
    char code[64] = {};
    char record[text_room] = {};
    int32_t rec_rc = -1;
    forward_to_stderr(capture_stdout([&] {
        get_ap_ccode(code, sizeof code);
        if (ap_has_tlv_inventory(ap.type))
            rec_rc = __ap_get_tlv_ccode(ap.type, record, sizeof record);
    }));
    std::string value = code;
    if (!as_json) {
        std::printf("%s\n", printable(value).c_str());
        return;
    }
    print_json({{"ccode", value},
                {"state", value == "NONE"    ? "none"
                          : value == "INVLD" ? "invalid"
                                             : "verified"},
                {"record", rec_rc == 0 ? json(record) : json()}});
}

// The serial number the record is bound to, as flash now holds it.
std::string serial_after(const RunningAp &ap, std::span<const uint8_t> after)
{
    if (ap_has_tlv_inventory(ap.type))
        return ccode_binding(check_image(after).cards).serial;
    char serial[64] = {};
    capture_stdout([&] { get_ap_serial_num(serial, sizeof serial); });
    return serial;
}

void ccode_set(const Context &ctx, const std::string &cc, bool verbose)
{
    RunningAp ap = require_ap(ctx);
    std::vector<uint8_t> after = set_country_code(ctx, cc);
    if (verbose && ap_has_tlv_inventory(ap.type))
        std::fputs(inventory_listing(check_image(after).cards, true).c_str(), stdout);
    line("Country code " + cc + " bound to serial number " + printable(serial_after(ap, after)) +
             " of the " + ap.model + " under " + ctx.root + " (read back from flash)",
         0);
}

void ccode_erase(const Context &ctx, bool verbose)
{
    RunningAp ap = require_ap(ctx);
    std::vector<uint8_t> after = erase_country_code(ctx);
    if (verbose && ap_has_tlv_inventory(ap.type))
        std::fputs(inventory_listing(check_image(after).cards, true).c_str(), stdout);
    line("Country code record erased under " + ctx.root + " (read back from flash)", 0);
}

} // namespace

void add_mfg_commands(CLI::App &app, Context &ctx)
{
    static bool mfg_json = false;
    CLI::App *m = app.add_subcommand("mfg", "Every manufacturing value of the running AP");
    add_json_flag(m, mfg_json);
    ctx.on(m, [&ctx] { mfg(ctx, mfg_json); });

    static bool get_json = false, verbose = false;
    static std::string cc;
    CLI::App *c = app.add_subcommand("ccode", "The country code bound to the serial number");
    c->require_subcommand(0, 1);
    CLI::App *get = c->add_subcommand("get", "Print the verified country code, NONE or INVLD");
    add_json_flag(get, get_json);
    add_json_flag(c, get_json);
    ctx.on(get, [&ctx] { ccode_get(ctx, get_json); });
    CLI::App *set = c->add_subcommand("set", "Bind a country code to the serial number");
    set->add_option("CC", cc, "Country code: 1 to 9 letters or digits")->required();
    set->add_flag("-v,--verbose", verbose, "Also print the inventory as read back from flash");
    ctx.on(set, [&ctx] { ccode_set(ctx, cc, verbose); });
    CLI::App *erase = c->add_subcommand("erase", "Remove the country code record");
    erase->add_flag("-v,--verbose", verbose, "Also print the inventory as read back from flash");
    ctx.on(erase, [&ctx] { ccode_erase(ctx, verbose); });
    ctx.on(c, [&ctx] { ccode_get(ctx, get_json); });
}

} // namespace apdesc::tool
