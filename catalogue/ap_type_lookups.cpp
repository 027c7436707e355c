// Lookups between the three identities of an AP model: its AP type, its
// model name and its registration index.
#include "apdesc.h"
#include "catalogue/catalogue.hpp"
#include "internal/scan.hpp"
#include "internal/text.hpp"
#include "apdesc_ap_type_counts.h"

namespace {

// Names compare as strcasecmp does in the POSIX locale: ASCII case ignored.
// A row without a name matches nothing.
const ap_type_entry *find_by_name(const char *name)
{
    const apdesc::text_key key(name, apdesc::text_key::letter_case::ignored);
    return key.find_first(__ap_types, __n_ap_types,
                          [](const ap_type_entry &row) { return row.name; });
}

const ap_type_entry *find_by_reg_index(int32_t reg_index)
{
    return apdesc::find_first_cheap(
        __ap_types, __n_ap_types,
        [reg_index](const ap_type_entry &row) { return row.reg_index == reg_index; });
}

} // namespace

const ap_type_entry *apdesc::find_ap_type(int32_t type)
{
    return find_first_cheap(__ap_types, __n_ap_types,
                            [type](const ap_type_entry &row) { return row.type == type; });
}

extern "C" {

APDESC_API int32_t getApTypeFromString(const char *name)
{
    const ap_type_entry *row = name ? find_by_name(name) : nullptr;
    return row ? row->type : AP_TYPE_UNKNOWN;
}

APDESC_API int32_t getRegApIndexFromString(const char *name)
{
    const ap_type_entry *row = name ? find_by_name(name) : nullptr;
    return row ? row->reg_index : -1;
}

// Indexes the table directly: row i holds type i, up to the last type 146.
APDESC_API int32_t getRegApIndexFromType(int32_t type)
{
    if (type < 0 || type > AP_TYPE_LAST)
        return -1;
    return __ap_types[type].reg_index;
}

APDESC_API const char *getRegApString(int32_t reg_index)
{
    const ap_type_entry *row = find_by_reg_index(reg_index);
    return row ? row->name : apdesc::ap_unknown_name;
}

APDESC_API const char *getApString(int32_t type)
{
    const ap_type_entry *row = apdesc::find_ap_type(type);
    return row ? row->name : apdesc::ap_unknown_name;
}

APDESC_API int32_t getAptypeFromRegApIndex(int32_t reg_index)
{
    const ap_type_entry *row = find_by_reg_index(reg_index);
    return row ? row->type : AP_TYPE_UNKNOWN;
}

} // extern "C"
