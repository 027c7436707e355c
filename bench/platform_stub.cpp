// Do-nothing platform services for the load-cost probe: they let libapdesc
// be loaded with dlopen and unloaded again, which the simulated AP, itself
// linked to libapdesc, would keep from happening. Nothing here is called.
#include "apdesc_platform.h"

extern "C" {

int32_t getApType(void)
{
    return 0;
}

int32_t getApFlashVariant(void)
{
    return 0;
}

int32_t ReadApFlash(uint32_t, uint32_t, void *, const char *)
{
    return -1;
}

int32_t WriteApFlash(uint32_t, uint32_t, const void *, const char *)
{
    return -1;
}

country_code_map_entry country_code_mapping[1];
int32_t wifi_num_cc_mappings = 0;
lg_client_info lgClientInfo;
uint8_t _isdefaultLogLevel;

void *HashFind(void *, uint32_t)
{
    return nullptr;
}

int32_t _vornaNewLog(int32_t, int32_t, int32_t, const char *, ...)
{
    return 0;
}

} // extern "C"
