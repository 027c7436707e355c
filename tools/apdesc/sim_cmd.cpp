// apdesc sim: lays out a simulated AP with its factory data.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ap.hpp"
#include "apdesc_sim.hpp"
#include "image.hpp"
#include "internal/legacy_record.hpp"
#include "internal/partition_names.hpp"
#include "output.hpp"
#include "transaction.hpp"

namespace apdesc::tool {
namespace {

namespace legacy = apdesc::legacy;

// Longest serial number the country code binding reads back (32 bytes).
constexpr size_t max_serial = 31;

struct Factory {
    std::string dir;
    std::string model;
    int32_t variant = 0;
    std::string serial, mac, service_tag, assembly, major_rev, minor_rev, eirp, fips;
    std::string country, regdomain;
    bool force = false;
};

bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string numbered(const char *fmt, int32_t type)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, static_cast<int>(type));
    return buf;
}

// Maximum EIRP per radio of the base set, in dBm, as the factory stores it.
std::string default_eirp(const ap_hw_info &hw)
{
    std::vector<std::string> values;
    for (int32_t i = 0; i < hw.num_radios && i < AP_MAX_RADIOS; ++i)
        values.push_back(hw.radios[i].band == AP_BAND_2GHZ   ? "24"
                         : hw.radios[i].band == AP_BAND_5GHZ ? "27"
                                                             : "20");
    return values.empty() ? "20" : join(values, ":");
}

void fill_defaults(Factory &f, int32_t type, const ap_hw_info &hw)
{
    auto set = [](std::string &v, const std::string &def) {
        if (v.empty())
            v = def;
    };
    set(f.serial, numbered("VN%03d0001", type));
    set(f.mac, numbered("02:56:4e:00:%02x:01", type & 0xFF));
    set(f.service_tag, "S" + f.serial);
    set(f.assembly, numbered("2010%03d-01", type));
    set(f.major_rev, "01");
    set(f.minor_rev, "A0");
    set(f.eirp, default_eirp(hw));
    set(f.fips, "no");
}

void check_eirp(const std::string &eirp)
{
    size_t start = 0;
    while (true) {
        size_t end = eirp.find(':', start);
        std::string field = eirp.substr(start, end == std::string::npos ? end : end - start);
        char *stop = nullptr;
        if (field.empty() || (std::strtol(field.c_str(), &stop, 10), *stop != '\0'))
            throw UsageError("--eirp " + in_quotes(eirp) +
                             ": decimal numbers separated by ':' expected");
        if (end == std::string::npos)
            return;
        start = end + 1;
    }
}

void check_text(const char *option, const std::string &v, size_t max)
{
    if (v.size() > max)
        throw UsageError(std::string(option) + " " + in_quotes(v) + ": at most " +
                         std::to_string(max) + " characters");
}

