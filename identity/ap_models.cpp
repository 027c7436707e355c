// AP model lookups: identifiers and the two model names, by exact match.
#include <cstring>

#include "apdesc.h"
#include "internal/scan.hpp"

namespace
{

// The first record whose field `key` equals `name` (case-sensitive), or
// nullptr; a null name matches nothing.
const ap_model *find_ap_model(const char *ap_model::*key, const char *name)
{
    if (!name)
        return nullptr;
    const ap_model *const *row =
        apdesc::find_first(__ap_models, __n_am_types, [key, name](const ap_model *r) {
            return std::strcmp(r->*key, name) == 0;
        });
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
