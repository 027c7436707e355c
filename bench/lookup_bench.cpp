// Lookups that scan the writable tables on every call, each against the plain
// loop a reader of the table would write: strcasecmp or strcmp over every row
// for names, an equality scan for numbers. Each iteration asks for the same
// mix of keys: rows near the start, the middle and the end, a key in other
// letter case where case is ignored, and a miss.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "apdesc.h"
#include "bench/bench_support.hpp"
#include "apdesc_ap_type_counts.h"

namespace apdesc::bench {

namespace {

// ---- Reference loops ---------------------------------------------------------

int32_t ref_type_from_string(const char *name)
{
    // The first match wins, so of two rows whose names differ only in case the lower index
    // answers.
    for (int32_t i = 0; i < __n_ap_types; ++i)
        if (strcasecmp(__ap_types[i].name, name) == 0)
            return __ap_types[i].type;
    return AP_TYPE_UNKNOWN;
}

const char *ref_ap_string(int32_t type)
{
    for (int32_t i = 0; i < __n_ap_types; ++i)
        if (__ap_types[i].type == type)
            return __ap_types[i].name;
    // An unknown type gets row 0's name, never null, so the table needs at least one row.
    return __ap_types[0].name;
}

const ap_hw_info *ref_hw_info(int32_t type)
{
    // The type must be listed in __ap_types before the hardware table is searched. A hardware
    // record whose type has no row there still gives null, and a miss in the first scan never
    // reaches the second.
    bool known = false;
    for (int32_t i = 0; i < __n_ap_types && !known; ++i)
        known = __ap_types[i].type == type;
    if (!known)
        return nullptr;
    for (int32_t i = 0; i < AP_HW_INFO_COUNT; ++i)
        if (__ap_hw_def[i].ap_type == type)
            return &__ap_hw_def[i];
    return nullptr;
}

int32_t ref_wpa3(int32_t type)
{
    const ap_hw_info *rec = ref_hw_info(type);
    return rec && (rec->flags & AP_FLAG_WPA3) ? 1 : 0;
}

int32_t ref_ht(int32_t type)
{
    const ap_hw_info *rec = ref_hw_info(type);
    if (!rec)
        return 0;
    // The count is capped at AP_MAX_RADIOS so that a larger num_radios can't read past the radios
    // compared here. The same n bounds the radios of each operating mode below.
    int32_t n = rec->num_radios < AP_MAX_RADIOS ? rec->num_radios : AP_MAX_RADIOS;
    for (int32_t r = 0; r < n; ++r)
        if (rec->radios[r].ht_caps & AP_HT_CAP_HT)
            return 1;
    // Modes are searched only when no radio of the record itself has the bit. The pointer is
    // tested before each pass, so a record with null opmodes skips the loop whatever its
    // num_opmodes says.
    for (int32_t m = 0; rec->opmodes && m < rec->num_opmodes; ++m)
        for (int32_t r = 0; r < n; ++r)
            if (rec->opmodes[m].radios[r].ht_caps & AP_HT_CAP_HT)
                return 1;
    return 0;
}

int32_t ref_country_index(const char *code)
{
    // This name is answered before the table is read, in any letter case, so it costs no scan.
    if (strcasecmp(code, "UNRST") == 0)
        return UNRESTRICTED_INDEX;
    for (int32_t i = 0; i < wifi_num_cc_mappings; ++i)
        if (strcasecmp(country_code_mapping[i].code, code) == 0)
            return i;
    return -1;
}

const char *ref_ap_user_visible(const char *name)
{
    for (int32_t i = 0; i < __n_am_types; ++i)
        if (std::strcmp(__ap_models[i]->internal_model, name) == 0)
            return __ap_models[i]->user_visible_model;
    // A miss hands back the caller's own pointer, so the result lives only as long as the argument
    // does.
    return name;
}

const switch_model *ref_switch_by_display(const char *display)
{
    for (int32_t i = 0; i < __n_sm_types; ++i)
        if (std::strcmp(__switch_models[i]->display_name, display) == 0)
            return __switch_models[i];
    return nullptr;
}

const char *ref_fold(const char *name)
{
    // When the tag matches but the table has no row with the generic display name, control falls
    // through to the tests below instead of returning.
    if (std::strstr(name, VA_CONTROLLER_TAG))
        if (const switch_model *generic = ref_switch_by_display(VA_CONTROLLER_MODEL))
            return generic->display_name;
    // This test has to come before the one for CONDUCTOR_TAG: a name that holds both an exempting
    // tag and that one is returned unchanged.
    if (std::strstr(name, HW_CONDUCTOR_TAG) || std::strstr(name, FOLD_EXEMPT_TAG))
        return name;
    if (std::strstr(name, CONDUCTOR_TAG)) {
        const switch_model *generic = ref_switch_by_display(VA_CONDUCTOR_MODEL);
        return generic ? generic->display_name : name;
    }
    return name;
}

// Without the regulatory suffix: the lookup, the fold and the tier family.
const char *ref_switch_user_visible(const char *internal, int32_t flags)
{
    const switch_model *row = nullptr;
    for (int32_t i = 0; i < __n_sm_types && !row; ++i)
        if (std::strcmp(__switch_models[i]->internal_model, internal) == 0)
            row = __switch_models[i];
    if (!row)
        return "Unknown";
    // The fold runs on whichever name the flag picks, but a folded result is the generic row's
    // display name even when the short name was asked for.
    const char *name = ref_fold((flags & MODEL_FLAG_SHORT) ? row->short_name : row->display_name);
    // The family is looked for after the fold, and a match returns the family constant alone,
    // dropping the rest of the name.
    return std::strstr(name, LICENSE_TIER_FAMILY) ? LICENSE_TIER_FAMILY : name;
}

// ---- Keys ----------------------------------------------------------------------

std::string lower(const char *s)
{
    std::string out(s);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Rows at the start, a third, two thirds and the end of a table of n rows.
std::vector<int32_t> spread(int32_t n)
{
    // For n = 20 this gives rows 1, 6, 13 and 19; for n = 1 it gives row 0 four times. n must be
    // at least 1, since 0 would put -1 in the list.
    return {n > 1 ? 1 : 0, n / 3, 2 * n / 3, n - 1};
}

// Makes a benchmark body that calls fn on every key in each iteration, so the time of one
// iteration is that of the whole mix. The lambda keeps a reference to `keys` and a copy of `fn`:
// the vector must outlive the benchmark run.
template <typename Key, typename Fn> auto run_over(const std::vector<Key> &keys, Fn fn)
{
    return [&keys, fn](benchmark::State &st) {
        for (auto _ : st)
            for (const Key &k : keys)
                benchmark::DoNotOptimize(fn(k));
        st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * keys.size()));
    };
}

} // namespace

