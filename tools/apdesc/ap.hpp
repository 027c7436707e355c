// apdesc: the (simulated) AP the subcommands run against, reached only
// through the library and the platform services.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apdesc.h"
#include "cli.hpp"

namespace apdesc::tool {

// Points the library and the simulated platform at ctx.root: sets
// $APDESC_ROOT to its absolute path. Runs before every action.
void use_root(Context &ctx);

// The running AP as the platform reports it.
struct RunningAp {
    int32_t type = 0;
    const char *model = "";
    int32_t variant = -1;
    const ap_hw_info *hw = nullptr;
    const ap_flash_variant &layout() const { return hw->flash_variants[variant]; }
};

// The running AP, checked so that the library's flash map has what it
// needs (it ends the process otherwise): Failure when the root holds no
// simulated AP, its model has no hardware definition or its flash variant
// is not one of the model's.
RunningAp require_ap(const Context &ctx);

// A fixed path of the AP's file system: under the root in simulator builds.
std::string fixed_path(const Context &ctx, const std::string &path);

// The partition of that name in a flash variant, or nullptr.
const ap_flash_partition *find_partition(const ap_flash_variant &v, std::string_view name);

// The whole partition, read with ReadApFlash.
std::vector<uint8_t> read_partition(const ap_flash_partition &p);

// Country codes as the binding can verify them: 1 to 9 letters or digits.
// UsageError otherwise.
void check_country_code(const std::string &cc);
// A country code as ccode set and provisioning take it: a code of the
// country table, ASCII case ignored, given back as the table writes it;
// with `force` any code check_country_code accepts, as given. UsageError
// for a malformed code, Failure for one the table lacks.
std::string country_code_argument(const std::string &cc, bool force);
// Meanings of the result codes of ap_write_ccode and ap_erase_ccode.
std::string ccode_write_meaning(int32_t rc);
std::string ccode_erase_meaning(int32_t rc);

// The regulatory record of a domain as the platform keeps it: "unrestricted",
// "empty" or a country code of the country table (Failure when the table
// lacks it).
CountryCodeRecord regulatory_record(const std::string &domain);
// Puts a record where readCountryCode finds it, as the platform does.
void keep_regulatory_record(const Context &ctx, const CountryCodeRecord &rec);

} // namespace apdesc::tool
