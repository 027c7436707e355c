// Controller model names: the lookup by internal model, the folding of
// virtual-appliance capacities and licence tiers, the country suffix of a
// restricted regulatory domain, the running model and service card names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "apdesc.h"
#include "identity/identity.hpp"
#include "internal/format.hpp"
#include "internal/scan.hpp"
#include "internal/text.hpp"

namespace {

constexpr char unknown_model[] = "Unknown";
constexpr char not_available[] = "N/A";

constexpr size_t user_visible_size = 128;
constexpr size_t sc_slots = 4;
constexpr size_t sc_size = 16;
constexpr size_t running_model_size = 32;
constexpr size_t sc_code_min = 4;      // a service card code has four characters or more
constexpr size_t sc_number_offset = 3; // the card number starts at the fourth
constexpr long sc_max_number = 10;

constexpr const char *sc_roman[sc_max_number + 1] = {"0",  "I",   "II",   "III", "IV", "V",
                                                     "VI", "VII", "VIII", "IX",  "X"};
// Every "SC-<numeral>" name fits a slot.
static_assert([] {
    size_t longest = 0;
    for (const char *numeral : sc_roman)
        longest =
            std::string_view(numeral).size() > longest ? std::string_view(numeral).size() : longest;
    return sizeof "SC-" + longest <= sc_size;
}());

// The suffixed user-visible name: valid until the next suffixed call.
constinit char user_visible_buf[user_visible_size];
// Service card names in rotation; sc_slot is the one returned last.
constinit char sc_buf[sc_slots][sc_size];
constinit int32_t sc_slot;
// The running model in its internal and user-visible forms: nothing in this
// system knows it, so both stay empty.
constinit char running_internal[running_model_size];
constinit char running_visible[running_model_size];
// Set until the first oem_get_model_internal() call of the process.
constinit int32_t model_first_call = 1;

// The first record whose display name is `display`, or nullptr.
const switch_model *find_by_display(std::string_view display)
{
    const apdesc::text_key key(display, apdesc::text_key::letter_case::exact);
    const switch_model *const *row = key.find_first(
        __switch_models, __n_sm_types, [](const switch_model *r) { return r->display_name; });
    return row ? *row : nullptr;
}

} // namespace

namespace apdesc {

const switch_model *find_switch_model(const char *internal)
{
    if (!internal)
        return nullptr;
    const text_key key(internal, text_key::letter_case::exact);
    const switch_model *const *row = key.find_first(
        __switch_models, __n_sm_types, [](const switch_model *r) { return r->internal_model; });
    return row ? *row : nullptr;
}

} // namespace apdesc

extern "C" {

APDESC_API const char *oem_get_internal_model(const char *name)
{
    return name;
}

// Virtual managed controllers of every capacity show the generic model;
// hardware conductors and the exempt controller keep their names; virtual
// conductors show the generic virtual conductor.
APDESC_API const char *oem_get_x86_switch_model(const char *name)
{
    if (!name)
        return name;
    std::string_view text = name;
    if (apdesc::contains(text, VA_CONTROLLER_TAG)) {
        if (const switch_model *generic = find_by_display(VA_CONTROLLER_MODEL))
            return generic->display_name;
    }
    if (apdesc::contains(text, HW_CONDUCTOR_TAG) || apdesc::contains(text, FOLD_EXEMPT_TAG))
        return name;
    if (apdesc::contains(text, CONDUCTOR_TAG)) {
        const switch_model *generic = find_by_display(VA_CONDUCTOR_MODEL);
        return generic ? generic->display_name : name;
    }
    return name;
}

APDESC_API const char *oem_get_user_visible_switch_model(const char *internal, int32_t flags)
{
    const switch_model *row = apdesc::find_switch_model(internal);
    if (!row)
        return unknown_model;
    const char *name =
        oem_get_x86_switch_model((flags & MODEL_FLAG_SHORT) ? row->short_name : row->display_name);
    if (apdesc::contains(name, LICENSE_TIER_FAMILY))
        name = LICENSE_TIER_FAMILY;
    if (flags & MODEL_FLAG_NO_SUFFIX)
        return name;
    const char *code = findDomainSuffix();
    if (!code)
        return name;
    // Japan's restricted domains ("JP3...") show as plain JP. The text is
    // cut to the buffer.
    if (std::strncmp(code, "JP3", 3) == 0)
        apdesc::format_text(user_visible_buf, sizeof user_visible_buf, "%s-JP", name);
    else
        apdesc::format_text(user_visible_buf, sizeof user_visible_buf, "%s-%s", name, code);
    return user_visible_buf;
}

APDESC_API const char *oem_get_cdevice_switch_model(const char *internal, int32_t flags)
{
    const switch_model *row = apdesc::find_switch_model(internal);
    if (!row)
        return not_available;
    return (flags & MODEL_FLAG_SHORT) ? row->short_name : row->display_name;
}

// Tier rows keep their tier suffix here: a licence names the tier.
APDESC_API const char *oem_get_user_visible_license_model(const char *internal)
{
    const switch_model *row = apdesc::find_switch_model(internal);
    if (row && apdesc::contains(row->display_name, LICENSE_TIER_FAMILY))
        return row->display_name;
    return not_available;
}

APDESC_API const char *oem_get_model_internal(int32_t internalForm)
{
    if (model_first_call) {
        model_first_call = 0;
        return "Unknown-model";
    }
    return internalForm ? running_internal : running_visible;
}

APDESC_API const char *sys_get_model(int32_t flags)
{
    const char *running = oem_get_model_internal(1);
    if (!running)
        return unknown_model;
    return oem_get_user_visible_switch_model(running, flags);
}

APDESC_API int32_t sys_update_model(void)
{
    return -1;
}

APDESC_API const char *oem_get_user_visible_sc_model(const char *code)
{
    if (!code || strnlen(code, sc_code_min) < sc_code_min)
        return code;
    // Shown as it stands, in the slot returned last.
    if (std::strncmp(code, SC_PASSTHROUGH_CODE, sc_code_min) == 0) {
        apdesc::copy_text(sc_buf[sc_slot], sc_size, SC_PASSTHROUGH_CODE);
        return sc_buf[sc_slot];
    }
    // Read as atoi() would, but a numeral too long for an int saturates and
    // stays out of range instead of wrapping into it.
    long number = std::strtol(code + sc_number_offset, nullptr, 10);
    if (number < 0 || number > sc_max_number)
        return code;
    sc_slot = (sc_slot + 1) % static_cast<int32_t>(sc_slots);
    apdesc::format_text(sc_buf[sc_slot], sc_size, "SC-%s", sc_roman[number]);
    return sc_buf[sc_slot];
}

} // extern "C"
