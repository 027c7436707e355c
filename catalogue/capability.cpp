// Capability queries: small questions about a model's hardware, answered from
// its hardware definition record. Without a record every predicate answers 0.
#include "apdesc.h"
#include "catalogue/catalogue.hpp"

namespace {

using word_field = uint32_t ap_hw_info::*;
using byte_field = uint8_t ap_hw_info::*;

constexpr word_field flags = &ap_hw_info::flags;
constexpr word_field flags2 = &ap_hw_info::flags2;

// 1 when the record of `type` has one of `mask`'s bits set in `word`.
int32_t flag_bit(int32_t type, word_field word, uint32_t mask)
{
    const ap_hw_info *rec = getApHwInfoPtr(type);
    return rec != nullptr && (rec->*word & mask) != 0 ? 1 : 0;
}

// 1 when the record of `type` satisfies `test`.
template <typename Test> int32_t record_is(int32_t type, Test test)
{
    const ap_hw_info *rec = getApHwInfoPtr(type);
    return rec != nullptr && test(*rec) ? 1 : 0;
}

// A machine-type byte of a record, or AP_MACHINE_TYPE_NONE without one.
int32_t machine_type(int32_t type, byte_field field)
{
    const ap_hw_info *rec = getApHwInfoPtr(type);
    return rec != nullptr ? rec->*field : AP_MACHINE_TYPE_NONE;
}

// Whether any radio in use of the base set, and with `opmode_sets` of every
// operating-mode set, passes `test`.
template <typename Test> bool any_radio(const ap_hw_info &rec, bool opmode_sets, Test test)
{
    for (const ap_radio_hw_info &radio : apdesc::radios_in_use(rec, rec.radios))
        if (test(radio))
            return true;
    if (opmode_sets)
        for (const ap_opmode_info &mode : apdesc::opmode_entries(rec))
            for (const ap_radio_hw_info &radio : apdesc::radios_in_use(rec, mode.radios))
                if (test(radio))
                    return true;
    return false;
}

bool vht_fast(const ap_radio_hw_info &radio)
{
    return (radio.vht_caps & AP_VHT_CAP_VHT) != 0 && radio.vht_streams > 3;
}

} // namespace

