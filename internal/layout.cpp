// Proof that the exported records have the target's byte layout. The offsets
// are those of the 32-bit target; on hosts with wider pointers only the sizes
// of the pointer-free records are checked.
#include <cstddef>
#include <cstdint>

#include "apdesc.h"

// Turns one expected offset into a compile-time check, with the names stringized so that a failure
// reads like "ap_led_entry.u.gpio.line". The field may be a nested member or an array element,
// since offsetof gets it unchanged, and the offset may be a sum such as 160 + 620 + 616.
#define AT(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field)

// Pointer-free records have the same layout everywhere.
static_assert(sizeof(ap_chan_range) == 8);
static_assert(sizeof(ap_pwr_restriction) == 8);
static_assert(sizeof(CountryCodeRecord) == 16);
AT(CountryCodeRecord, majorRev, 4);
AT(CountryCodeRecord, minorRev, 5);
AT(CountryCodeRecord, domain, 6);
AT(CountryCodeRecord, checksum, 12);
// 30 is not a multiple of 4, so no member may need 4-byte alignment: one that did would round the
// size up to 32 and shift every array entry after the first.
static_assert(sizeof(model_family_entry) == 30);
AT(model_family_entry, name, 15);
// These offsets are checked on 64-bit hosts too, so what precedes `count` must fit in 4 bytes
// there as well.
AT(ap_scan_range_list, count, 4);
AT(ap_scan_range_list, ranges, 8);
AT(ap_pwr_restriction_list, pairs, 4);

#if UINTPTR_MAX == 0xffffffffu

// From here to the #endif the checks compile only where uintptr_t has 32 bits. A 64-bit build
// passes whatever these records look like, so a change to one of them needs a build for a 32-bit
// target to be proved.
static_assert(sizeof(ap_type_entry) == 12);
AT(ap_type_entry, name, 4);
AT(ap_type_entry, reg_index, 8);

static_assert(sizeof(ap_chan_list) == 16);
AT(ap_chan_list, num_chans, 8);
AT(ap_chan_list, chans, 12);

// A reserved field carries its decimal offset in its name. Giving some of its bytes a meaning must
// leave every later offset as it is, and the size too, because this record is embedded in others.
static_assert(sizeof(ap_radio_hw_info) == 236);
AT(ap_radio_hw_info, subband, 4);
AT(ap_radio_hw_info, num_chan_ranges, 8);
AT(ap_radio_hw_info, chan_ranges, 12);
AT(ap_radio_hw_info, scan_ranges, 16);
AT(ap_radio_hw_info, reserved_20, 20);
AT(ap_radio_hw_info, ht_caps, 28);
AT(ap_radio_hw_info, reserved_32, 32);
AT(ap_radio_hw_info, reserved_36, 36);
AT(ap_radio_hw_info, reserved_40, 40);
AT(ap_radio_hw_info, vht_caps, 44);
AT(ap_radio_hw_info, vht_streams, 48);
// One byte after vht_streams, which therefore has to stay a single byte wide.
AT(ap_radio_hw_info, reserved_49, 49);
AT(ap_radio_hw_info, reserved_52, 52);
AT(ap_radio_hw_info, reserved_56, 56);
AT(ap_radio_hw_info, ext_antenna, 60);
AT(ap_radio_hw_info, reserved_64, 64);
AT(ap_radio_hw_info, reserved_68, 68);
AT(ap_radio_hw_info, reserved_72, 72);
AT(ap_radio_hw_info, reserved_76, 76);
AT(ap_radio_hw_info, reserved_80, 80);
AT(ap_radio_hw_info, reserved_84, 84);
AT(ap_radio_hw_info, reserved_88, 88);
AT(ap_radio_hw_info, reserved_92, 92);
AT(ap_radio_hw_info, ifname, 96);
AT(ap_radio_hw_info, ifname_alt, 128);
AT(ap_radio_hw_info, reserved_160, 160);
AT(ap_radio_hw_info, reserved_168, 168);
AT(ap_radio_hw_info, reserved_172, 172);
AT(ap_radio_hw_info, reserved_176, 176);
AT(ap_radio_hw_info, reserved_180, 180);
AT(ap_radio_hw_info, reserved_232, 232);