// The factory inventory: base card 0 and CPU card 1 under it.
std::vector<uint8_t> inventory_partition(const Factory &f, uint32_t size)
{
    std::vector<uint8_t> part(size, 0xFF);
    Store store(part);
    auto text = [](const std::string &s) {
        return std::span(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    };
    std::vector<uint8_t> mac = parse_value(INVENT_TLV_WIRED_MAC, f.mac);
    store.set_card(0, INVENT_CARD_BASE, INVENT_NO_PARENT);
    store.add_tlv(0, INVENT_TLV_WIRED_MAC, mac);
    store.add_tlv(0, INVENT_TLV_SERIAL, text(f.serial));
    store.add_tlv(0, INVENT_TLV_SERVICE_TAG, text(f.service_tag));
    store.add_tlv(0, INVENT_TLV_MAX_EIRP, text(f.eirp));
    store.add_tlv(0, INVENT_TLV_FIPS, text(f.fips));
    store.set_card(1, INVENT_CARD_CPU, 0);
    store.add_tlv(1, INVENT_TLV_ASSEMBLY, text(f.assembly));
    store.add_tlv(1, INVENT_TLV_MAJOR_REV, text(f.major_rev));
    store.add_tlv(1, INVENT_TLV_MINOR_REV, text(f.minor_rev));
    return store.save();
}

// The legacy record: revisions, MAC address and serial number at fixed
// offsets, shorter texts padded with NUL bytes.
std::vector<uint8_t> legacy_partition(const Factory &f, uint32_t size)
{
    std::vector<uint8_t> part(size, 0xFF);
    std::fill_n(part.begin(), legacy::record_size, uint8_t{0});
    auto put = [&](size_t at, const std::string &s) {
        std::copy(s.begin(), s.end(), part.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(legacy::major_rev_at, f.major_rev);
    put(legacy::minor_rev_at, f.minor_rev);
    std::vector<uint8_t> mac = parse_value(INVENT_TLV_WIRED_MAC, f.mac);
    std::copy(mac.begin(), mac.end(), part.begin() + legacy::mac_at);
    put(legacy::serial_at, f.serial);
    return part;
}

void create(Context &ctx, Factory f)
{
    if (!f.dir.empty()) {
        ctx.root = f.dir;
        use_root(ctx);
    }
    int32_t type = getApTypeFromString(f.model.c_str());
    if (type == AP_TYPE_UNKNOWN)
        throw Failure("no AP model \"" + f.model + "\" in the type table (see apdesc models)");
    const char *model = getApString(type);
    const ap_hw_info *hw = getApHwInfoPtr(type);
    if (hw == nullptr) {
        std::vector<std::string> names;
        for (int32_t i = 0; i < getApHwInfoCount(); ++i)
            names.push_back(getApString(getApHwInfoArray()[i].ap_type));
        throw Failure(
            std::string("model ") + model +
            " has no hardware definition; a simulated AP can be one of: " + join(names, ", "));
    }
    if (f.variant < 0 || f.variant >= hw->num_flash_variants || f.variant >= AP_MAX_FLASH_VARIANTS)
        throw UsageError("--variant " + std::to_string(f.variant) + ": model " + model + " has " +
                         std::to_string(hw->num_flash_variants) + " flash variant(s)");
    const bool tlv = ap_has_tlv_inventory(type) != 0;
    fill_defaults(f, type, *hw);

    // Every value is checked before anything is written.
    check_identifier("--serial", f.serial, tlv ? max_serial : legacy::serial_size);
    parse_value(INVENT_TLV_WIRED_MAC, f.mac);
    check_eirp(f.eirp);
    check_identifier("--service-tag", f.service_tag, INVENT_MAX_TLV_DATA);
    check_identifier("--assembly", f.assembly, INVENT_MAX_TLV_DATA);
    for (auto [opt, v] : {std::pair{"--fips", &f.fips},
                          {"--major-rev", &f.major_rev},
                          {"--minor-rev", &f.minor_rev}})
        check_text(opt, *v, INVENT_MAX_TLV_DATA);
    if (!tlv) {
        check_text("--major-rev", f.major_rev, legacy::rev_size);
        check_text("--minor-rev", f.minor_rev, legacy::rev_size);
    }
    if (!f.country.empty())
        f.country = country_code_argument(f.country, false);
    CountryCodeRecord regrec{};
    if (!f.regdomain.empty())
        regrec = regulatory_record(f.regdomain);

    const ap_flash_variant &layout = hw->flash_variants[f.variant];
    const ap_flash_partition *mfg = find_partition(layout, partition::mfg);
    if (mfg == nullptr || layout.flash_size == 0)
        throw Failure(std::string("flash variant ") + std::to_string(f.variant) + " of " + model +
                      " has no \"mfg\" partition");
    if (!f.force && (exists(ctx.root + "/proc/vorna_info") || exists(ctx.root + "/dev/mtd0")))
        throw Failure(ctx.root + " already holds a simulated AP (--force lays it out anew)");

    if (!sim::create_root(ctx.root, model, f.variant, layout.flash_size))
        throw Failure("cannot lay out a simulated AP under " + ctx.root +
                      " (a file there cannot be written, or is a symbolic link, which sim create "
                      "never follows)");
    std::vector<uint8_t> part =
        tlv ? inventory_partition(f, mfg->size) : legacy_partition(f, mfg->size);
    if (!sim::put_flash(mfg->offset, part))
        throw Failure("cannot write the \"mfg\" partition of " + ctx.root + "/dev/mtd0");
    if (!f.regdomain.empty())
        keep_regulatory_record(ctx, regrec);
    if (!f.country.empty())
        set_country_code(ctx, f.country);

    if (ctx.json)
        return print_json({{"root", ctx.root},
                           {"model", model},
                           {"type", type},
                           {"variant", f.variant},
                           {"flash_size", layout.flash_size},
                           {"partition", {{"offset", mfg->offset}, {"size", mfg->size}}},
                           {"storage", tlv ? "inventory" : "legacy"},
                           {"values",
                            {{"serial", f.serial},
                             {"wired-mac", f.mac},
                             {"major-rev", f.major_rev},
                             {"minor-rev", f.minor_rev},
                             {"service-tag", tlv ? json(f.service_tag) : json()},
                             {"assembly", tlv ? json(f.assembly) : json()},
                             {"max-eirp", tlv ? json(f.eirp) : json()},
                             {"fips", tlv ? json(f.fips) : json()}}},
                           {"ccode", f.country.empty() ? json() : json(f.country)},
                           {"regdomain", f.regdomain.empty() ? json() : json(f.regdomain)}});
    heading(std::string("Simulated ") + model + " under " + ctx.root);
    Table t;
    t.row({"AP type", std::to_string(type)});
    t.row({"flash", size_text(layout.flash_size) + ", variant " + std::to_string(f.variant) +
                        (layout.name ? std::string(" \"") + layout.name + "\"" : "")});
    t.row({"mfg partition", hex32(mfg->offset) + ", " + size_text(mfg->size) + ", " +
                                (tlv ? "inventory image" : "legacy record")});
    t.row({"serial", f.serial});
    t.row({"wired MAC", f.mac});
    t.row({"hardware revision", f.major_rev + "." + f.minor_rev});
    if (tlv) {
        t.row({"service tag", f.service_tag});
        t.row({"CPU assembly", f.assembly});
        t.row({"max EIRP", f.eirp});
        t.row({"FIPS", f.fips});
    }
    t.row({"country code", f.country.empty() ? "(none)" : f.country});
    t.row({"regulatory domain", f.regdomain.empty() ? "(no record)" : f.regdomain});
    t.print();
    line("Use it with: export APDESC_ROOT=" + ctx.root, 0);
}

} // namespace

void add_sim_commands(CLI::App &app, Context &ctx)
{
    CLI::App *sim = app.add_subcommand("sim", "Lay out and manage simulated APs");
    sim->require_subcommand(1);

    // An option given with an empty value is an error, never its default.
    static const CLI::Validator non_empty(
        [](std::string &v) { return v.empty() ? std::string("empty value") : std::string(); }, "",
        "non-empty");
    auto f = std::make_shared<Factory>();
    CLI::App *c =
        sim->add_subcommand("create", "Lay out a simulated AP with its factory data in \"mfg\"");
    c->add_option("DIR", f->dir, "Directory of the simulated AP (default: --root)");
    c->add_option("--model", f->model, "AP model, one with a hardware definition")
        ->required()
        ->check(non_empty);
    c->add_option("--variant", f->variant, "Flash variant of the model")->capture_default_str();
    c->add_option("--serial", f->serial, "Serial number (default VN<type>0001)")->check(non_empty);
    c->add_option("--mac", f->mac, "Wired MAC address (default 02:56:4e:00:<type>:01)")
        ->check(non_empty);
    c->add_option("--service-tag", f->service_tag, "Service tag (default S<serial>)")
        ->check(non_empty);
    c->add_option("--assembly", f->assembly, "CPU card assembly number")->check(non_empty);
    c->add_option("--major-rev", f->major_rev, "Major hardware revision (default 01)")
        ->check(non_empty);
    c->add_option("--minor-rev", f->minor_rev, "Minor hardware revision (default A0)")
        ->check(non_empty);
    c->add_option("--eirp", f->eirp, "Maximum EIRP values, ':' between radios (24:27)")
        ->check(non_empty);
    c->add_option("--fips", f->fips, "FIPS tag (default no)")->check(non_empty);
    c->add_option("--country", f->country, "Bind this country code to the serial number")
        ->check(non_empty);
    c->add_option("--regdomain", f->regdomain,
                  "Regulatory record the platform keeps: a country code, unrestricted or empty")
        ->check(non_empty);
    c->add_flag("--force", f->force, "Lay out anew over an existing simulated AP");
    ctx.on(c, [&ctx, f] { create(ctx, *f); });
}

} // namespace apdesc::tool
