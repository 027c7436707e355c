// apdesc models, show, channels: the AP catalogue and its hardware
// definitions.
#include <algorithm>
#include <cstdio>

#include "ap.hpp"
#include "catalogue/record_checks.hpp"
#include "output.hpp"

namespace apdesc::tool {
namespace {

// Channel numbers tried when listing what a radio accepts or scans; the
// highest number is tried as well, to tell "and above" from a bound.
constexpr uint32_t max_listed_channel = 255;
constexpr uint32_t highest_channel = 0xFFFFFFFFu;
// Width of the drawn partition map.
constexpr uint32_t map_width = 40;

using TypeQuery = int32_t (*)(int32_t);
// The name is the function's own identifier, made by the macros below. It becomes the key in the
// JSON document, and answer_json reads its prefix to choose the form of the answer.
struct NamedQuery {
    const char *name;
    TypeQuery fn;
};

// Every capability query that takes an AP type, in the list's order.
constexpr NamedQuery type_queries[] = {
#define APDESC_FLAG_QUERY(name, word, mask) {#name, name},
#define APDESC_RECORD_QUERY(name)           {#name, name},
#include "apdesc_type_queries.def"
#undef APDESC_FLAG_QUERY
#undef APDESC_RECORD_QUERY
};

using NameQuery = int32_t (*)(const char *);
// These queries take a model name instead of a type; capabilities_json passes them the name
// getApString gives for the type.
constexpr std::pair<const char *, NameQuery> name_queries[] = {
    {"ap_get_machine_boot_type_for_String", ap_get_machine_boot_type_for_String},
    {"ap_get_machine_os_type_for_String", ap_get_machine_os_type_for_String},
    {"ap_get_kap_os_type_for_String", ap_get_kap_os_type_for_String},
};

using ApQuery = int32_t (*)();
// These take no argument and so cannot be asked about a model of the user's choice.
// capabilities_json calls them only when the model described was taken from the running AP.
constexpr std::pair<const char *, ApQuery> running_queries[] = {
    {"ap_is_support_usb_enet", ap_is_support_usb_enet},
    {"ap_get_machine_boot_type", ap_get_machine_boot_type},
    {"ap_get_machine_os_type", ap_get_machine_os_type},
    {"ap_get_kap_os_type", ap_get_kap_os_type},
};

// A band code outside the three known ones is shown by number, for example "code 7", so an odd
// record can still be listed.
std::string band_name(int32_t band)
{
    switch (band) {
    case AP_BAND_2GHZ:
        return "2.4 GHz";
    case AP_BAND_5GHZ:
        return "5 GHz";
    case AP_BAND_NONE:
        return "band 2";
    default:
        return "code " + std::to_string(band);
    }
}

std::string tpm_kind(uint8_t t)
{
    switch (t) {
    case AP_TPM_NONE:
        return "none";
    case AP_TPM_PSEUDO:
        return "pseudo TPM";
    case AP_TPM_20:
        return "TPM 2.0";
    default:
        return "TPM";
    }
}

// Null and the empty string look the same in a table, so both become a dash.
std::string text_or_dash(const char *s)
{
    return s && *s ? s : "-";
}

// Each range becomes a two-element array, so 1 to 11 is [1, 11]. A null pointer gives an empty
// array whatever the count says; callers that must tell "no table" from "empty table" test the
// pointer themselves.
json ranges_json(const ap_chan_range *r, uint32_t n)
{
    json out = json::array();
    for (uint32_t i = 0; r != nullptr && i < n; ++i)
        out.push_back({r[i].lo, r[i].hi});
    return out;
}

// Takes the form ranges_json and channel_ranges produce: [[1, 11], [14, 14]] reads "1-11, 14". An
// empty list reads "none".
std::string ranges_text(const json &ranges)
{
    std::vector<std::string> parts;
    for (const auto &r : ranges) {
        uint32_t lo = r[0], hi = r[1];
        parts.push_back(lo == hi ? std::to_string(lo)
                                 : std::to_string(lo) + "-" + std::to_string(hi));
    }
    return parts.empty() ? "none" : join(parts, ", ");
}

// Turns the library's unknown-type answer into a Failure, so callers can use the result as a type
// without testing it.
int32_t model_type(const std::string &name)
{
    int32_t type = getApTypeFromString(name.c_str());
    if (type == AP_TYPE_UNKNOWN)
        throw Failure("no AP model " + in_quotes(name) + " in the type table (see apdesc models)");
    return type;
}

// The model named on the command line, or the running AP's.
int32_t chosen_type(const Context &ctx, const std::string &name, bool &running)
{
    // The flag records how the model was chosen, not which one it is: naming the running AP's own
    // model on the command line still leaves it false.
    running = name.empty();
    return running ? require_ap(ctx).type : model_type(name);
}

json radio_json(const ap_radio_hw_info &r, int32_t index)
{
    // scan_ranges is null when the record has no scan table and an empty array when the table has
    // no rows. The raw capability words are kept beside the booleans taken from them, so bits
    // without a name of their own here still reach the JSON reader.
    json j = {{"index", index},
              {"band", r.band},
              {"band_name", band_name(r.band)},
              {"subband", r.subband},
              {"chan_ranges", ranges_json(r.chan_ranges, r.num_chan_ranges)},
              {"scan_ranges",
               r.scan_ranges ? ranges_json(r.scan_ranges->ranges, r.scan_ranges->count) : json()},
              {"ht", (r.ht_caps & AP_HT_CAP_HT) != 0},
              {"vht", (r.vht_caps & AP_VHT_CAP_VHT) != 0},
              {"vht_streams", r.vht_streams},
              {"mumimo", (r.vht_caps & AP_VHT_CAP_MUMIMO) != 0},
              {"ext_antenna", r.ext_antenna != 0},
              {"ht_caps", r.ht_caps},
              {"vht_caps", r.vht_caps}};
    return j;
}

// Stops at AP_MAX_RADIOS even if the record claims more radios. A null set gives an empty array,
// which lets an operating mode without its own radios be described like the others.
json radio_set_json(const ap_radio_hw_info *set, int32_t n)
{
    json out = json::array();
    for (int32_t i = 0; set != nullptr && i < n && i < AP_MAX_RADIOS; ++i)
        out.push_back(radio_json(set[i], i));
    return out;
}

// `running_variant` is the flash variant the running AP uses, -1 when the
// model is not the running AP's.
json hardware_json(const ap_hw_info &hw, int32_t running_variant)
{
    // The keys written here are the contract with print_show, which reads nothing but this
    // document. Null strings are written as "" where the reader expects text, and as JSON null for
    // min_version and image_regex, where print_show words absence differently.
    json j;
    j["num_radios"] = hw.num_radios;
    j["flags"] = hw.flags;
    j["flags2"] = hw.flags2;
    j["outdoor"] = hw.outdoor;
    j["max_ssids"] = hw.max_ssids;
    j["rssi_meter"] = hw.rssi_meter;
    j["regulatory_id"] = hw.reg_id ? hw.reg_id : "";
    j["regulatory_model"] = hw.reg_model ? hw.reg_model : "";
    j["tpm_type"] = hw.tpm_type;
    j["tpm"] = tpm_kind(hw.tpm_type);
    j["machine_boot_type"] = hw.machine_boot_type;
    j["machine_os_type"] = hw.machine_os_type;
    j["kap_os_type"] = hw.kap_os_type;
    j["radios"] = radio_set_json(hw.radios, hw.num_radios);

    json opmodes = json::array();
    for (int32_t i = 0; hw.opmodes != nullptr && i < hw.num_opmodes; ++i) {
        const ap_opmode_info &m = hw.opmodes[i];
        json pairs = json::array();
        // The pointer is tested on each pass, so a mode without restrictions leaves pairs empty;
        // the row below then stores null for it, to keep it apart from a restriction table with no
        // pairs.
        for (uint32_t k = 0; m.pwr_restrictions && k < m.pwr_restrictions->count; ++k)
            pairs.push_back({{"key", m.pwr_restrictions->pairs[k].key},
                             {"value", m.pwr_restrictions->pairs[k].value}});
        // A mode has no radio count of its own here: its set is read with the base record's
        // num_radios, so each non-null set must hold at least that many entries, up to
        // AP_MAX_RADIOS.
        opmodes.push_back({{"opmode", m.opmode},
                           {"pwr_restrictions", m.pwr_restrictions ? pairs : json()},
                           {"radios", radio_set_json(m.radios, hw.num_radios)}});
    }
    j["opmodes"] = opmodes;

    json lists = json::array();
    for (int32_t i = 0; hw.chan_lists != nullptr && i < hw.num_chan_lists; ++i)
        lists.push_back({{"band", hw.chan_lists[i].band},
                         {"subband", hw.chan_lists[i].subband},
                         {"num_chans", hw.chan_lists[i].num_chans}});
    j["chan_lists"] = lists;

    json variants = json::array();
    // Both this loop and the one over partitions stop at the array size as well as at the record's
    // count. A record with a wrong count can therefore be described in full, and its faults are
    // reported under "problems" instead.
    for (int32_t v = 0; v < hw.num_flash_variants && v < AP_MAX_FLASH_VARIANTS; ++v) {
        const ap_flash_variant &fv = hw.flash_variants[v];
        json parts = json::array();
        for (uint32_t p = 0; p < fv.num_partitions && p < AP_MAX_PARTITIONS; ++p) {
            const ap_flash_partition &fp = fv.partitions[p];
            parts.push_back({{"name", fp.name ? fp.name : ""},
                             {"offset", fp.offset},
                             {"size", fp.size},
                             {"map_addr", fp.map_addr},
                             {"cache_type", fp.cache_type},
                             {"block_size", fp.block_size},
                             {"device", fp.device ? fp.device : ""}});
        }
        // With running_variant at -1 no index matches, so no variant is marked as running. The
        // problems stored here make print_show leave out the partition table of this variant
        // alone.
        variants.push_back({{"index", v},
                            {"name", fv.name ? fv.name : ""},
                            {"running", v == running_variant},
                            {"flash_size", fv.flash_size},
                            {"min_version", fv.min_version ? json(fv.min_version) : json()},
                            {"image_regex", fv.image_regex ? json(fv.image_regex) : json()},
                            {"partitions", parts},
                            {"problems", checks::flash_variant_problems(fv)}});
    }
    j["flash_variants"] = variants;

    j["num_eth_ports"] = hw.num_eth_ports;
    json ports = json::array();
    // The port list ends at the first null ifname, not at num_eth_ports, because it also holds
    // ports that are not Ethernet. An entry after a gap would not be listed.
    for (int32_t p = 0; p < AP_MAX_PORTS && hw.ports[p].ifname != nullptr; ++p)
        ports.push_back({{"ifname", hw.ports[p].ifname},
                         {"kind", hw.ports[p].kind},
                         {"lacp", (hw.ports[p].flags & AP_PORT_FLAG_LACP) != 0},
                         {"flags", hw.ports[p].flags}});
    j["ports"] = ports;

    json leds = json::array();
    for (int32_t i = 0; i < hw.num_leds && i < AP_MAX_LEDS; ++i) {
        const ap_led_entry &l = hw.leds[i];
        json led = {{"name", l.name ? l.name : ""}, {"kind", l.kind}};
        // The kind tells which member of the union is valid, so only that one is read. The two
        // forms get different keys, "line" or "modes", and print_show tells them apart by the
        // presence of "line".
        if (l.kind == 1) {
            led["line"] = l.u.gpio.line;
            led["active_high"] = l.u.gpio.active_high;
        } else {
            json modes = json::array();
            for (uint32_t m = 0; m < l.num_modes && m < AP_MAX_LED_MODES; ++m)
                modes.push_back(l.u.modes[m].name ? l.u.modes[m].name : "");
            led["modes"] = modes;
        }
        leds.push_back(led);
    }
    j["leds"] = leds;

    json gpios = json::array();
    for (int32_t i = 0; i < hw.num_gpios && i < AP_MAX_GPIOS; ++i)
        gpios.push_back(
            {{"line", hw.gpios[i].line}, {"name", hw.gpios[i].name ? hw.gpios[i].name : ""}});
    j["gpios"] = gpios;
    // These are the problems of the record as a whole. The show command reads them after printing
    // and ends in a Failure if there are any.
    j["problems"] = checks::record_problems(hw);
    return j;
}

// A query's answer in JSON: predicates as booleans, counts and codes as
// numbers, "no machine type" as null.
json answer_json(std::string_view query, int32_t answer)
{
    // The prefix alone decides: a name starting with "ap_get_" keeps its number, and any other
    // name is a predicate, for which an answer of 2 becomes true just as 1 does. A new query must
    // follow this naming to be shown correctly.
    if (query.rfind("ap_get_", 0) == 0)
        return answer == AP_MACHINE_TYPE_NONE ? json() : json(answer);
    return answer != 0;
}

json capabilities_json(int32_t type, const ap_hw_info *hw, bool running)
{
    json caps;
    for (const auto &q : type_queries)
        caps[q.name] = answer_json(q.name, q.fn(type));
    // The name queries are given the type table's spelling, so letter case on the command line has
    // no effect on their answers.
    const char *name = getApString(type);
    for (const auto &[qname, fn] : name_queries)
        caps[qname] = answer_json(qname, fn(name));
    caps["ap_is_outdoor_ap"] = answer_json("ap_is_outdoor_ap", ap_is_outdoor_ap(type, 0));
    // hw is null for a model without a record and is passed on as it is. The second call differs
    // only in its last argument and needs a key of its own, or it would overwrite the first
    // answer.
    caps["ap_is_lacp_radio"] = answer_json("ap_is_lacp_radio", ap_is_lacp_radio(hw, 0));
    caps["ap_is_lacp_radio(inverted)"] = answer_json("ap_is_lacp_radio", ap_is_lacp_radio(hw, 1));
    if (running)
        for (const auto &[qname, fn] : running_queries)
            caps[qname] = answer_json(qname, fn());
    // One selector is varied at a time while the other two stay 0, so "rsdb=0", "dual5g=0" and
    // "tri=0" all come from the same call. print_show looks these keys up by their exact spelling.
    json opmode;
    for (int32_t s = 0; s <= 2; ++s)
        opmode["rsdb=" + std::to_string(s)] = getApHwOpmode(type, s, 0, 0);
    for (int32_t s = 0; s <= 1; ++s)
        opmode["dual5g=" + std::to_string(s)] = getApHwOpmode(type, 0, s, 0);
    for (int32_t s = 0; s <= 1; ++s)
        opmode["tri=" + std::to_string(s)] = getApHwOpmode(type, 0, 0, s);
    caps["getApHwOpmode"] = opmode;
    return caps;
}

// A model's description; `running_variant` is the running AP's flash
// variant when the model is the running AP's, -1 otherwise.
json describe(int32_t type, bool running, int32_t running_variant)
{
    // A type may have no hardware record. The document then holds null under "hardware", while the
    // capabilities are still asked for, since the queries take the type.
    const ap_hw_info *hw = getApHwInfoPtr(type);
    const char *name = getApString(type);
    json j = {{"model", name},
              {"type", type},
              {"reg_index", getRegApIndexFromType(type)},
              {"running", running},
              {"flash_variant", running ? json(running_variant) : json()},
              {"user_visible_model", oem_ap_user_visible_model(name)},
              {"oid", oem_get_ap_oid(name)}};
    j["hardware"] = hw ? hardware_json(*hw, running ? running_variant : -1) : json();
    j["capabilities"] = capabilities_json(type, hw, running);
    return j;
}

// "[....####........]": where a partition lies in the device.
std::string map_bar(uint64_t offset, uint64_t size, uint64_t flash)
{
    std::string bar(map_width, '.');
    // Without a flash size there is no scale to draw to, and the divisions below would divide by
    // zero, so the bar stays empty.
    if (flash == 0)
        return "[" + bar + "]";
    // Both bounds are below map_width, so they fit any size_t.
    auto from = static_cast<size_t>(std::min<uint64_t>(offset * map_width / flash, map_width - 1));
    // The length is rounded up and then cut to the cells left after the start. In a flash of 64
    // units, a partition at 16 of size 8 starts at 16 * 40 / 64 = 10 and takes (8 * 40 + 63) / 64
    // = 5 cells, so cells 10 to 14 are marked. Because of the rounding, neighbouring partitions
    // can share a cell.
    auto len = static_cast<size_t>(
        std::min<uint64_t>((size * map_width + flash - 1) / flash, map_width - from));
    // At least one cell is marked, so a partition of size 0 still shows. The start is at most
    // map_width - 1, which leaves room for that cell and keeps the bar's length unchanged.
    bar.replace(from, std::max<size_t>(len, 1), std::max<size_t>(len, 1), '#');
    return "[" + bar + "]";
}

std::string channels_text(const json &r)
{
    // The record's own ranges apply only to a radio with a non-zero sub-band. With sub-band 0 the
    // text follows from the band alone, and whatever chan_ranges holds is not shown.
    int32_t subband = r["subband"];
    if (subband != 0)
        return ranges_text(r["chan_ranges"]);
    int32_t band = r["band"];
    if (band == AP_BAND_2GHZ)
        return "0-14";
    if (band == AP_BAND_5GHZ)
        return "15 and above";
    return band == AP_BAND_NONE ? "none" : "all";
}

void print_radios(const json &radios)
{
    Table t({"#", "BAND", "SUB-BAND", "CHANNELS", "SCANS", "HT", "VHT", "MU-MIMO", "EXT ANT"});
    // Numbers are converted to a definite type before std::to_string, here and in the rest of the
    // printing code, because a json value could convert to several of its overloads and the call
    // would be ambiguous.
    for (const auto &r : radios)
        t.row({std::to_string(int32_t(r["index"])), r["band_name"],
               std::to_string(int32_t(r["subband"])), channels_text(r),
               r["scan_ranges"].is_null() ? "none" : ranges_text(r["scan_ranges"]),
               r["ht"] ? "yes" : "no",
               r["vht"] ? "yes, " + std::to_string(int(r["vht_streams"])) + " streams" : "no",
               r["mumimo"] ? "yes" : "no", r["ext_antenna"] ? "yes" : "no"});
    t.print();
}

void print_show(const json &d)
{
    // Everything printed here comes from the document describe built, so text and JSON output rest
    // on the same answers. Indexing a const json does not add a missing key, so each key read
    // below must have been written by describe or the functions it calls.
    heading(std::string(d["model"]) + ": AP type " + std::to_string(int32_t(d["type"])) +
            ", registration index " + std::to_string(int32_t(d["reg_index"])) +
            (d["running"] ? " (the running AP)" : ""));
    Table id;
    id.row({"user-visible model", d["user_visible_model"]});
    id.row({"SNMP object id", d["oid"]});
    const json &hw = d["hardware"];
    // The sections below all index into the hardware object, so a model without one must leave
    // here, after the rows that do not depend on it.
    if (hw.is_null()) {
        id.print();
        line("no hardware definition record: every capability query gives its no-record answer");
        return;
    }
    id.row({"flags", hex32(hw["flags"]) + ", flags2 " + hex32(hw["flags2"])});
    // The temporary strings live until the end of the whole expression, so the pointers from
    // c_str() stay valid while text_or_dash reads them.
    id.row({"regulatory id", text_or_dash(std::string(hw["regulatory_id"]).c_str()) + ", model " +
                                 text_or_dash(std::string(hw["regulatory_model"]).c_str())});
    // Only the raw value 1 counts as yes; the JSON form keeps the number itself.
    id.row({"outdoor", yes_no(int32_t(hw["outdoor"]) == 1)});
    id.row({"max SSIDs", std::to_string(int(hw["max_ssids"]))});
    id.row({"Ethernet ports", std::to_string(int32_t(hw["num_eth_ports"]))});
    id.row({"TPM", std::string(hw["tpm"]) + " (type " + std::to_string(int(hw["tpm_type"])) + ")"});
    id.row({"machine types", "boot " + std::to_string(int(hw["machine_boot_type"])) + ", OS " +
                                 std::to_string(int(hw["machine_os_type"])) + ", KAP OS " +
                                 std::to_string(int(hw["kap_os_type"]))});
    id.print();

    heading("Radios (" + std::to_string(hw["radios"].size()) + ")");
    print_radios(hw["radios"]);

    heading("Operating modes (" + std::to_string(hw["opmodes"].size()) + ")");
    if (hw["opmodes"].empty())
        line("none: the base radio set only");
    for (const auto &m : hw["opmodes"]) {
        std::vector<std::string> pairs;
        // Iterating over a json null makes no passes, so a mode with no restriction table and one
        // with an empty table both end up as "none".
        for (const auto &p : m["pwr_restrictions"])
            pairs.push_back(std::to_string(int32_t(p["key"])) + "=" +
                            (int32_t(p["value"]) == RESTRICT_ANY_VALUE
                                 ? std::string("any")
                                 : std::to_string(int32_t(p["value"]))));
        line("operating mode " + std::to_string(int32_t(m["opmode"])) +
             ", power restrictions: " + (pairs.empty() ? "none" : join(pairs, ", ")));
        print_radios(m["radios"]);
    }
    if (!hw["chan_lists"].empty()) {
        heading("Channel lists (" + std::to_string(hw["chan_lists"].size()) + ")");
        Table t({"BAND", "SUB-BAND", "CHANNELS"});
        for (const auto &l : hw["chan_lists"])
            t.row({band_name(l["band"]), std::to_string(int32_t(l["subband"])),
                   std::to_string(uint32_t(l["num_chans"]))});
        t.print();
    }

    for (const auto &v : hw["flash_variants"]) {
        uint32_t flash = v["flash_size"];
        heading("Flash variant " + std::to_string(int32_t(v["index"])) + " \"" +
                std::string(v["name"]) + "\"" + (v["running"] ? " (the running AP's)" : "") + ": " +
                size_text(flash) + ", minimum image " +
                (v["min_version"].is_null() ? "any" : std::string(v["min_version"])) +
                (v["image_regex"].is_null() ? "" : ", pattern " + std::string(v["image_regex"])));
        if (!v["problems"].empty()) {
            // A broken layout is not drawn: its sizes and bars would mislead.
            line("broken layout, not drawn (apdesc check " + std::string(d["model"]) + "):");
            for (const auto &p : v["problems"])
                line("  " + std::string(p));
            continue;
        }
        Table t({"PARTITION", "OFFSET", "SIZE", "CACHE", "DEVICE", "MAP"});
        for (const auto &p : v["partitions"]) {
            // A negative cache type is shown as a dash instead of a number.
            int32_t cache = p["cache_type"];
            t.row({p["name"], hex32(p["offset"]), size_text(p["size"]),
                   cache < 0 ? "-" : std::to_string(cache), p["device"],
                   map_bar(p["offset"], p["size"], flash)});
        }
        t.print();
    }

    // The heading counts the rows below it; the record's own count of
    // Ethernet ports is a row of the table above.
    size_t ethernet = 0;
    // Each comparison adds 0 or 1. Since every listed port is either Ethernet or not, the
    // remainder of the list's size is the count of the others, and the two numbers in the heading
    // add up to the rows.
    for (const auto &p : hw["ports"])
        ethernet += int32_t(p["kind"]) == AP_PORT_KIND_ETHERNET;
    heading("Ports (" + std::to_string(hw["ports"].size()) + ": " + std::to_string(ethernet) +
            " Ethernet, " + std::to_string(hw["ports"].size() - ethernet) + " other)");
    Table ports({"#", "IFNAME", "KIND", "LACP"});
    int index = 0;
    for (const auto &p : hw["ports"])
        ports.row({std::to_string(index++), p["ifname"],
                   int32_t(p["kind"]) == AP_PORT_KIND_ETHERNET
                       ? "Ethernet"
                       : "other (" + std::to_string(int32_t(p["kind"])) + ")",
                   p["lacp"] ? "yes" : "no"});
    ports.print();

    heading("LEDs (" + std::to_string(hw["leds"].size()) + ")");
    Table leds({"NAME", "DRIVEN BY", "DETAIL"});
    for (const auto &l : hw["leds"]) {
        if (l.contains("line"))
            leds.row({l["name"], "GPIO",
                      "line " + std::to_string(int32_t(l["line"])) +
                          (int32_t(l["active_high"]) ? ", active high" : ", active low")});
        else
            leds.row({l["name"], "registers",
                      "modes " + join(l["modes"].get<std::vector<std::string>>(), ", ")});
    }
    leds.print();

    heading("GPIOs (" + std::to_string(hw["gpios"].size()) + ")");
    Table gpios({"LINE", "NAME"});
    for (const auto &g : hw["gpios"])
        gpios.row({std::to_string(int32_t(g["line"])), g["name"]});
    gpios.print();

    heading("Capability queries");
    std::vector<std::pair<std::string, std::string>> items;
    // The JSON form of a value picks its text: an object is the set of getApHwOpmode answers, a
    // boolean becomes 1 or 0, null becomes "none" and what is left is a number.
    for (const auto &[k, v] : d["capabilities"].items()) {
        if (v.is_object()) {
            std::vector<std::string> parts;
            for (const auto &[sel, mode] : v.items())
                parts.push_back(sel + ":" + std::to_string(int32_t(mode)));
            items.emplace_back(k, join(parts, " "));
        } else if (v.is_boolean()) {
            items.emplace_back(k, v ? "1" : "0");
        } else {
            items.emplace_back(k, v.is_null() ? "none" : std::to_string(int32_t(v)));
        }
    }
    Table caps;
    size_t half = 0;
    // First counts the entries that go into the two-column table, then turns that count into its
    // rows, rounded up. With 7 entries there are (7 + 1) / 2 = 4 rows.
    for (const auto &it : items)
        if (it.first != "getApHwOpmode")
            ++half;
    half = (half + 1) / 2;
    std::vector<std::pair<std::string, std::string>> plain, wide;
    for (auto &it : items)
        (it.first == "getApHwOpmode" ? wide : plain).push_back(it);
    // The list runs down the left pair of columns and goes on in the right pair. With 7 entries,
    // row 0 holds entries 0 and 4, and row 3 holds only entry 3, because 3 + 4 is past the end.
    for (size_t i = 0; i < half; ++i) {
        std::vector<std::string> row = {plain[i].first, plain[i].second};
        if (i + half < plain.size()) {
            row.push_back(plain[i + half].first);
            row.push_back(plain[i + half].second);
        }
        caps.row(row);
    }
    caps.print();
    // getApHwOpmode answers by selector; only the record's own family's counts.
    const json &opmode = d["capabilities"]["getApHwOpmode"];
    // Joins one family's answers in selector order, as in "tri selector 0/1: 0/5" for answers 0
    // and 5. n must match the number of selectors capabilities_json tried for the family, or a key
    // would be looked up that does not exist.
    auto sel = [&](const char *family, int n) {
        std::vector<std::string> v;
        v.reserve(static_cast<size_t>(n));
        for (int s = 0; s < n; ++s)
            v.push_back(
                std::to_string(int32_t(opmode[std::string(family) + "=" + std::to_string(s)])));
        return std::string(family) + " selector " + (n == 3 ? "0/1/2" : "0/1") + ": " +
               join(v, "/");
    };
    line("getApHwOpmode  " + sel("rsdb", 3) + ", " + sel("dual5g", 2) + ", " + sel("tri", 2));
}

json models_json(bool hw_only)
{
    json rows = json::array();
    for (int32_t i = 0; i < __n_ap_types; ++i) {
        const ap_type_entry &e = __ap_types[i];
        const ap_hw_info *hw = getApHwInfoPtr(e.type);
        if (hw_only && hw == nullptr)
            continue;
        // The last three fields start as null and stay so for a model without hardware, which
        // keeps "not known" apart from false or an empty list. They are filled in below when there
        // is a record.
        json row = {{"type", e.type},           {"name", e.name ? e.name : ""},
                    {"reg_index", e.reg_index}, {"has_hardware", hw != nullptr},
                    {"radios", nullptr},        {"outdoor", nullptr},
                    {"tlv_inventory", nullptr}};
        if (hw) {
            std::vector<std::string> bands;
            for (int32_t r = 0; r < hw->num_radios && r < AP_MAX_RADIOS; ++r)
                bands.push_back(band_name(hw->radios[r].band));
            row["radios"] = bands;
            row["outdoor"] = ap_is_outdoor_ap(e.type, 0) != 0;
            row["tlv_inventory"] = ap_has_tlv_inventory(e.type) != 0;
        }
        rows.push_back(row);
    }
    return rows;
}

void models(const Context &ctx, bool hw_only)
{
    json rows = models_json(hw_only);
    if (ctx.json)
        return print_json({{"models", rows}});
    Table t({"TYPE", "NAME", "REG", "HARDWARE"});
    // The hardware cell is put together from parts, for example "2.4 GHz + 5 GHz, outdoor, TLV
    // inventory". The three fields that may be null are read only after has_hardware has been
    // tested.
    for (const auto &r : rows) {
        std::string hw = "-";
        if (r["has_hardware"]) {
            hw = join(r["radios"].get<std::vector<std::string>>(), " + ");
            if (r["outdoor"])
                hw += ", outdoor";
            hw += r["tlv_inventory"] ? ", TLV inventory" : ", legacy record";
        }
        t.row({std::to_string(int32_t(r["type"])), r["name"],
               std::to_string(int32_t(r["reg_index"])), hw});
    }
    t.print(0);
}

// The channels in 0..max_listed_channel for which `accepts` holds, as
// ranges; `above` tells whether the highest channel number is accepted too.
json channel_ranges(const std::function<bool(uint32_t)> &accepts, bool &above)
{
    json out = json::array();
    // The inner loop moves ch to the last accepted channel of a run, and the outer loop goes on
    // from there. If 1 to 11 and 14 are accepted, the first run ends with ch at 11 and is stored
    // as [1, 11]; 12 and 13 are skipped, and 14 becomes [14, 14].
    for (uint32_t ch = 0; ch <= max_listed_channel; ++ch) {
        if (!accepts(ch))
            continue;
        uint32_t lo = ch;
        while (ch + 1 <= max_listed_channel && accepts(ch + 1))
            ++ch;
        out.push_back({lo, ch});
    }
    // Both ends must be accepted: only if the last range reaches max_listed_channel can it be said
    // to go on above it. The numbers between the two are not tried.
    above = accepts(highest_channel) && accepts(max_listed_channel);
    return out;
}

void channels(const Context &ctx, const std::string &name)
{
    bool running = false;
    int32_t type = chosen_type(ctx, name, running);
    const ap_hw_info *hw = getApHwInfoPtr(type);
    if (hw == nullptr)
        throw Failure(std::string("model ") + getApString(type) + " has no hardware definition");
    // Mode 0 is queried for every model, so a record that lists no operating modes still gives
    // rows for its radios.
    std::vector<int32_t> opmodes = {0};
    for (int32_t i = 0; hw->opmodes != nullptr && i < hw->num_opmodes; ++i)
        opmodes.push_back(hw->opmodes[i].opmode);

    json radios = json::array();
    for (int32_t opmode : opmodes) {
        // The set may be null for a mode, which then adds no rows. As in hardware_json, the number
        // of radios comes from the record and not from the mode.
        const ap_radio_hw_info *set = getApRadioHwInfoPtr(type, opmode);
        for (int32_t i = 0; set != nullptr && i < hw->num_radios && i < AP_MAX_RADIOS; ++i) {
            const ap_radio_hw_info &r = set[i];
            bool accepts_above = false, scans_above = false;
            // The channels are found by asking the library about each number with this radio's
            // band and sub-band, not by copying the record's ranges. The result thus shows what
            // the query answers, including for radios whose record has no ranges.
            json accepts = channel_ranges(
                [&](uint32_t ch) {
                    return isChannelInBandRange(type, opmode, r.band, r.subband, ch) != 0;
                },
                accepts_above);
            json scans = channel_ranges(
                [&](uint32_t ch) {
                    return isChannelInScanBandRange(type, opmode, r.band, r.subband, ch) != 0;
                },
                scans_above);
            // The return value, not the count, tells whether a list exists, so a list with 0
            // channels stays distinct from no list, which is stored as null.
            const void *list = nullptr;
            uint32_t nlist = 0;
            bool has_list = getApChanList(hw, r.band, r.subband, &list, &nlist) != 0;
            radios.push_back({{"opmode", opmode},
                              {"radio", i},
                              {"band", r.band},
                              {"subband", r.subband},
                              {"accepts", accepts},
                              {"accepts_above", accepts_above},
                              {"scans", scans},
                              {"scans_above", scans_above},
                              {"chan_list", has_list ? json(nlist) : json()}});
        }
    }
    json doc = {{"model", getApString(type)}, {"type", type}, {"radios", radios}};
    if (ctx.json)
        return print_json(doc);
    heading(std::string(getApString(type)) + ": channels each radio accepts and scans");
    Table t({"OPMODE", "RADIO", "BAND", "SUB-BAND", "ACCEPTS", "SCANS", "CHANNEL LIST"});
    for (const auto &r : radios) {
        // A single open range drops its upper bound: [[15, 255]] with the flag set reads "15 and
        // above". With several ranges the words are only appended, so [[36, 64], [100, 255]] reads
        // "36-64, 100-255 and above".
        auto text = [](const json &ranges, bool above) {
            std::string s = ranges_text(ranges);
            if (above && !ranges.empty()) {
                uint32_t lo = ranges.back()[0];
                if (ranges.size() == 1)
                    s = std::to_string(lo);
                s += " and above";
            }
            return s;
        };
        t.row({std::to_string(int32_t(r["opmode"])), std::to_string(int32_t(r["radio"])),
               band_name(r["band"]), std::to_string(int32_t(r["subband"])),
               text(r["accepts"], r["accepts_above"]), text(r["scans"], r["scans_above"]),
               r["chan_list"].is_null() ? "none"
                                        : std::to_string(uint32_t(r["chan_list"])) + " channels"});
    }
    t.print();
    line("(channels 0 to " + std::to_string(max_listed_channel) +
         " tried; \"and above\" when the highest channel number is accepted too)");
}

// The checks of record_checks.hpp over one model's record or the whole
// table: one line per problem, and a failure when there is any.
void check(const std::string &name, bool as_json)
{
    // An empty name means the whole table, not the running AP, so this check needs no AP to run
    // against. The whole table goes through table_problems and a single model through
    // record_problems.
    std::vector<std::string> models, problems;
    if (name.empty()) {
        std::span<const ap_hw_info> table{getApHwInfoArray(),
                                          static_cast<size_t>(getApHwInfoCount())};
        for (const ap_hw_info &rec : table)
            models.push_back(checks::model_of(rec));
        problems = checks::table_problems(table);
    } else {
        int32_t type = model_type(name);
        const ap_hw_info *hw = getApHwInfoPtr(type);
        if (hw == nullptr)
            throw Failure(std::string("model ") + getApString(type) +
                          " has no hardware definition record");
        models.push_back(checks::model_of(*hw));
        problems = checks::record_problems(*hw);
    }
    if (as_json) {
        print_json({{"checked", models}, {"problems", problems}});
    } else {
        for (const std::string &p : problems)
            line(p, 0);
        std::string what = models.size() == 1
                               ? models[0]
                               : std::to_string(models.size()) + " hardware definition records";
        if (problems.empty())
            line(what + ": no problems", 0);
    }
    // Thrown after the output in either form, so the user or a script gets the full list of
    // problems as well as the failure.
    if (!problems.empty())
        throw Failure(std::to_string(problems.size()) +
                      (problems.size() == 1 ? " problem" : " problems") +
                      " in the hardware definitions");
}

} // namespace

void add_catalogue_commands(CLI::App &app, Context &ctx)
{
    // The option variables in this function are static because the parser fills them in and the
    // actions read them after it has returned. The actions also hold ctx by reference, so it must
    // outlive them.
    static bool hw_only = false;
    CLI::App *m = app.add_subcommand("models", "List the AP type table");
    m->add_flag("--hw", hw_only, "Only the models with a hardware definition");
    ctx.on(m, [&ctx] { models(ctx, hw_only); });

    static std::string show_model;
    CLI::App *s = app.add_subcommand(
        "show", "A model's hardware and capability queries (default: the running AP)");
    complete_with(s->add_option("MODEL", show_model, "AP model name (letter case ignored)"),
                  Candidates::ap_types);
    ctx.on(s, [&ctx] {
        // Calls require_ap itself instead of chosen_type, because it needs the flash variant as
        // well as the type. For a named model ap keeps its default variant of -1.
        bool running = show_model.empty();
        RunningAp ap;
        if (running)
            ap = require_ap(ctx);
        int32_t type = running ? ap.type : model_type(show_model);
        json d = describe(type, running, ap.variant);
        ctx.json ? print_json(d) : print_show(d);
        // The description is printed before this test, so a model with a broken record can still
        // be looked at, and the command fails all the same. A model without any record has nothing
        // to be broken and succeeds.
        const json &hw = d["hardware"];
        if (!hw.is_null() && !hw["problems"].empty())
            throw Failure("model " + std::string(d["model"]) +
                          " has a broken hardware definition (apdesc check " +
                          std::string(d["model"]) + " lists its problems)");
    });

    static std::string check_model;
    CLI::App *k =
        app.add_subcommand("check", "Check the hardware definition records (default: all of them)");
    complete_with(k->add_option("MODEL", check_model, "AP model name (letter case ignored)"),
                  Candidates::hw_models);
    ctx.on(k, [&ctx] { check(check_model, ctx.json); });

    static std::string chan_model;
    CLI::App *c = app.add_subcommand("channels", "Which channels each radio accepts and scans");
    complete_with(c->add_option("MODEL", chan_model, "AP model name (default: the running AP)"),
                  Candidates::ap_types);
    // An empty chan_model makes chosen_type fall back on the running AP, so without an argument
    // this command fails where no usable AP is found.
    ctx.on(c, [&ctx] { channels(ctx, chan_model); });
}

} // namespace apdesc::tool