// 8 + 3 * 236 = 716: the radios fill the record to its end, so a change in the size of
// ap_radio_hw_info fails here as well.
static_assert(sizeof(ap_opmode_info) == 716);
AT(ap_opmode_info, pwr_restrictions, 4);
AT(ap_opmode_info, radios, 8);

static_assert(sizeof(ap_flash_partition) == 28);
AT(ap_flash_partition, map_addr, 4);
AT(ap_flash_partition, offset, 8);
AT(ap_flash_partition, size, 12);
AT(ap_flash_partition, cache_type, 16);
AT(ap_flash_partition, block_size, 20);
AT(ap_flash_partition, device, 24);

// The partitions run from 28 to 616, which is 588 bytes or 21 entries of 28, and the count takes
// the last 4 bytes.
static_assert(sizeof(ap_flash_variant) == 620);
AT(ap_flash_variant, flash_size, 4);
AT(ap_flash_variant, min_version, 8);
AT(ap_flash_variant, reserved_12, 12);
AT(ap_flash_variant, image_regex, 20);
AT(ap_flash_variant, reserved_24, 24);
AT(ap_flash_variant, partitions, 28);
AT(ap_flash_variant, num_partitions, 616);

static_assert(sizeof(ap_gpio_entry) == 8);
AT(ap_gpio_entry, name, 4);

static_assert(sizeof(ap_led_mode) == 40);
AT(ap_led_mode, actions, 4);
AT(ap_led_mode, num_actions, 36);
static_assert(sizeof(ap_led_entry) == 172);
AT(ap_led_entry, kind, 4);
// The same offset as u.modes below: the two share storage, so writing one overwrites the other.
AT(ap_led_entry, u.gpio.line, 8);
AT(ap_led_entry, u.gpio.active_high, 12);
AT(ap_led_entry, u.modes, 8);
// 8 + 4 * 40 = 168: the count follows room for four ap_led_mode records.
AT(ap_led_entry, num_modes, 168);

static_assert(sizeof(ap_port_entry) == 16);
AT(ap_port_entry, kind, 4);
AT(ap_port_entry, flags, 8);
AT(ap_port_entry, flags2, 12);

