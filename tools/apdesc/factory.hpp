// apdesc: a unit's factory data as sim create, inventory init and provision
// take it: the values, their defaults and checks against the model, and the
// "mfg" partition they make (inventory image or legacy record).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ap.hpp"
#include "transaction.hpp"

namespace apdesc::tool {

// The cards of a factory inventory: the base card and the CPU card under it.
constexpr uint16_t base_card = 0;
constexpr uint16_t cpu_card = 1;

// The values, by the inventory's short keys; "" while not given.
struct FactoryValues {
    std::string serial, mac, service_tag, assembly, major_rev, minor_rev, eirp, fips;
};

// The keys KEY=VALUE takes, in this order, and the option sim create has
// for each.
struct FactoryKey {
    const char *key;
    const char *option;
    std::string FactoryValues::*field;
};
std::span<const FactoryKey> factory_keys();

// One KEY=VALUE: UsageError when malformed, empty or given twice, Failure
// for a key that is not a factory value.
void assign_factory_value(FactoryValues &v, const std::string &assignment);

// Values the legacy record has no place for, refused before anything is
// written; `option` names them as sim create's options rather than keys.
void check_factory_values_fit(const FactoryValues &v, const char *model, bool tlv, bool option);
// Fills in what was not given: serial VN<type>0001, MAC 02:56:4e:00:<type>:01,
// service tag S<serial>, assembly 2010<type>-01, revisions 01 and A0, one
// maximum EIRP per radio, FIPS "no".
void complete_factory_values(FactoryValues &v, int32_t type, const ap_hw_info &hw);
// Every value checked against the model's record before anything is
// written: serial numbers, service tags and assembly numbers as
// check_identifier says (the legacy serial at most 9 characters, the
// revisions 2), the MAC address six bytes and, unless `force`, a unit's own
// (check_mac_use), the EIRP list decimal numbers. The MAC address is put in
// the form the tool shows (02:56:4e:00:00:01), so that it compares equal with
// what flash reads back.
void check_factory_values(FactoryValues &v, bool tlv, bool option, bool force);

// The whole "mfg" partition of `size` bytes: an inventory image (base card
// 0 and CPU card 1 under it, with `country_record` as card 0's "Country"
// TLV when it is not empty) or the legacy record, 0xFF bytes after it.
std::vector<uint8_t> factory_partition(const FactoryValues &v, bool tlv, uint32_t size,
                                       const std::string &country_record = {});

// One locked write of the "mfg" partition (write_partition_locked): `plan`
// turns what the partition holds under the lock into what it is to hold
// (it may throw: nothing is written). What the write did, the partition as
// read back from flash included; the image is the unit's factory image in
// its history. When flash already held the image, `wrote` is false and
// `after` is what flash holds.
Written write_mfg(const Context &ctx, const ap_flash_partition &part,
                  const std::function<std::vector<uint8_t>(const std::vector<uint8_t> &)> &plan);

} // namespace apdesc::tool