extern "C" {

// The flag queries of the list, each one bit test.
#define APDESC_FLAG_QUERY(name, word, mask)                                                        \
    APDESC_API int32_t name(int32_t type)                                                          \
    {                                                                                              \
        return flag_bit(type, word, mask);                                                         \
    }
#define APDESC_RECORD_QUERY(name)
#include "apdesc_type_queries.def"
#undef APDESC_FLAG_QUERY
#undef APDESC_RECORD_QUERY

// clang-format off
APDESC_API int32_t ap_is_support_usb_enet(void) { return flag_bit(getApType(), flags2, AP_FLAG2_USB_ENET); }

APDESC_API int32_t ap_has_radios(int32_t type) { return record_is(type, [](const ap_hw_info &r) { return r.num_radios != 0; }); }
APDESC_API int32_t ap_is_single_radio(int32_t type) { return record_is(type, [](const ap_hw_info &r) { return r.num_radios == 1; }); }
APDESC_API int32_t ap_has_radio_operations(int32_t type) { return record_is(type, [](const ap_hw_info &r) { return !apdesc::opmode_entries(r).empty(); }); }
APDESC_API int32_t ap_has_secure_access_port(int32_t type) { return record_is(type, [](const ap_hw_info &r) { return r.num_eth_ports >= 2; }); }
APDESC_API int32_t ap_has_rssi_meter(int32_t type) { return record_is(type, [](const ap_hw_info &r) { return r.rssi_meter != 0; }); }
APDESC_API int32_t ap_has_tpm(int32_t type) { return record_is(type, [](const ap_hw_info &r) { return r.tpm_type != AP_TPM_NONE; }); }
APDESC_API int32_t ap_has_tpm20(int32_t type) { return record_is(type, [](const ap_hw_info &r) { return r.tpm_type == AP_TPM_20; }); }
APDESC_API int32_t ap_is_tpm_pseudo(int32_t type) { return record_is(type, [](const ap_hw_info &r) { return r.tpm_type == AP_TPM_PSEUDO; }); }

APDESC_API int32_t ap_get_machine_boot_type(void) { return machine_type(getApType(), &ap_hw_info::machine_boot_type); }
APDESC_API int32_t ap_get_machine_os_type(void) { return machine_type(getApType(), &ap_hw_info::machine_os_type); }
APDESC_API int32_t ap_get_kap_os_type(void) { return machine_type(getApType(), &ap_hw_info::kap_os_type); }
APDESC_API int32_t ap_get_machine_boot_type_for_String(const char *name) { return machine_type(getApTypeFromString(name), &ap_hw_info::machine_boot_type); }
APDESC_API int32_t ap_get_machine_os_type_for_String(const char *name) { return machine_type(getApTypeFromString(name), &ap_hw_info::machine_os_type); }
APDESC_API int32_t ap_get_kap_os_type_for_String(const char *name) { return machine_type(getApTypeFromString(name), &ap_hw_info::kap_os_type); }
// clang-format on

APDESC_API int32_t ap_get_num_radios(int32_t type)
{
    const ap_hw_info *rec = getApHwInfoPtr(type);
    return rec != nullptr ? rec->num_radios : 0;
}

APDESC_API int32_t ap_get_max_ssids(int32_t type)
{
    const ap_hw_info *rec = getApHwInfoPtr(type);
    return rec != nullptr ? rec->max_ssids : 0;
}

// The operating mode of the record's family (exactly one of the RSDB,
// dual-5 GHz and tri-radio bits) for that family's selector. A model without
// operating-mode radio sets only has the base mode 0.
APDESC_API int32_t getApHwOpmode(int32_t type, int32_t rsdb_sel, int32_t dual5g_sel,
                                 int32_t tri_sel)
{
    const ap_hw_info *rec = getApHwInfoPtr(type);
    if (rec == nullptr || apdesc::opmode_entries(*rec).empty())
        return 0;
    switch (rec->flags & AP_FLAG_OPMODE_FAMILY) {
    case AP_FLAG_RSDB:
        return rsdb_sel == 2 ? 1 : rsdb_sel == 1 ? 2 : 3;
    case AP_FLAG_DUAL5G:
        return dual5g_sel == 1 ? 4 : 5;
    case AP_FLAG_TRI_RADIO:
        return tri_sel == 1 ? 7 : 6;
    default:
        return 0;
    }
}

// Override 2 forces outdoor and 1 indoor; any other value asks the record,
// where only an `outdoor` of exactly 1 counts.
APDESC_API int32_t ap_is_outdoor_ap(int32_t type, int32_t override)
{
    if (override == 2)
        return 1;
    if (override == 1)
        return 0;
    return record_is(type, [](const ap_hw_info &r) { return r.outdoor == 1; });
}

APDESC_API int32_t ap_has_secure_access_and_usb_enet_port(int32_t type)
{
    if (getApHwInfoPtr(type) == nullptr)
        return 0;
    if (flag_bit(type, flags2, AP_FLAG2_USB_ENET))
        return 1;
    return ap_has_secure_access_port(type);
}

// Any radio of any radio set with antenna connectors.
APDESC_API int32_t ap_is_ext_antenna_capable(int32_t type)
{
    return record_is(type, [](const ap_hw_info &r) {
        return any_radio(r, true,
                         [](const ap_radio_hw_info &radio) { return radio.ext_antenna != 0; });
    });
}

// Any radio of any radio set with HT.
APDESC_API int32_t ap_is_ht_capable(int32_t type)
{
    return record_is(type, [](const ap_hw_info &r) {
        return any_radio(r, true, [](const ap_radio_hw_info &radio) {
            return (radio.ht_caps & AP_HT_CAP_HT) != 0;
        });
    });
}

// Any radio of the base set with MU-MIMO; operating-mode sets do not count.
APDESC_API int32_t ap_has_mumimo(int32_t type)
{
    return record_is(type, [](const ap_hw_info &r) {
        return any_radio(r, false, [](const ap_radio_hw_info &radio) {
            return (radio.vht_caps & AP_VHT_CAP_MUMIMO) != 0;
        });
    });
}

// A LACP radio AP aggregates its second wired port and has either three or
// more radios or a VHT radio with more than three streams in some radio set.
// `invert` asks the opposite for models of up to two radios, and answers 0
// for models of three or more.
APDESC_API int32_t ap_is_lacp_radio(const ap_hw_info *rec, int32_t invert)
{
    if (rec == nullptr || rec->num_eth_ports <= 1)
        return 0;
    if ((rec->ports[1].flags & AP_PORT_FLAG_LACP) == 0)
        return 0;
    int32_t fast = any_radio(*rec, true, vht_fast) ? 1 : 0;
    bool few_radios = rec->num_radios <= 2;
    if (invert == 0)
        return few_radios ? fast : 1;
    return few_radios ? 1 - fast : 0;
}

} // extern "C"