// Several smaller records lie inside this one by value, so resizing any of them moves all that
// follows. The offsets after each array show how many elements it has room for.
static_assert(sizeof(ap_hw_info) == 4604);
AT(ap_hw_info, num_radios, 4);
AT(ap_hw_info, flags, 8);
AT(ap_hw_info, flags2, 12);
AT(ap_hw_info, reserved_16, 16);
AT(ap_hw_info, reserved_20, 20);
AT(ap_hw_info, reserved_28, 28);
AT(ap_hw_info, reserved_32, 32);
AT(ap_hw_info, reserved_40, 40);
AT(ap_hw_info, reg_id, 44);
AT(ap_hw_info, reg_model, 48);
AT(ap_hw_info, rssi_meter, 52);
AT(ap_hw_info, reserved_56, 56);
AT(ap_hw_info, reserved_64, 64);
AT(ap_hw_info, reserved_68, 68);
AT(ap_hw_info, reserved_72, 72);
AT(ap_hw_info, reserved_76, 76);
AT(ap_hw_info, reserved_80, 80);
AT(ap_hw_info, reserved_92, 92);
AT(ap_hw_info, reserved_96, 96);
AT(ap_hw_info, reserved_108, 108);
AT(ap_hw_info, platform_info_path, 112);
AT(ap_hw_info, reserved_116, 116);
AT(ap_hw_info, reserved_120, 120);
AT(ap_hw_info, reserved_128, 128);
AT(ap_hw_info, reserved_136, 136);
AT(ap_hw_info, reserved_156, 156);
AT(ap_hw_info, flash_variants, 160);
AT(ap_hw_info, flash_variants[1], 780);
// Index 20 is the last partition: it starts at 1368 and ends at 1396, exactly where the next check
// expects num_partitions.
AT(ap_hw_info, flash_variants[1].partitions[20], 160 + 620 + 28 + 28 * 20);
AT(ap_hw_info, flash_variants[1].num_partitions, 160 + 620 + 616);
// 160 + 2 * 620 = 1400, right behind the second variant.
AT(ap_hw_info, num_flash_variants, 1400);
AT(ap_hw_info, gpios, 1404);
// 1404 + 25 * 8 = 1604.
AT(ap_hw_info, num_gpios, 1604);
AT(ap_hw_info, reserved_1608, 1608);
AT(ap_hw_info, leds, 1680);
// 1680 + 10 * 172 = 3400.
AT(ap_hw_info, num_leds, 3400);
AT(ap_hw_info, reserved_3404, 3404);
AT(ap_hw_info, reserved_3408, 3408);
AT(ap_hw_info, radios, 3412);
// 3412 + 3 * 236 = 4120, the same room for three radios as in ap_opmode_info.
AT(ap_hw_info, reserved_4120, 4120);
AT(ap_hw_info, num_chan_lists, 4128);
AT(ap_hw_info, chan_lists, 4132);
// Only 4 bytes lie between this and num_opmodes, so the 716-byte ap_opmode_info records are not
// stored in place, unlike the radios above.
AT(ap_hw_info, opmodes, 4136);
AT(ap_hw_info, num_opmodes, 4140);
AT(ap_hw_info, reserved_4144, 4144);
AT(ap_hw_info, max_ssids, 4147);
AT(ap_hw_info, reserved_4148, 4148);
AT(ap_hw_info, num_eth_ports, 4152);
AT(ap_hw_info, ports, 4156);
// 4156 + 11 * 16 = 4332.
AT(ap_hw_info, reserved_4332, 4332);
AT(ap_hw_info, outdoor, 4336);
AT(ap_hw_info, reserved_4340, 4340);
AT(ap_hw_info, os_version, 4344);
AT(ap_hw_info, boot_version, 4356);
AT(ap_hw_info, board_regex, 4368);
AT(ap_hw_info, reserved_4372, 4372);
// This and the next three fields are one byte each and together fill the word before
// usb_power_path. An enum among them needs a one-byte underlying type, as a plain int would push
// the rest along.
AT(ap_hw_info, machine_boot_type, 4376);
AT(ap_hw_info, machine_os_type, 4377);
AT(ap_hw_info, kap_os_type, 4378);
AT(ap_hw_info, tpm_type, 4379);
AT(ap_hw_info, usb_power_path, 4380);
AT(ap_hw_info, usb_bus, 4384);
AT(ap_hw_info, usb_driver, 4388);
AT(ap_hw_info, reserved_4392, 4392);
AT(ap_hw_info, reserved_4396, 4396);
AT(ap_hw_info, reserved_4400, 4400);
AT(ap_hw_info, reserved_4404, 4404);
AT(ap_hw_info, reserved_4412, 4412);
AT(ap_hw_info, reserved_4416, 4416);
AT(ap_hw_info, os_req, 4420);
AT(ap_hw_info, reserved_4436, 4436);
AT(ap_hw_info, os_req2, 4472);
AT(ap_hw_info, reserved_4488, 4488);
AT(ap_hw_info, boot_req, 4524);
AT(ap_hw_info, reserved_4540, 4540);
AT(ap_hw_info, reserved_4580, 4580);
AT(ap_hw_info, reserved_4584, 4584);
AT(ap_hw_info, reserved_4588, 4588);
AT(ap_hw_info, reserved_4600, 4600);

// Fourteen 4-byte words, with banner as the last at 52.
static_assert(sizeof(oem_defs) == 14 * 4);
AT(oem_defs, check_oui_on_assoc, 48);
AT(oem_defs, banner, 52);
static_assert(sizeof(os_defs) == 8);
static_assert(sizeof(ems_defs) == 8);
static_assert(sizeof(platform_defs) == 16);
static_assert(sizeof(platform_id) == 20);
AT(platform_id, oid, 8);
AT(platform_id, oid_len, 12);
AT(platform_id, flags, 16);
static_assert(sizeof(switch_model) == 24);
AT(switch_model, internal_model, 12);
static_assert(sizeof(ap_model) == 20);
AT(ap_model, oid, 16);
static_assert(sizeof(build_model) == 16);

static_assert(sizeof(country_code_map_entry) == 32);
AT(country_code_map_entry, countryName, 12);
AT(country_code_map_entry, restricted, 20);
AT(country_code_map_entry, parent, 24);
AT(country_code_map_entry, territory, 28);
static_assert(offsetof(lg_client_info, module_table) == 68);

#endif
