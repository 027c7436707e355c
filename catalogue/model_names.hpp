// The AP type table's name list (include/apdesc_ap_types.def) as constant
// data, and the lookups that turn a model name into its type while the
// tables are compiled. A mistake in the list or in a hardware description
// stops the build with an error whose notes name the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apdesc.h"

namespace apdesc {

struct model_row {
    std::string_view name;
    bool hardware; // the row is an APDESC_AP_TYPE_HW row
};

// Row i of the AP type table, type i.
inline constexpr model_row model_rows[] = {
    {"AP-UNKNOWN", false},
#define APDESC_AP_TYPE(name)    {name, false},
#define APDESC_AP_TYPE_HW(name) {name, true},
#include "apdesc_ap_types.def"
#undef APDESC_AP_TYPE
#undef APDESC_AP_TYPE_HW
};

constexpr bool same_ignoring_case(std::string_view a, std::string_view b)
{
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

constexpr bool model_names_unique_ignoring_case()
{
    for (size_t i = 0; i < std::size(model_rows); ++i)
        for (size_t j = 0; j < i; ++j)
            if (same_ignoring_case(model_rows[i].name, model_rows[j].name))
                return false;
    return true;
}

// Reached only while a table is compiled, and only for a mistake: a call of
// one of these is not a constant expression, so the compiler stops there and
// its notes show the model name passed in.
inline void model_name_is_not_unique_ignoring_case(std::string_view)
{
}
inline void model_is_not_a_row_of_apdesc_ap_types_def(std::string_view)
{
}
inline void model_is_no_hw_row_of_apdesc_ap_types_def(std::string_view)
{
}

// The row of the list that holds `name` exactly; the name must be unique
// ignoring ASCII case.
constexpr const model_row &model_row_of(std::string_view name)
{
    size_t found = std::size(model_rows);
    size_t alike = 0;
    for (size_t i = 0; i < std::size(model_rows); ++i) {
        alike += same_ignoring_case(model_rows[i].name, name) ? 1 : 0;
        if (model_rows[i].name == name)
            found = i;
    }
    if (found == std::size(model_rows)) {
        model_is_not_a_row_of_apdesc_ap_types_def(name);
        return model_rows[0];
    }
    if (alike != 1)
        model_name_is_not_unique_ignoring_case(name);
    return model_rows[found];
}

// The AP type of a model of the list.
constexpr int32_t model_type(std::string_view name)
{
    return static_cast<int32_t>(&model_row_of(name) - model_rows);
}

// The AP type of a model with a hardware definition record.
constexpr int32_t hw_model_type(std::string_view name)
{
    const model_row &row = model_row_of(name);
    if (!row.hardware)
        model_is_no_hw_row_of_apdesc_ap_types_def(name);
    return static_cast<int32_t>(&row - model_rows);
}

} // namespace apdesc
