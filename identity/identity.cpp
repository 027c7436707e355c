// The identity getters and the conductor host name by AP type.
#include "apdesc.h"
#include "identity/identity.hpp"

extern "C" {

// Hands out fields of the constant tables __oemdefs, __osdefs and __platform. The text getters
// return the table's own pointer, so callers must neither free nor modify it. One function makes a
// choice: the conductor lookup by AP type, which combines the table's default with the ILI state
// of that type.
APDESC_API const char *oem_get_name(void)
{
    return __oemdefs.name;
}
APDESC_API const char *oem_get_shortname(void)
{
    return __oemdefs.shortname;
}
APDESC_API const char *oem_get_legal(void)
{
    return __oemdefs.legal;
}
APDESC_API const char *oem_get_website(void)
{
    return __oemdefs.website;
}
APDESC_API const char *oem_get_supportsite(void)
{
    return __oemdefs.supportsite;
}
APDESC_API const char *oem_get_support_email(void)
{
    return __oemdefs.support_email;
}
APDESC_API const char *oem_get_licensesite(void)
{
    return __oemdefs.licensesite;
}
APDESC_API const char *oem_get_domainname(void)
{
    return __oemdefs.domainname;
}
APDESC_API const char *oem_get_conductor_switch(void)
{
    return __oemdefs.conductor_switch;
}
APDESC_API const char *oem_get_trademark(void)
{
    return __oemdefs.trademark;
}
APDESC_API int32_t oem_check_oui_on_assoc(void)
{
    return __oemdefs.check_oui_on_assoc;
}
APDESC_API const char *oem_get_osname(void)
{
    return __osdefs.osname;
}
APDESC_API const char *oem_get_oslongname(void)
{
    return __osdefs.oslongname;
}
APDESC_API const char *platform_get_flashdir(void)
{
    return __platform.flashdir;
}
APDESC_API const char *platform_get_vardir(void)
{
    return __platform.vardir;
}
APDESC_API const char *platform_get_confdir(void)
{
    return __platform.confdir;
}

// AP types without a hardware definition are not ILI-enabled and keep the
// default conductor.
APDESC_API const char *oem_get_conductor_switch_by_ap_type(int32_t apType)
{
    // With the default equal to LEGACY_CONDUCTOR_HOST, an ILI-enabled type gets CONDUCTOR_HOST and
    // other types get the default unchanged. The default must not be null, since pick_conductor
    // compares its text for enabled types.
    return apdesc::pick_conductor(__oemdefs.conductor_switch, is_ap_ili_enable(apType) != 0);
}

} // extern "C"
