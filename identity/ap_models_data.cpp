// Data: the AP model catalogue, its records in ascending order of their
// object names.
#include <algorithm>
#include <array>
#include <string_view>

#include "apdesc.h"

#define APDESC_AP_MODEL(id, BRAND, INTERNAL, NAME, VISIBLE, OID)                                   \
    const ap_model __ap_##id = {.brand_name = (BRAND),                                             \
                                .internal_model = (INTERNAL),                                      \
                                .model_name = (NAME),                                              \
                                .user_visible_model = (VISIBLE),                                   \
                                .oid = ENTERPRISE_ARC OID};
#include "apdesc_ap_models.def"
#undef APDESC_AP_MODEL

const ap_model *__ap_models[] = {
#define APDESC_AP_MODEL(id, ...) &__ap_##id,
#include "apdesc_ap_models.def"
#undef APDESC_AP_MODEL
};

int32_t __n_am_types = sizeof(__ap_models) / sizeof(__ap_models[0]);

namespace {
// The list file must keep its rows in object-name order.
constexpr std::array object_names = {
#define APDESC_AP_MODEL(id, ...) std::string_view{#id},
#include "apdesc_ap_models.def"
#undef APDESC_AP_MODEL
};
static_assert(std::is_sorted(object_names.begin(), object_names.end()),
              "apdesc_ap_models.def: rows out of object-name order");
} // namespace
