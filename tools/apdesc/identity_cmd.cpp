// apdesc identity, controller, apmodel, build: the maker's identity, the
// model catalogues and build information.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <type_traits>

#include "ap.hpp"
#include "output.hpp"

namespace apdesc::tool {
namespace {

// build() accepts exactly these keys and quotes them in its error, and add_identity_commands
// offers them for completion, so a key added here reaches all three. The help text of the KEY
// option spells the names out separately and has to be edited by hand.
const char *const build_keys[] = {"build_prefix",   "t_build_prefix", "c_build_prefix",
                                  "f_build_prefix", "build_image",    "build_type"};

// Constructing a std::string from a null pointer is undefined, so catalogue fields that may be
// unset pass through here. A null field becomes "", which keeps the JSON value a string.
std::string str(const char *s)
{
    return s ? s : "";
}

std::string oid_text(const uint32_t *oid, int32_t n)
{
    std::vector<std::string> parts;
    // The null test sits in the loop condition, so a null array, like a count of zero or less,
    // leaves the parts empty instead of being read.
    for (int32_t i = 0; oid != nullptr && i < n; ++i)
        parts.push_back(std::to_string(oid[i]));
    return join(parts, ".");
}

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    // Just the letters A to Z are shifted, by hand and whatever the locale; other bytes have to be
    // equal as they stand.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because this form of std::equal takes its length from a alone
    // and would run past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The entry of a catalogue that a model name on the command line means:
// the first entry whose first name equals it, else the first whose second
// name does, and so on; else the one entry with a name equal to it
// ignoring ASCII case. nullptr when none matches; Failure when several
// entries match ignoring case and none exactly.
template <class T, class Names>
const T *find_model(const T *const *entries, int32_t count, const std::string &name,
                    const char *what, Names names)
{
    // names() returns a std::array of an entry's names, and its length is read from the type at
    // compile time. The order inside that array is the order of precedence in the exact search.
    constexpr size_t keys = std::tuple_size_v<std::invoke_result_t<Names, const T &>>;
    // Keys form the outer loop so that a first name anywhere beats a second name in an earlier
    // entry. With entries {"A", "B"} and {"B", "C"}, the name "B" finds the second entry; with the
    // loops swapped it would find the first.
    for (size_t k = 0; k < keys; ++k)
        for (int32_t i = 0; i < count; ++i)
            if (entries[i] != nullptr) {
                // The array is a temporary, but the pointer copied out of it leads to the
                // catalogue's string and stays valid.
                const char *n = names(*entries[i])[k];
                if (n != nullptr && name == n)
                    return entries[i];
            }
    // Reached only when no name matched exactly, so an exact spelling is never reported as
    // ambiguous, even if another entry differs from it in letter case alone.
    const T *found = nullptr;
    std::vector<std::string> candidates;
    for (int32_t i = 0; i < count; ++i) {
        if (entries[i] == nullptr)
            continue;
        for (const char *n : names(*entries[i])) {
            if (n != nullptr && same_ignoring_case(name, n)) {
                // Compared by address: when the same entry is listed twice and matches twice in a
                // row, it counts as one candidate and raises no ambiguity.
                if (found != entries[i])
                    candidates.push_back(n);
                found = entries[i];
                // One match is enough for an entry. Without the break, an entry whose two names
                // both match could still go on to be looked at again for nothing.
                break;
            }
        }
    }
    // Each candidate is kept in the catalogue's own spelling, so the message shows what can be
    // typed exactly to settle the choice.
    if (candidates.size() > 1)
        throw Failure(std::string(what) + " \"" + name +
                      "\" is ambiguous ignoring letter case: " + join(candidates, ", "));
    return found;
}

// Only the internal model name is searched; a display name or short name from the catalogue
// listing is not accepted here.
const switch_model *find_controller(const std::string &name)
{
    return find_model(__switch_models, __n_sm_types, name, "controller model",
                      [](const switch_model &m) { return std::array{m.internal_model}; });
}

// The internal name is listed first, so it wins when one entry's internal name equals another
// entry's user-visible name.
const ap_model *find_ap_model(const std::string &name)
{
    return find_model(__ap_models, __n_am_types, name, "AP model", [](const ap_model &m) {
        return std::array{m.internal_model, m.user_visible_model};
    });
}

// Headings of the groups of the identity document.
const std::pair<const char *, const char *> group_titles[] = {
    {"maker", "Maker"},       {"os", "Operating system"},
    {"platform", "Platform"}, {"platform_ids", "Platform ids"},
    {"build", "Build"},       {"running_ap", "Running AP"},
};

// Prints each group of the identity document as a heading and a two-column table. A group is
// either an object or an array of objects; other shapes are not expected by the loops below.
void print_groups(const json &doc)
{
    for (const auto &[group, values] : doc.items()) {
        // The group's own key serves as the heading until a title is found, so a group added to
        // identity() without a title still prints.
        std::string title = group;
        for (const auto &[key, text] : group_titles)
            if (group == key)
                title = text;
        heading(title);
        Table t;
        auto add = [&](const std::string &k, const json &v) {
            // Strings lose their JSON quotes and null becomes "-"; the rest is dumped as JSON, so
            // a boolean prints as true or false.
            t.row({k, v.is_string() ? v.get<std::string>() : v.is_null() ? "-" : v.dump()});
        };
        // The rows of an array share one table, and their keys repeat for each row. This is the
        // path that platform_ids takes.
        if (values.is_array()) {
            for (const auto &row : values)
                for (const auto &[k, v] : row.items())
                    add(k, v);
        } else {
            for (const auto &[k, v] : values.items())
                add(k, v);
        }
        t.print();
    }
}

// Collects everything into one JSON document first, and only then chooses the output form, so both
// forms show the same values.
void identity(const Context &ctx)
{
    json doc;
    doc["maker"] = {{"oem_get_name", oem_get_name()},
                    {"oem_get_shortname", oem_get_shortname()},
                    {"oem_get_legal", oem_get_legal()},
                    {"oem_get_website", oem_get_website()},
                    {"oem_get_supportsite", oem_get_supportsite()},
                    {"oem_get_support_email", oem_get_support_email()},
                    {"oem_get_licensesite", oem_get_licensesite()},
                    {"oem_get_domainname", oem_get_domainname()},
                    {"oem_get_conductor_switch", oem_get_conductor_switch()},
                    {"oem_get_trademark", oem_get_trademark()},
                    {"oem_check_oui_on_assoc", oem_check_oui_on_assoc() != 0},
                    {"prefix", str(__oemdefs.prefix)},
                    {"setup_network", str(__oemdefs.setup_network)},
                    {"banner", str(__oemdefs.banner)}};
    doc["os"] = {{"oem_get_osname", oem_get_osname()},
                 {"oem_get_oslongname", oem_get_oslongname()},
                 {"emsname", str(__emsdefs.emsname)},
                 {"emslongname", str(__emsdefs.emslongname)}};
    doc["platform"] = {{"kind", str(__platform.kind)},
                       {"platform_get_flashdir", platform_get_flashdir()},
                       {"platform_get_vardir", platform_get_vardir()},
                       {"platform_get_confdir", platform_get_confdir()}};
    // Started as an explicit array so that with no platform ids the document holds [] and not
    // null, which print_groups would handle as an object.
    json ids = json::array();
    for (int32_t i = 0; i < n_platform_ids; ++i)
        ids.push_back({{"name", str(platform_ids[i].name)},
                       {"short_name", str(platform_ids[i].short_name)},
                       {"oid", oid_text(platform_ids[i].oid, platform_ids[i].oid_len)}});
    doc["platform_ids"] = ids;
    doc["build"] = {{"oem_get_build_number", oem_get_build_number()},
                    {"build_prefix", str(__build_model.build_prefix)},
                    {"t_build_prefix", str(__build_model.t_build_prefix)},
                    {"c_build_prefix", str(__build_model.c_build_prefix)},
                    {"f_build_prefix", str(__build_model.f_build_prefix)}};
    json running;
    // The rest of the identity does not depend on a running AP, so a Failure raised in here is
    // recorded in the document and does not end the command.
    try {
        RunningAp ap = require_ap(ctx);
        running = {
            {"model", ap.model},
            {"type", ap.type},
            {"oem_get_conductor_switch_by_ap_type", oem_get_conductor_switch_by_ap_type(ap.type)},
            {"sys_get_model", sys_get_model(0)},
            {"why", nullptr}};
    } catch (const Failure &e) {
        // Keeps the same keys as the successful case, so readers of the JSON need not test for
        // missing ones. "why" tells the cases apart: null on success, the message of the Failure
        // otherwise.
        running = {{"model", nullptr},
                   {"type", nullptr},
                   {"oem_get_conductor_switch_by_ap_type", nullptr},
                   {"sys_get_model", nullptr},
                   {"why", e.what()}};
    }
    doc["running_ap"] = running;
    ctx.json ? print_json(doc) : print_groups(doc);
}

// An empty name selects the listing of the whole catalogue, any other name the details of one
// model. The listing returns early, so the lookup below always has a name to search for.
void controller(const Context &ctx, const std::string &name)
{
    if (name.empty()) {
        // JSON rows and table rows are filled in the same loop, and only one of the two is printed
        // afterwards.
        json rows = json::array();
        Table t({"INTERNAL MODEL", "DISPLAY NAME", "SHORT NAME", "IMAGE"});
        for (int32_t i = 0; i < __n_sm_types; ++i) {
            const switch_model *m = __switch_models[i];
            rows.push_back({{"internal_model", str(m->internal_model)},
                            {"display_name", str(m->display_name)},
                            {"short_name", str(m->short_name)},
                            {"oid", str(m->oid)},
                            {"build_image", str(m->build_image)},
                            {"build_type", str(m->build_type)}});
            // The table merges two fields: an image "X" of build type "Y" shows as "X (Y)".
            // Without an image the cell is "-", even if a build type is set; the JSON row keeps
            // both fields apart.
            std::string image = str(m->build_image);
            if (!image.empty())
                image += " (" + str(m->build_type) + ")";
            t.row({str(m->internal_model), str(m->display_name), str(m->short_name),
                   image.empty() ? "-" : image});
        }
        if (ctx.json)
            return print_json({{"controllers", rows}});
        return t.print(0);
    }
    const switch_model *m = find_controller(name);
    if (m == nullptr)
        throw Failure("no controller model " + in_quotes(name) +
                      " in the catalogue (see apdesc controller)");
    // The library is asked with the catalogue's spelling and not the typed one, which may differ
    // in letter case.
    const char *c = m->internal_model;
    // The first fields are the raw catalogue entry; the later ones are what the library's
    // functions derive from it. x86_fold is the one that starts from the display name instead of
    // the internal model.
    json doc = {
        {"internal_model", str(m->internal_model)},
        {"display_name", str(m->display_name)},
        {"short_name", str(m->short_name)},
        {"oid", str(m->oid)},
        {"build_image", str(m->build_image)},
        {"build_type", str(m->build_type)},
        {"user_visible", oem_get_user_visible_switch_model(c, 0)},
        {"user_visible_short", oem_get_user_visible_switch_model(c, MODEL_FLAG_SHORT)},
        {"user_visible_no_suffix", oem_get_user_visible_switch_model(c, MODEL_FLAG_NO_SUFFIX)},
        {"cdevice", oem_get_cdevice_switch_model(c, 0)},
        {"cdevice_short", oem_get_cdevice_switch_model(c, MODEL_FLAG_SHORT)},
        {"license_model", oem_get_user_visible_license_model(c)},
        {"x86_fold", oem_get_x86_switch_model(m->display_name)}};
    if (ctx.json)
        return print_json(doc);
    heading("Controller model " + str(m->internal_model));
    Table t;
    // Every value is read as a string without a type test, so a number, boolean or null added to
    // doc would make get throw here. Empty strings show as "-".
    for (const auto &[k, v] : doc.items())
        t.row({k, v.get<std::string>().empty() ? "-" : v.get<std::string>()});
    t.print();
}

// Works like controller(): no name lists the catalogue, a name shows one entry along with what the
// library answers for it.
void apmodel(const Context &ctx, const std::string &name)
{
    if (name.empty()) {
        json rows = json::array();
        Table t({"INTERNAL MODEL", "USER-VISIBLE", "BRAND NAME", "OID"});
        for (int32_t i = 0; i < __n_am_types; ++i) {
            const ap_model *m = __ap_models[i];
            rows.push_back({{"brand_name", str(m->brand_name)},
                            {"internal_model", str(m->internal_model)},
                            {"model_name", str(m->model_name)},
                            {"user_visible_model", str(m->user_visible_model)},
                            {"oid", str(m->oid)}});
            t.row({str(m->internal_model), str(m->user_visible_model), str(m->brand_name),
                   str(m->oid)});
        }
        if (ctx.json)
            return print_json({{"ap_models", rows}});
        return t.print(0);
    }
    const ap_model *m = find_ap_model(name);
    if (m == nullptr)
        throw Failure("no AP model " + in_quotes(name) +
                      " in the AP model catalogue (see apdesc apmodel)");
    const char *internal = m->internal_model;
    // The numeric type comes from the internal name, and the hardware lookup below depends on it;
    // has_hardware says whether that lookup returned an entry.
    int32_t type = getApTypeFromString(internal);
    // Most library calls start from the internal name, but oem_get_ap_internal_model goes the
    // other way, from the user-visible name. Comparing its answer with internal_model shows
    // whether the two names map back to each other.
    json doc = {{"brand_name", str(m->brand_name)},
                {"internal_model", str(internal)},
                {"model_name", str(m->model_name)},
                {"user_visible_model", str(m->user_visible_model)},
                {"oid", str(m->oid)},
                {"oem_get_ap_oid", oem_get_ap_oid(internal)},
                {"oem_get_oid", oem_get_oid(internal)},
                {"oem_ap_user_visible_model", oem_ap_user_visible_model(internal)},
                {"oem_get_ap_internal_model", oem_get_ap_internal_model(m->user_visible_model)},
                {"type", type},
                {"has_hardware", getApHwInfoPtr(type) != nullptr}};
    if (ctx.json)
        return print_json(doc);
    heading("AP model " + str(internal));
    Table t;
    // Unlike the controller's details, this document holds a number and a boolean, so values that
    // are not strings are dumped as JSON.
    for (const auto &[k, v] : doc.items())
        t.row({k, v.is_string() ? v.get<std::string>() : v.dump()});
    t.print();
}

// Tests the key before the model, so when both are wrong the message is about the key.
void build(const Context &ctx, const std::string &typed, const std::string &key)
{
    bool known = false;
    // Keys are compared exactly, letter case included, unlike the model name.
    for (const char *k : build_keys)
        known = known || key == k;
    if (!known)
        throw Failure(
            "unknown build key " + in_quotes(key) + " (one of " +
            join(std::vector<std::string>(std::begin(build_keys), std::end(build_keys)), ", ") +
            ")");
    // The prefixes are the build's own, whatever the model; the model is
    // still checked, so that a misspelt one is not answered, and the library
    // is asked with the catalogue's own name.
    const switch_model *m = find_controller(typed);
    if (m == nullptr)
        throw Failure("no controller model " + in_quotes(typed) +
                      " in the catalogue (see apdesc controller)");
    const std::string model = str(m->internal_model);
    // An empty answer is turned into a Failure below, so a script reading the output gets an error
    // and not a blank line.
    std::string value = oem_get_build_info(model.c_str(), key.c_str());
    if (value.empty())
        throw Failure("oem_get_build_info has no " + key + " for controller model " +
                      in_quotes(model));
    if (ctx.json)
        return print_json({{"model", model}, {"key", key}, {"value", value}});
    // The bare value and a newline, without label or table, so that it can be used directly in a
    // shell substitution.
    std::printf("%s\n", value.c_str());
}

} // namespace

// Registers the subcommands and ties each to its function. The callbacks run later, during or
// after parsing, and hold ctx by reference, so ctx has to outlive them.
void add_identity_commands(CLI::App &app, Context &ctx)
{
    CLI::App *i = app.add_subcommand("identity", "The maker's identity, OS names and platform");
    ctx.on(i, [&ctx] { identity(ctx); });

    // Static because the option writes into this variable, and the callback reads it, after this
    // function has returned; a local would be gone by then.
    static std::string controller_name;
    CLI::App *c =
        app.add_subcommand("controller", "A controller model's names, or the controller catalogue");
    // Not marked required: when MODEL is left out the variable stays empty, which controller()
    // takes as the request for the catalogue.
    complete_with(c->add_option("MODEL", controller_name,
                                "Internal controller model name (letter case ignored)"),
                  Candidates::controllers);
    ctx.on(c, [&ctx] { controller(ctx, controller_name); });

    static std::string ap_name;
    CLI::App *a = app.add_subcommand(
        "apmodel", "An AP model's identifiers and names, or the AP model catalogue");
    complete_with(a->add_option("NAME", ap_name,
                                "Internal or user-visible AP model name (letter case ignored)"),
                  Candidates::ap_models);
    ctx.on(a, [&ctx] { apmodel(ctx, ap_name); });

    // Static for the same reason as the names above. Both options are required, as build() has no
    // listing form.
    static std::string build_model_name, build_key;
    CLI::App *b = app.add_subcommand("build", "One build information value (value only)");
    complete_with(b->add_option("MODEL", build_model_name,
                                "Internal controller model name (letter case ignored)")
                      ->required(),
                  Candidates::controllers);
    // The keys are a fixed list, so they are passed as words and no catalogue is named as the
    // source of candidates.
    complete_with(b->add_option("KEY", build_key,
                                "build_prefix, {t,c,f}_build_prefix, build_image or build_type")
                      ->required(),
                  Candidates::none,
                  std::vector<std::string>(std::begin(build_keys), std::end(build_keys)));
    ctx.on(b, [&ctx] { build(ctx, build_model_name, build_key); });
}

} // namespace apdesc::tool
