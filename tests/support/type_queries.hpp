// Every capability query that takes an AP type and answers 0 without a
// hardware record: the table the catalogue and thread tests walk.
#pragma once

#include <cstdint>

#include "apdesc.h"

namespace apdesc::test {

using type_query = int32_t (*)(int32_t);

inline constexpr type_query type_queries[] = {
    is_ap_ili_enable,
    ap_is_6g_capable,
    ap_is_mbo_capable,
    ap_is_aes_gcm_capable,
    ap_is_wpa3_capable,
    ap_is_qca_based,
    ap_is_brcm_based,
    ap_supports_dynamic_mode_change,
    ap_is_tri_radio_capable,
    ap_is_dual5g_capable,
    ap_is_rsdb_capable,
    ap_has_tlv_inventory,
    ap_has_factory_cert,
    ap_requires_signed_images,
    ap_has_standard_serial_number,
    ap_is_veltspan_capable,
    ap_supports_precise_radar_freq,
    ap_is_mobility_mp,
    ap_is_11mc_ap,
    ap_is_11ax_ap,
    ap_requires_mumimo_amsdu_war,
    ap_has_radios,
    ap_is_single_radio,
    ap_has_radio_operations,
    ap_has_secure_access_port,
    ap_has_rssi_meter,
    ap_has_tpm,
    ap_has_tpm20,
    ap_is_tpm_pseudo,
    ap_get_num_radios,
    ap_get_max_ssids,
    ap_has_secure_access_and_usb_enet_port,
    ap_is_ext_antenna_capable,
    ap_is_ht_capable,
    ap_has_mumimo,
};

} // namespace apdesc::test