// Builds the key lists, then registers each library function and its reference loop over the same
// list. The lists are static because the benchmarks run after this function has returned and still
// refer to them. Call it once: a second call would append to the same lists and could move strings
// that ap_names and codes already point into.
void register_lookups()
{
    // Keys are taken from the tables as they stand, so they hit real rows.
    static std::vector<std::string> ap_name_text;
    for (int32_t i : spread(__n_ap_types))
        ap_name_text.push_back(__ap_types[i].name);
    ap_name_text.push_back(lower(__ap_types[__n_ap_types / 2].name));
    ap_name_text.push_back("VN-999X");
    static std::vector<const char *> ap_names;
    // Pointers are taken only once ap_name_text is complete. Another push_back could reallocate
    // it, and short strings keep their characters inside the object, so the earlier pointers would
    // dangle.
    ap_names.reserve(ap_name_text.size());
    for (const auto &s : ap_name_text)
        ap_names.push_back(s.c_str());

    static std::vector<int32_t> ap_types_keys = spread(__n_ap_types);
    ap_types_keys.push_back(AP_TYPE_COUNT);

    static std::vector<int32_t> hw_types;
    // The first, middle and last records, so that the hits cover short and long scans of the
    // hardware table.
    for (int32_t i : {0, AP_HW_INFO_COUNT / 2, AP_HW_INFO_COUNT - 1})
        hw_types.push_back(__ap_hw_def[i].ap_type);
    hw_types.push_back(1);                  // a type without a record
    hw_types.push_back(AP_TYPE_COUNT + 10); // not in the type table

    static std::vector<std::string> code_text;
    for (int32_t i : spread(wifi_num_cc_mappings))
        code_text.push_back(country_code_mapping[i].code);
    code_text.push_back(lower(country_code_mapping[wifi_num_cc_mappings / 2].code));
    // This key takes the early return of the reference loop, before its table scan.
    code_text.push_back("unrst");
    code_text.push_back("QQ");
    static std::vector<const char *> codes;
    codes.reserve(code_text.size());
    for (const auto &s : code_text)
        codes.push_back(s.c_str());

    // These pointers go straight to the tables' own strings, so no vector of std::string has to
    // hold the text.
    static std::vector<const char *> ap_internal;
    for (int32_t i : spread(__n_am_types))
        ap_internal.push_back(__ap_models[i]->internal_model);
    ap_internal.push_back("VN-999X");

    static std::vector<const char *> switch_internal;
    for (int32_t i : spread(__n_sm_types))
        switch_internal.push_back(__switch_models[i]->internal_model);
    switch_internal.push_back("no-such-controller");

    // The reference loop doesn't build a regulatory suffix, so the library is asked to leave it
    // out too; otherwise the two sides would do different work.
    auto no_suffix = [](const char *m) {
        return oem_get_user_visible_switch_model(m, MODEL_FLAG_NO_SUFFIX);
    };
    auto ref_no_suffix = [](const char *m) {
        return ref_switch_user_visible(m, MODEL_FLAG_NO_SUFFIX);
    };

    add_pair("getApTypeFromString", run_over(ap_names, getApTypeFromString),
             run_over(ap_names, ref_type_from_string));
    // The hardest miss: most names share its first three bytes.
    static const std::vector<const char *> ap_miss = {"VN-999X"};
    add_pair("getApTypeFromString/miss VN-999X", run_over(ap_miss, getApTypeFromString),
             run_over(ap_miss, ref_type_from_string));
    add_pair("getApString", run_over(ap_types_keys, getApString),
             run_over(ap_types_keys, ref_ap_string));
    add_pair("getApHwInfoPtr", run_over(hw_types, getApHwInfoPtr), run_over(hw_types, ref_hw_info));
    add_pair("ap_is_wpa3_capable", run_over(hw_types, ap_is_wpa3_capable),
             run_over(hw_types, ref_wpa3));
    add_pair("ap_is_ht_capable", run_over(hw_types, ap_is_ht_capable), run_over(hw_types, ref_ht));
    add_pair("countryIndex", run_over(codes, countryIndex), run_over(codes, ref_country_index));
    add_pair("oem_ap_user_visible_model", run_over(ap_internal, oem_ap_user_visible_model),
             run_over(ap_internal, ref_ap_user_visible));
    add_pair("oem_get_user_visible_switch_model", run_over(switch_internal, no_suffix),
             run_over(switch_internal, ref_no_suffix));
}

} // namespace apdesc::bench
