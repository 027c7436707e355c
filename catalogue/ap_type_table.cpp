// Data: the AP type table, built at compile time from its name list
// (include/apdesc_ap_types.def): a row's type is its place in the list and
// its registration index the type minus 1.
#include "apdesc.h"
#include "catalogue/catalogue.hpp"
#include "catalogue/model_names.hpp"
#include "apdesc_ap_type_counts.h"

namespace apdesc {
constexpr char ap_unknown_name[] = "AP-UNKNOWN";
}

namespace {

using apdesc::model_type;

static_assert(apdesc::model_rows[0].name == apdesc::ap_unknown_name);
static_assert(apdesc::model_names_unique_ignoring_case(),
              "include/apdesc_ap_types.def: two rows name the same model, ASCII case ignored "
              "(the error at its row in __ap_types names it)");
static_assert(std::size(apdesc::model_rows) == AP_TYPE_COUNT);

// A row of the list; the row's own name object, as the table has always
// held it.
consteval ap_type_entry row(const char *name)
{
    int32_t type = model_type(name);
    return {.type = type, .name = name, .reg_index = type - 1};
}

} // namespace

ap_type_entry __ap_types[AP_TYPE_COUNT] = {
    {.type = AP_TYPE_UNKNOWN, .name = apdesc::ap_unknown_name, .reg_index = -1},
#define APDESC_AP_TYPE(name)    row(name),
#define APDESC_AP_TYPE_HW(name) row(name),
#include "apdesc_ap_types.def"
#undef APDESC_AP_TYPE
#undef APDESC_AP_TYPE_HW
};

int32_t __n_ap_types = AP_TYPE_COUNT;
