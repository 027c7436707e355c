// apdesc: the platform description of a (simulated) AP from the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "apdesc.h"
#include "apdesc_sim.hpp"

namespace {

const char *band_name(int32_t band)
{
    switch (band) {
    case AP_BAND_2GHZ:
        return "2.4 GHz";
    case AP_BAND_5GHZ:
        return "5 GHz";
    default:
        return "board-specific";
    }
}

// The capabilities the demo names, by the query that answers each.
const struct {
    const char *name;
    int32_t (*query)(int32_t type);
} capabilities[] = {
    {"standard-serial", ap_has_standard_serial_number},
    {"tlv-inventory", ap_has_tlv_inventory},
    {"signed-images", ap_requires_signed_images},
    {"factory-cert", ap_has_factory_cert},
    {"qca", ap_is_qca_based},
    {"brcm", ap_is_brcm_based},
    {"wpa3", ap_is_wpa3_capable},
    {"aes-gcm", ap_is_aes_gcm_capable},
    {"mbo", ap_is_mbo_capable},
    {"6ghz", ap_is_6g_capable},
    {"ili", is_ap_ili_enable},
    {"dual-5ghz", ap_is_dual5g_capable},
    {"dynamic-mode", ap_supports_dynamic_mode_change},
    {"11ax", ap_is_11ax_ap},
    {"11mc", ap_is_11mc_ap},
    {"mu-mimo", ap_has_mumimo},
    {"ext-antenna", ap_is_ext_antenna_capable},
    {"veltspan", ap_is_veltspan_capable},
    {"precise-radar", ap_supports_precise_radar_freq},
    {"secure-access-port", ap_has_secure_access_port},
    {"rssi-meter", ap_has_rssi_meter},
};

void print_hardware(int32_t type)
{
    const ap_hw_info *rec = getApHwInfoPtr(type);
    if (rec == nullptr) {
        std::printf("  no hardware definition\n");
        return;
    }
    const ap_radio_hw_info *radios = getApRadioHwInfoPtr(type, 0);
    for (int32_t i = 0; i < ap_get_num_radios(type) && i < AP_MAX_RADIOS; ++i)
        std::printf("  radio %d            %s%s\n", i, band_name(radios[i].band),
                    radios[i].vht_caps & AP_VHT_CAP_MUMIMO ? ", MU-MIMO" : "");
    std::printf("  capabilities      ");
    for (const auto &c : capabilities)
        if (c.query(type))
            std::printf(" %s", c.name);
    if (ap_is_support_usb_enet())
        std::printf(" usb-ethernet");
    std::printf("\n  outdoor            %s\n", ap_is_outdoor_ap(type, 0) ? "yes" : "no");
    std::printf("  TPM                %s (kind %u)\n",
                ap_has_tpm20(type)       ? "TPM 2.0"
                : ap_is_tpm_pseudo(type) ? "pseudo TPM"
                : ap_has_tpm(type)       ? "present"
                                         : "none",
                rec->tpm_type);
    std::printf("  max SSIDs          %d\n", ap_get_max_ssids(type));

    int32_t variant = getApFlashVariant();
    if (variant < 0 || variant >= rec->num_flash_variants) {
        std::printf("  flash variant      unknown (%d)\n", variant);
        return;
    }
    const ap_flash_variant &v = rec->flash_variants[variant];
    std::printf("  flash variant      %s, %u MiB\n", v.name, v.flash_size >> 20);
    for (uint32_t i = 0; i < v.num_partitions; ++i) {
        const ap_flash_partition &p = v.partitions[i];
        std::printf("    %-12s offset 0x%08x size 0x%08x", p.name, p.offset, p.size);
        if (p.cache_type != AP_CACHE_NONE)
            std::printf(" cache %d", p.cache_type);
        std::printf("\n");
    }
}

int demo()
{
    std::string root = apdesc::sim::root();
    if (root.empty()) {
        std::fprintf(stderr, "apdesc: APDESC_ROOT is not set\n");
        return 2;
    }
    if (!apdesc::sim::create_root(root, "VN-505", 0, 32u << 20)) {
        std::fprintf(stderr, "apdesc: cannot lay out a simulated AP under %s\n", root.c_str());
        return 1;
    }
    int32_t type = getApType();
    std::printf("Simulated AP under %s\n", root.c_str());
    std::printf("  model              %s\n", getApString(type));
    std::printf("  AP type            %d\n", type);
    std::printf("  registration index %d\n", getRegApIndexFromType(type));
    print_hardware(type);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "demo") == 0)
        return demo();
    std::fprintf(stderr, "usage: apdesc demo\n");
    return 2;
}
