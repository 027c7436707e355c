// Data: the maker's identity, the operating system's and the management
// system's names, the platform directories, the platform identification row
// and the identifiers of the older controller platforms.
#include "apdesc.h"

// Holds the constant tables that the identity getters and oem_get_build_info read. A const object
// at namespace scope is private to its source in C++ unless declared extern first, so these
// definitions rely on the declarations in apdesc.h. The conductor default also steers
// pick_conductor: ILI-enabled types are moved to CONDUCTOR_HOST only while it equals
// LEGACY_CONDUCTOR_HOST.
const oem_defs __oemdefs = {
    .name = "Vorna Networks, Inc.",
    .shortname = "Vorna",
    .prefix = OEM_BUILD_PREFIX,
    .legal = "Copyright (c) 2026 Vorna Networks, Inc. All rights reserved.",
    .website = "https://www.vorna.example",
    .supportsite = "https://support.vorna.example",
    .support_email = "support@vorna.example",
    .licensesite = "https://licensing.vorna.example",
    .domainname = "vorna.example",
    .setup_network = "vorna-setup",
    .conductor_switch = LEGACY_CONDUCTOR_HOST,
    .trademark = "Vorna&reg; and VornaOS&reg; are trademarks of Vorna Networks, Inc.",
    .check_oui_on_assoc = 1,
    .banner = "   Vorna;Networks",
};

const os_defs __osdefs = {
    .osname = "VornaOS",
    .oslongname = "Vorna Operating System",
};

const ems_defs __emsdefs = {
    .emsname = "VornaView",
    .emslongname = "VornaView Management System",
};

const platform_defs __platform = {
    .kind = "ap",
    .flashdir = "/",
    .vardir = "/",
    .confdir = "/",
};

// Older controller platforms: the enterprise arc, 1, 1 and the model number.
#define APDESC_CONTROLLER_OID(id, NUMBER)                                                          \
    const uint32_t __controller_oid_##id[CONTROLLER_OID_LEN] = {                                   \
        1, 3, 6, 1, 4, 1, ENTERPRISE_NUMBER, 1, 1, NUMBER};
#include "apdesc_controller_oids.def"
#undef APDESC_CONTROLLER_OID

// Each row points at an identifier array generated above, so its list entry must exist and oid_len
// must match the array's length.
const platform_id platform_ids[] = {
    {.name = "Vorna6000",
     .short_name = "6000",
     .oid = __controller_oid_vorna6000,
     .oid_len = CONTROLLER_OID_LEN,
     .flags = 1},
};

// Derived from the array, so it follows added rows; the single row here gives 1.
const int32_t n_platform_ids = sizeof(platform_ids) / sizeof(platform_ids[0]);

// The prefixes are joined at compile time, so OEM_BUILD_PREFIX must stay a string literal.
const build_model __build_model = {
    .build_prefix = OEM_BUILD_PREFIX,
    .t_build_prefix = "T_" OEM_BUILD_PREFIX,
    .c_build_prefix = "C_" OEM_BUILD_PREFIX,
    .f_build_prefix = "F_" OEM_BUILD_PREFIX,
};
