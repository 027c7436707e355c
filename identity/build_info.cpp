// Build information: the build prefixes by key, a controller model's image
// and platform family, and the build number.
#include <cstring>

#include "apdesc.h"
#include "identity/identity.hpp"

extern "C" {

// Answers build queries by key. The four prefix keys read the single __build_model row and ignore
// model_name, while "build_image" and "build_type" need a controller record from
// find_switch_model. A null or unknown key, or a model with no record, gives an empty string.
APDESC_API const char *oem_get_build_info(const char *model_name, const char *key)
{
    if (!key)
        return "";
    static constexpr struct {
        const char *key;
        const char *build_model::*field;
    } prefixes[] = {
        {"build_prefix", &build_model::build_prefix},
        {"c_build_prefix", &build_model::c_build_prefix},
        {"t_build_prefix", &build_model::t_build_prefix},
        {"f_build_prefix", &build_model::f_build_prefix},
    };
    for (const auto &prefix : prefixes)
        if (std::strcmp(key, prefix.key) == 0)
            return __build_model.*prefix.field;

    // Any other key leaves here before the catalogue lookup, so a false `image` below can only
    // mean "build_type".
    bool image = std::strcmp(key, "build_image") == 0;
    if (!image && std::strcmp(key, "build_type") != 0)
        return "";
    const switch_model *row = apdesc::find_switch_model(model_name);
    if (!row)
        return "";
    return image ? row->build_image : row->build_type;
}

APDESC_API const char *oem_get_build_number(void)
{
    return OEM_BUILD_NUMBER;
}

} // extern "C"
