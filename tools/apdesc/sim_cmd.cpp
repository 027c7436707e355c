// apdesc sim: lays out a simulated AP with its factory data.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ap.hpp"
#include "apdesc_sim.hpp"
#include "catalogue/record_checks.hpp"
#include "factory.hpp"
#include "image.hpp"
#include "internal/legacy_record.hpp"
#include "internal/partition_names.hpp"
#include "output.hpp"
#include "transaction.hpp"

namespace apdesc::tool {
namespace {

// Bytes of a country code record besides the code: "CCODE-", "-" and the
// 40 hexadecimal digits of the digest.
constexpr size_t ccode_record_overhead = 6 + 1 + 40;

struct Factory : FactoryValues {
    std::string dir;
    std::string model;
    int32_t variant = 0;
    std::string country, regdomain;
    bool force = false;
};

bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A country code needs the inventory or, on a model with the legacy
// record, a "cc" partition that holds its record; refused before anything
// is written otherwise.
void check_country_place(const Factory &f, const char *model, bool tlv,
                         const ap_flash_variant &layout)
{
    if (f.country.empty() || tlv)
        return;
    const ap_flash_partition *cc = find_partition(layout, partition::cc);
    if (cc == nullptr)
        throw UsageError(std::string("--country: model ") + model +
                         " keeps its country code in a \"cc\" partition, which flash variant " +
                         std::to_string(f.variant) + " lacks");
    // "CCODE-", the code, "-" and 40 digest digits, shorter than the partition.
    if (cc->size <= ccode_record_overhead + f.country.size())
        throw UsageError("--country: the \"cc\" partition of model " + std::string(model) +
                         " is too small for the record");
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
        names.reserve(static_cast<size_t>(getApHwInfoCount()));
        for (int32_t i = 0; i < getApHwInfoCount(); ++i)
            names.push_back(getApString(getApHwInfoArray()[i].ap_type));
        throw Failure(
            std::string("model ") + model +
            " has no hardware definition; a simulated AP can be one of: " + join(names, ", "));
    }
    if (f.variant < 0 || f.variant >= hw->num_flash_variants || f.variant >= AP_MAX_FLASH_VARIANTS)
        throw UsageError("--variant " + std::to_string(f.variant) + ": model " + model + " has " +
                         std::to_string(hw->num_flash_variants) + " flash variant(s)");
    // A simulated AP is laid out only over a sound flash layout.
    std::vector<std::string> broken = checks::flash_variant_problems(hw->flash_variants[f.variant]);
    if (!broken.empty())
        throw Failure(std::string("model ") + model + " flash variant " +
                      std::to_string(f.variant) + " has a broken layout: " + broken.front() +
                      " (apdesc check " + model + " lists every problem)");
    const bool tlv = ap_has_tlv_inventory(type) != 0;
    const ap_flash_variant &layout = hw->flash_variants[f.variant];
    check_factory_values_fit(f, model, tlv, true);
    check_country_place(f, model, tlv, layout);
    complete_factory_values(f, type, *hw);
    // Every value is checked before anything is written.
    check_factory_values(f, tlv, true, f.force);
    if (!f.country.empty())
        f.country = country_code_argument(f.country, false);
    CountryCodeRecord regrec{};
    if (!f.regdomain.empty())
        regrec = regulatory_record(f.regdomain);

    const ap_flash_partition *mfg = find_partition(layout, partition::mfg);
    if (mfg == nullptr || layout.flash_size == 0)
        throw Failure(std::string("flash variant ") + std::to_string(f.variant) + " of " + model +
                      " has no \"mfg\" partition");
    if (!f.force && (exists(ctx.root + "/proc/vorna_info") || exists(ctx.root + "/dev/mtd0")))
        throw Failure(ctx.root + " already holds a simulated AP (--force lays it out anew)");

    std::string why;
    if (!sim::create_root(ctx.root, model, f.variant, layout.flash_size, &why))
        throw Failure("cannot lay out a simulated AP under " + ctx.root + ": " + why);
    std::vector<uint8_t> part = factory_partition(f, tlv, mfg->size);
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
    complete_with(c->add_option("DIR", f->dir, "Directory of the simulated AP (default: --root)"),
                  Candidates::directories);
    complete_with(c->add_option("--model", f->model, "AP model, one with a hardware definition")
                      ->required()
                      ->check(non_empty),
                  Candidates::hw_models);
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
    complete_with(
        c->add_option("--country", f->country, "Bind this country code to the serial number")
            ->check(non_empty),
        Candidates::countries);
    complete_with(
        c->add_option("--regdomain", f->regdomain,
                      "Regulatory record the platform keeps: a country code, unrestricted or empty")
            ->check(non_empty),
        Candidates::countries, {"unrestricted", "empty"});
    c->add_flag("--force", f->force,
                "Lay out anew over an existing simulated AP; take an all-zero, broadcast or "
                "multicast MAC");
    ctx.on(c, [&ctx, f] { create(ctx, *f); });
}

} // namespace apdesc::tool
