// Access to the hardware definition records: a model's record and the radio
// set of one of its operating modes.
#include <cstring>

#include "apdesc.h"
#include "catalogue/catalogue.hpp"
#include "internal/scan.hpp"
#include "apdesc_ap_type_counts.h"

extern "C" {

APDESC_API const ap_hw_info *getApHwInfoArray(void)
{
    return __ap_hw_def;
}

APDESC_API int32_t getApHwInfoCount(void)
{
    return AP_HW_INFO_COUNT;
}

// A record is found only for a type the type table knows; the record scan is
// bounded by the table's fixed size.
APDESC_API const ap_hw_info *getApHwInfoPtr(int32_t type)
{
    if (apdesc::find_ap_type(type) == nullptr)
        return nullptr;
    return apdesc::find_first_cheap(__ap_hw_def, AP_HW_INFO_COUNT,
                                    [type](const ap_hw_info &rec) { return rec.ap_type == type; });
}

// A byte copy: its pointer fields lead to the same static data.
APDESC_API int32_t getApHwInfo(int32_t type, ap_hw_info *buf)
{
    const ap_hw_info *rec = getApHwInfoPtr(type);
    if (rec == nullptr || buf == nullptr)
        return 0;
    std::memcpy(buf, rec, sizeof *rec);
    return 1;
}

// Operating mode 0 is the base set; any other takes the first entry of that
// number.
APDESC_API const ap_radio_hw_info *getApRadioHwInfoPtr(int32_t type, int32_t opmode)
{
    const ap_hw_info *rec = getApHwInfoPtr(type);
    if (rec == nullptr)
        return nullptr;
    if (opmode == 0)
        return rec->radios;
    const ap_opmode_info *entry =
        apdesc::find_first(apdesc::opmode_entries(*rec),
                           [opmode](const ap_opmode_info &e) { return e.opmode == opmode; });
    return entry ? entry->radios : nullptr;
}

} // extern "C"
