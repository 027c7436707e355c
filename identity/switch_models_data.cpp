// Data: the controller model catalogue, its records in ascending order of
// their object names, and the platform family table.
#include <algorithm>
#include <array>
#include <string_view>

#include "apdesc.h"

// Expands one row list three times, redefining the row macro before each include: first into a
// constant record per model, then into the pointer table, then into the names whose order is
// checked at compile time. The model and family table at the end is written by hand and does not
// follow the list. OID must be a string literal with a leading dot, because it is pasted directly
// onto ENTERPRISE_ARC, which ends without one.
#define APDESC_SWITCH_MODEL(id, DISPLAY, SHORT, OID, INTERNAL, IMAGE, TYPE)                        \
    const switch_model __switch_##id = {.display_name = (DISPLAY),                                 \
                                        .short_name = (SHORT),                                     \
                                        .oid = ENTERPRISE_ARC OID,                                 \
                                        .internal_model = (INTERNAL),                              \
                                        .build_image = (IMAGE),                                    \
                                        .build_type = (TYPE)};
#include "apdesc_switch_models.def"
#undef APDESC_SWITCH_MODEL

const switch_model *__switch_models[] = {
#define APDESC_SWITCH_MODEL(id, ...) &__switch_##id,
#include "apdesc_switch_models.def"
#undef APDESC_SWITCH_MODEL
};

// Follows the list by itself; the table has no NULL terminator, so loops need this count.
int32_t __n_sm_types = sizeof(__switch_models) / sizeof(__switch_models[0]);

namespace {
// The list file must keep its rows in object-name order.
constexpr std::array object_names = {
#define APDESC_SWITCH_MODEL(id, ...) std::string_view{#id},
#include "apdesc_switch_models.def"
#undef APDESC_SWITCH_MODEL
};
// Names compare character by character, not by number: an id ending in 10 sorts before one ending
// in 9.
static_assert(std::is_sorted(object_names.begin(), object_names.end()),
              "apdesc_switch_models.def: rows out of object-name order");
} // namespace

// Text is stored inside each row, so a name can have at most 14 characters plus its NUL. The
// header repeats the size 16, so change both when adding a row.
const model_family_entry model[16] = {
    // 600 series
    {.family = "tern", .name = "Vorna620"},
    {.family = "tern", .name = "Vorna650"},
    {.family = "tern", .name = "Vorna651"},
    // 3000 series
    {.family = "gannet", .name = "Vorna3200"},
    {.family = "gannet", .name = "Vorna3400"},
    {.family = "gannet", .name = "Vorna3600"},
    // 7000 series
    {.family = "skua", .name = "Vorna7005"},
    {.family = "skua", .name = "Vorna7008"},
    {.family = "skua", .name = "Vorna7010"},
    {.family = "skua", .name = "Vorna7024"},
    {.family = "skua", .name = "Vorna7030"},
    // 7200 series
    {.family = "skua", .name = "Vorna7205"},
    {.family = "skua", .name = "Vorna7210"},
    {.family = "skua", .name = "Vorna7220"},
    {.family = "skua", .name = "Vorna7240"},
    {.family = "skua", .name = "Vorna7280"},
};
