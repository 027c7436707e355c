// AP model lookups: identifiers and the two model names, by exact match.

#include "apdesc.h"
#include "internal/scan.hpp"
#include "internal/text.hpp"

namespace {

// The first record whose field `key` equals `name` (case-sensitive), or
// nullptr; a null name matches nothing.
const ap_model *find_ap_model(const char *ap_model::*key, const char *name)
{
    if (!name)
        return nullptr;
    const apdesc::text_key text(name, apdesc::text_key::letter_case::exact);
    const ap_model *const *row =
        text.find_first(__ap_models, __n_am_types, [key](const ap_model *r) { return r->*key; });
    return row ? *row : nullptr;
}

} // namespace

extern "C" {

APDESC_API const char *oem_get_oid(const char *name)
{
    const ap_model *row = find_ap_model(&ap_model::internal_model, name);
    return row ? row->oid : GENERIC_CONTROLLER_OID;
}

APDESC_API const char *oem_get_ap_oid(const char *name)
{
    const ap_model *row = find_ap_model(&ap_model::internal_model, name);
    return row ? row->oid : GENERIC_AP_OID;
}

APDESC_API const char *oem_ap_user_visible_model(const char *name)
{
    const ap_model *row = find_ap_model(&ap_model::internal_model, name);
    return row ? row->user_visible_model : name;
}

APDESC_API const char *oem_get_ap_internal_model(const char *name)
{
    const ap_model *row = find_ap_model(&ap_model::user_visible_model, name);
    return row ? row->internal_model : name;
}

} // extern "C"
