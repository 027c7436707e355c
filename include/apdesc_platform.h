/*
 * apdesc_platform.h - what libapdesc imports from the AP platform.
 *
 * libapdesc defines none of these names. On the AP they come from the
 * platform's own libraries (device access, the wireless library's country
 * table, the logging library); on a workstation from libapdesc_sim or from a
 * test program's own definitions.
 */
#ifndef APDESC_PLATFORM_H
#define APDESC_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Device access ------------------------------------------------------ */

/* AP type of the running AP; the same on every call within a process, 0 when
 * unknown. */
int32_t getApType(void);

/* Index (0 or 1) of the running AP's flash layout among the flash variants of
 * its hardware definition; negative on failure. */
int32_t getApFlashVariant(void);

/* Copies `length` bytes from `offset` of flash device `device` (NULL: the
 * platform's default device) into `buffer`. 0 when every byte was read,
 * negative otherwise. */
int32_t ReadApFlash(uint32_t offset, uint32_t length, void *buffer, const char *device);

/* Makes `device` hold `length` bytes of `buffer` from `offset` on (erasing is
 * the service's business). 0 on success, non-zero on failure. */
int32_t WriteApFlash(uint32_t offset, uint32_t length, const void *buffer, const char *device);

/* ---- The wireless library's country table -------------------------------- */

typedef struct country_code_map_entry {
    const char *code;  /* word 0: country code, compared ignoring case */
    const void *word1; /* words 1, 2, 4: not read */
    const void *word2;
    const char *countryName; /* word 3: display name */
    const void *word4;
    int32_t restricted;    /* word 5: 1 for a restricted domain */
    const char *parent;    /* word 6: parent country code, or NULL */
    const char *territory; /* word 7: territory name, or NULL */
} country_code_map_entry;

extern country_code_map_entry country_code_mapping[];
extern int32_t wifi_num_cc_mappings;

/* ---- The logging library -------------------------------------------------- */

typedef struct lg_client_info {
    uint8_t reserved[68];
    void *module_table; /* the word at offset 68 on the 32-bit target */
} lg_client_info;

extern lg_client_info lgClientInfo;
extern uint8_t _isdefaultLogLevel;

/* Looks `key` up in a module table; the entry's second 32-bit word is the
 * module's configured level. NULL when absent. */
void *HashFind(void *table, uint32_t key);

int32_t _vornaNewLog(int32_t module, int32_t level, int32_t msg_id, const char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif /* APDESC_PLATFORM_H */
