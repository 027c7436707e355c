/*
 * apdesc.h - the platform-description library of the Vorna AP operating
 * system.
 *
 * Rules that hold for every declaration below:
 *  - All strings are NUL-terminated. Inputs the library only reads are const.
 *  - Results point into the library's constant tables, into a static buffer
 *    of the library (valid until the next call of the same operation) or
 *    back to the caller's argument. Callers never free a result.
 *  - Text readers take a buffer and its capacity, copy at most capacity - 1
 *    bytes and always terminate the copy; a value that does not fit is cut.
 *  - The constant tables may be read from any thread. The process-wide state
 *    (flash map cache, manufacturing copy, the one inventory, the static
 *    result buffers) serves one thread at a time: callers that share the
 *    library between threads serialise those calls themselves.
 *  - Nothing needs initialising. The library reaches the AP only through the
 *    platform services declared in apdesc_platform.h.
 *  - Record layouts are those of the 32-bit big-endian target; offsets in the
 *    comments assume 4-byte pointers.
 */
#ifndef APDESC_H
#define APDESC_H

#include <stdint.h>

#include "apdesc_platform.h"

#if defined(_WIN32)
#define APDESC_API
#else
#define APDESC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ========================================================================
 * AP catalogue: AP types
 * ======================================================================== */

/* The table's rows are listed in apdesc_ap_types.def, and its counts follow
 * from the list (apdesc_ap_type_counts.h): AP_TYPE_COUNT, AP_TYPE_LAST and
 * AP_HW_INFO_COUNT are int constant expressions in C and C++ (not for #if).
 * The library's own sources are built with APDESC_NO_AP_TYPE_COUNTS and
 * include the counts where they use them, so that a new row rebuilds only
 * those. */
#ifndef APDESC_NO_AP_TYPE_COUNTS
#include "apdesc_ap_type_counts.h"
#endif

#define AP_TYPE_UNKNOWN 0
#define AP_TYPE_COUNT   (0 + apdesc_ap_type_rows_) /* rows of __ap_types */
#define AP_TYPE_LAST    (AP_TYPE_COUNT - 1)        /* highest AP type of the table */

typedef struct ap_type_entry {
    int32_t type;      /*  0: AP type, equal to the row number */
    const char *name;  /*  4: model name, unique ignoring ASCII case */
    int32_t reg_index; /*  8: registration index, type - 1 */
} ap_type_entry;

APDESC_API extern ap_type_entry __ap_types[];
APDESC_API extern int32_t __n_ap_types;

/* AP type of a model name (ASCII case ignored); 0 when unknown. */
APDESC_API int32_t getApTypeFromString(const char *name);
/* Registration index of a model name (ASCII case ignored); -1 when unknown. */
APDESC_API int32_t getRegApIndexFromString(const char *name);
/* Registration index of an AP type, read from row `type`; -1 outside 0..AP_TYPE_LAST. */
APDESC_API int32_t getRegApIndexFromType(int32_t type);
/* Model name of a registration index; "AP-UNKNOWN" when no row holds it. */
APDESC_API const char *getRegApString(int32_t reg_index);
/* Model name of an AP type; "AP-UNKNOWN" when no row holds it. */
APDESC_API const char *getApString(int32_t type);
/* AP type of a registration index; 0 when no row holds it. */
APDESC_API int32_t getAptypeFromRegApIndex(int32_t reg_index);

/* ========================================================================
 * AP catalogue: hardware definition records
 * ======================================================================== */

/* AP_HW_INFO_COUNT: the records of __ap_hw_def, one per APDESC_AP_TYPE_HW row. */
#define AP_HW_INFO_COUNT      (0 + apdesc_ap_hw_rows_)
#define AP_MAX_RADIOS         3 /* radio slots of a radio set */
#define AP_MAX_FLASH_VARIANTS 2
#define AP_MAX_PARTITIONS     21
#define AP_MAX_GPIOS          25
#define AP_MAX_LEDS           10
#define AP_MAX_LED_MODES      4
#define AP_MAX_PORTS          11

/* Bits of ap_hw_info.flags */
#define AP_FLAG_STANDARD_SERIAL 0x80000000u
#define AP_FLAG_SIGNED_IMAGES   0x20000000u
#define AP_FLAG_FACTORY_CERT    0x02000000u
#define AP_FLAG_TLV_INVENTORY   0x00080000u
#define AP_FLAG_RSDB            0x00004000u
#define AP_FLAG_DUAL5G          0x00002000u
#define AP_FLAG_TRI_RADIO       0x00001000u
#define AP_FLAG_OPMODE_FAMILY   0x00007000u
#define AP_FLAG_DYNAMIC_MODE    0x00000800u
#define AP_FLAG_BRCM            0x00000400u
#define AP_FLAG_QCA             0x00000200u
#define AP_FLAG_WPA3            0x00000100u
#define AP_FLAG_AES_GCM         0x00000040u
#define AP_FLAG_MBO             0x00000020u
#define AP_FLAG_6G              0x00000010u
#define AP_FLAG_ILI             0x00000008u

/* Bits of ap_hw_info.flags2 */
#define AP_FLAG2_MUMIMO_AMSDU_WAR 0x00200000u
#define AP_FLAG2_USB_ENET         0x00004000u
#define AP_FLAG2_11AX             0x00001000u
#define AP_FLAG2_11MC             0x00000800u
#define AP_FLAG2_MOBILITY_MP      0x00000400u
#define AP_FLAG2_PRECISE_RADAR    0x00000200u
#define AP_FLAG2_VELTSPAN         0x00000020u

/* Capability bits of a radio */
#define AP_HT_CAP_HT      0x80000000u /* ht_caps: 802.11n */
#define AP_VHT_CAP_VHT    0x80000000u /* vht_caps: 802.11ac */
#define AP_VHT_CAP_MUMIMO 0x04000000u /* vht_caps: MU-MIMO */
#define AP_PORT_FLAG_LACP 0x02000000u /* ap_port_entry.flags */

/* TPM kinds of ap_hw_info.tpm_type */
#define AP_TPM_NONE   0
#define AP_TPM_PSEUDO 4
#define AP_TPM_20     5

/* Band codes of ap_radio_hw_info.band */
#define AP_BAND_2GHZ 0
#define AP_BAND_5GHZ 1
#define AP_BAND_NONE 2

/* Cache types of ap_flash_partition.cache_type; each names one partition */
#define AP_CACHE_NONE        (-1)
#define AP_CACHE_MESH_PROV   0 /* "mesh_prov" */
#define AP_CACHE_MESH_CERT   1 /* "mesh_cert" */
#define AP_CACHE_RAP         2 /* "rap" */
#define AP_CACHE_SCRATCH     3 /* "scratch" */
#define AP_CACHE_CACHE       4 /* "cache" */
#define AP_CACHE_FAT_AP      5 /* "fat_ap" */
#define AP_CACHE_DRT         6 /* "drt" */
#define AP_CACHE_WIFI_CLIENT 7 /* "wifi_client" */

/* Kinds of ap_led_entry.kind and ap_port_entry.kind */
#define AP_LED_KIND_GPIO      1
#define AP_LED_KIND_REGISTER  3
#define AP_PORT_KIND_ETHERNET 2
#define AP_PORT_KIND_OTHER    6

typedef struct ap_chan_range {
    uint32_t lo; /* 0: first channel, inclusive */
    uint32_t hi; /* 4: last channel, inclusive */
} ap_chan_range;

/* The two lists below end in a flexible array: C99, and in C++ an extension
 * of GCC and Clang with the same layout, accepted here also under
 * -Wpedantic. */
#ifdef __cplusplus
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
typedef struct ap_scan_range_list {
    uint32_t reserved;      /* 0: not read */
    uint32_t count;         /* 4 */
    ap_chan_range ranges[]; /* 8 */
} ap_scan_range_list;

typedef struct ap_pwr_restriction {
    int32_t key;   /* 0 */
    int32_t value; /* 4: RESTRICT_ANY_VALUE matches every value */
} ap_pwr_restriction;

typedef struct ap_pwr_restriction_list {
    uint32_t count;             /* 0 */
    ap_pwr_restriction pairs[]; /* 4 */
} ap_pwr_restriction_list;
#ifdef __cplusplus
#pragma GCC diagnostic pop
#endif

typedef struct ap_chan_list {
    int32_t band;       /*  0 */
    int32_t subband;    /*  4 */
    uint32_t num_chans; /*  8 */
    const void *chans;  /* 12: handed out unexamined */
} ap_chan_list;

/* One radio (236 bytes). */
typedef struct ap_radio_hw_info {
    int32_t band;                          /*   0: AP_BAND_* */
    int32_t subband;                       /*   4: 0 the whole band, else see chan_ranges */
    uint32_t num_chan_ranges;              /*   8 */
    const ap_chan_range *chan_ranges;      /*  12 */
    const ap_scan_range_list *scan_ranges; /*  16: or NULL */
    uint32_t reserved_20[2];               /*  20 */
    uint32_t ht_caps;                      /*  28: AP_HT_CAP_HT */
    uint32_t reserved_32;                  /*  32 */
    uint32_t reserved_36;                  /*  36 */
    uint8_t reserved_40[4];                /*  40 */
    uint32_t vht_caps;                     /*  44: AP_VHT_CAP_*, MCS map in bits 0-15 */
    uint8_t vht_streams;                   /*  48 */
    uint8_t reserved_49[3];                /*  49 */
    uint32_t reserved_52;                  /*  52 */
    uint32_t reserved_56;                  /*  56 */
    int32_t ext_antenna;                   /*  60: nonzero: external antenna connectors */
    uint32_t reserved_64;                  /*  64 */
    uint32_t reserved_68;                  /*  68 */
    uint32_t reserved_72;                  /*  72 */
    uint32_t reserved_76;                  /*  76 */
    uint32_t reserved_80;                  /*  80 */
    uint32_t reserved_84;                  /*  84 */
    uint32_t reserved_88;                  /*  88 */
    uint32_t reserved_92;                  /*  92 */
    char ifname[32];                       /*  96: not read */
    char ifname_alt[32];                   /* 128: not read */
    uint32_t reserved_160[2];              /* 160 */
    uint32_t reserved_168;                 /* 168 */
    uint32_t reserved_172;                 /* 172 */
    uint32_t reserved_176;                 /* 176 */
    uint32_t reserved_180[13];             /* 180 */
    uint32_t reserved_232;                 /* 232 */
} ap_radio_hw_info;

/* The radio set of one operating mode (716 bytes). */
typedef struct ap_opmode_info {
    int32_t opmode;                                  /* 0: 1 to 7 */
    const ap_pwr_restriction_list *pwr_restrictions; /* 4: or NULL */
    ap_radio_hw_info radios[AP_MAX_RADIOS];          /* 8 */
} ap_opmode_info;

/* A flash partition (28 bytes). */
typedef struct ap_flash_partition {
    const char *name;    /*  0 */
    uint32_t map_addr;   /*  4: not read */
    uint32_t offset;     /*  8: byte offset in the device */
    uint32_t size;       /* 12: bytes */
    int32_t cache_type;  /* 16: -1 for none */
    uint32_t block_size; /* 20: not read */
    const char *device;  /* 24: device node path */
} ap_flash_partition;

/* One flash layout (620 bytes). */
typedef struct ap_flash_variant {
    const char *name;                                 /*   0: not read */
    uint32_t flash_size;                              /*   4: not read */
    const char *min_version;                          /*   8: "M.m.p", or NULL */
    uint32_t reserved_12[2];                          /*  12 */
    const char *image_regex;                          /*  20: POSIX ERE, or NULL */
    uint32_t reserved_24;                             /*  24 */
    ap_flash_partition partitions[AP_MAX_PARTITIONS]; /*  28 */
    uint32_t num_partitions;                          /* 616 */
} ap_flash_variant;

/* A GPIO line (8 bytes), not read by the library. */
typedef struct ap_gpio_entry {
    int32_t line;     /* 0 */
    const char *name; /* 4 */
} ap_gpio_entry;

/* A mode of a register-driven LED (40 bytes). */
typedef struct ap_led_mode {
    const char *name;     /*  0: "normal", "off", "on" */
    uint32_t actions[8];  /*  4 */
    uint32_t num_actions; /* 36 */
} ap_led_mode;

/* An LED (172 bytes), not read by the library. */
typedef struct ap_led_entry {
    const char *name; /*   0 */
    int32_t kind;     /*   4: 1 GPIO line, 3 register writes */
    union {
        struct {
            int32_t line;          /*  8 */
            int32_t active_high;   /* 12 */
            uint32_t reserved[38]; /* 16 */
        } gpio;
        ap_led_mode modes[AP_MAX_LED_MODES]; /* 8 */
    } u;
    uint32_t num_modes; /* 168: kind 3 only */
} ap_led_entry;

/* A wired port (16 bytes). */
typedef struct ap_port_entry {
    const char *ifname; /*  0 */
    int32_t kind;       /*  4: 2 Ethernet, 6 other; not read */
    uint32_t flags;     /*  8: AP_PORT_FLAG_LACP */
    uint32_t flags2;    /* 12: not read */
} ap_port_entry;

/* The hardware definition record of one model (4,604 bytes). */
typedef struct ap_hw_info {
    int32_t ap_type;                                        /*    0 */
    int32_t num_radios;                                     /*    4 */
    uint32_t flags;                                         /*    8: AP_FLAG_* */
    uint32_t flags2;                                        /*   12: AP_FLAG2_* */
    uint32_t reserved_16;                                   /*   16 */
    uint32_t reserved_20[2];                                /*   20 */
    uint32_t reserved_28;                                   /*   28 */
    uint32_t reserved_32[2];                                /*   32 */
    uint32_t reserved_40;                                   /*   40 */
    const char *reg_id;                                     /*   44: not read */
    const char *reg_model;                                  /*   48: not read */
    int32_t rssi_meter;                                     /*   52 */
    uint32_t reserved_56[2];                                /*   56 */
    uint32_t reserved_64;                                   /*   64 */
    uint32_t reserved_68;                                   /*   68 */
    uint32_t reserved_72;                                   /*   72 */
    uint32_t reserved_76;                                   /*   76 */
    uint32_t reserved_80[3];                                /*   80 */
    uint32_t reserved_92;                                   /*   92 */
    uint32_t reserved_96[3];                                /*   96 */
    uint32_t reserved_108;                                  /*  108 */
    const char *platform_info_path;                         /*  112: not read */
    uint32_t reserved_116;                                  /*  116 */
    int32_t reserved_120[2];                                /*  120 */
    int32_t reserved_128[2];                                /*  128 */
    uint32_t reserved_136[5];                               /*  136 */
    uint32_t reserved_156;                                  /*  156 */
    ap_flash_variant flash_variants[AP_MAX_FLASH_VARIANTS]; /*  160 */
    int32_t num_flash_variants;                             /* 1400 */
    ap_gpio_entry gpios[AP_MAX_GPIOS];                      /* 1404 */
    int32_t num_gpios;                                      /* 1604 */
    uint32_t reserved_1608[18];                             /* 1608 */
    ap_led_entry leds[AP_MAX_LEDS];                         /* 1680 */
    int32_t num_leds;                                       /* 3400 */
    uint32_t reserved_3404;                                 /* 3404 */
    uint32_t reserved_3408;                                 /* 3408 */
    ap_radio_hw_info radios[AP_MAX_RADIOS];                 /* 3412: the base radio set */
    uint32_t reserved_4120[2];                              /* 4120 */
    int32_t num_chan_lists;                                 /* 4128 */
    const ap_chan_list *chan_lists;                         /* 4132 */
    const ap_opmode_info *opmodes;                          /* 4136 */
    int32_t num_opmodes;                                    /* 4140 */
    uint8_t reserved_4144[3];                               /* 4144 */
    uint8_t max_ssids;                                      /* 4147 */
    uint32_t reserved_4148;                                 /* 4148 */
    int32_t num_eth_ports;                                  /* 4152 */
    ap_port_entry ports[AP_MAX_PORTS];                      /* 4156 */
    uint32_t reserved_4332;                                 /* 4332 */
    int32_t outdoor;                                        /* 4336: 1 outdoor model */
    uint32_t reserved_4340;                                 /* 4340 */
    uint32_t os_version[3];                                 /* 4344: not read */
    uint32_t boot_version[3];                               /* 4356: not read */
    const char *board_regex;                                /* 4368: not read */
    uint32_t reserved_4372;                                 /* 4372 */
    uint8_t machine_boot_type;                              /* 4376 */
    uint8_t machine_os_type;                                /* 4377 */
    uint8_t kap_os_type;                                    /* 4378 */
    uint8_t tpm_type;                                       /* 4379: AP_TPM_* or another TPM */
    const char *usb_power_path;                             /* 4380: not read */
    const char *usb_bus;                                    /* 4384: not read */
    const char *usb_driver;                                 /* 4388: not read */
    uint32_t reserved_4392;                                 /* 4392 */
    uint32_t reserved_4396;                                 /* 4396 */
    uint32_t reserved_4400;                                 /* 4400 */
    uint32_t reserved_4404[2];                              /* 4404 */
    uint32_t reserved_4412;                                 /* 4412 */
    uint32_t reserved_4416;                                 /* 4416 */
    uint32_t os_req[4];                                     /* 4420: flag, version triple */
    uint32_t reserved_4436[9];                              /* 4436 */
    uint32_t os_req2[4];                                    /* 4472: flag, version triple */
    uint32_t reserved_4488[9];                              /* 4488 */
    uint32_t boot_req[4];                                   /* 4524: flag, version triple */
    uint32_t reserved_4540[10];                             /* 4540 */
    uint32_t reserved_4580;                                 /* 4580 */
    uint32_t reserved_4584;                                 /* 4584 */
    uint32_t reserved_4588[3];                              /* 4588 */
    uint32_t reserved_4600;                                 /* 4600 */
} ap_hw_info;

APDESC_API extern ap_hw_info __ap_hw_def[];
APDESC_API extern ap_hw_info *this_ap_hw_info;

/* The first record of __ap_hw_def. */
APDESC_API const ap_hw_info *getApHwInfoArray(void);
/* AP_HW_INFO_COUNT, whatever the table holds. */
APDESC_API int32_t getApHwInfoCount(void);
/* The record of an AP type known to the type table, or NULL. */
APDESC_API const ap_hw_info *getApHwInfoPtr(int32_t type);
/* Copies the record of `type` into `buf` (sizeof(ap_hw_info) bytes) and
 * returns 1; 0 with `buf` untouched when there is no record (or `buf` is
 * NULL). */
APDESC_API int32_t getApHwInfo(int32_t type, ap_hw_info *buf);
/* The first of the three radio slots of the radio set of `opmode` (0: the
 * base set), or NULL. */
APDESC_API const ap_radio_hw_info *getApRadioHwInfoPtr(int32_t type, int32_t opmode);

/* ========================================================================
 * AP catalogue: capability queries
 *
 * Predicates answer 1 or 0, and 0 when the AP type has no hardware
 * definition. Functions without an argument ask about the running AP.
 * ======================================================================== */

#define AP_MACHINE_TYPE_NONE 0x999999 /* machine-type getters without a record */

/* Queries of a type's record: a flag bit (AP_FLAG_*, AP_FLAG2_*) is set, or
 * what the row's comment in the list file says. */
#define APDESC_FLAG_QUERY(name, word, mask) APDESC_API int32_t name(int32_t type);
#define APDESC_RECORD_QUERY(name)           APDESC_API int32_t name(int32_t type);
#include "apdesc_type_queries.def"
#undef APDESC_FLAG_QUERY
#undef APDESC_RECORD_QUERY

/* USB Ethernet support (AP_FLAG2_USB_ENET) of the running AP; 0 without a
 * record. */
APDESC_API int32_t ap_is_support_usb_enet(void);
/* Machine types of the running AP (0 to 255), or AP_MACHINE_TYPE_NONE. */
APDESC_API int32_t ap_get_machine_boot_type(void);
APDESC_API int32_t ap_get_machine_os_type(void);
APDESC_API int32_t ap_get_kap_os_type(void);
/* The same for a model name (ASCII case ignored). */
APDESC_API int32_t ap_get_machine_boot_type_for_String(const char *name);
APDESC_API int32_t ap_get_machine_os_type_for_String(const char *name);
APDESC_API int32_t ap_get_kap_os_type_for_String(const char *name);

/* Operating-mode number 0 to 7 of the model's family for the selectors;
 * 0 without a record or without operating-mode radio sets. */
APDESC_API int32_t getApHwOpmode(int32_t type, int32_t rsdb_sel, int32_t dual5g_sel,
                                 int32_t tri_sel);
/* Override 2 answers 1 and override 1 answers 0 without a lookup; otherwise
 * 1 exactly when the record's outdoor field is 1. */
APDESC_API int32_t ap_is_outdoor_ap(int32_t type, int32_t override);
/* Whether a record counts as a LACP radio AP (see the documentation); 0 for
 * a NULL record. */
APDESC_API int32_t ap_is_lacp_radio(const ap_hw_info *rec, int32_t invert);

/* ========================================================================
 * AP catalogue: radio band and channel checks
 * ======================================================================== */

#define MAX_24GHZ_CHANNEL  14
#define RESTRICT_ANY_VALUE 2

/* 1 when `channel` is allowed on the last radio of `band` and `subband` in
 * the radio set of `opmode`; else 0. */
APDESC_API int32_t isChannelInBandRange(int32_t type, int32_t opmode, int32_t band, int32_t subband,
                                        uint32_t channel);
/* 1 when `channel` lies in that radio's scan ranges; else 0. */
APDESC_API int32_t isChannelInScanBandRange(int32_t type, int32_t opmode, int32_t band,
                                            int32_t subband, uint32_t channel);
/* 1 with both outputs set for the first channel list of `band` and
 * `subband`; 0 with the outputs untouched (also for a NULL record or
 * output). */
APDESC_API int32_t getApChanList(const ap_hw_info *rec, int32_t band, int32_t subband,
                                 const void **chans_out, uint32_t *num_out);
/* 1 when `opmode` is allowed under its power restrictions (always for 0);
 * 0 when restricted or the model has no entry for it. */
APDESC_API int32_t check_ap_pwr_opmode_restrictions(int32_t type, int32_t opmode, int32_t key,
                                                    int32_t value);

/* ========================================================================
 * Flash: partition map of the running AP
 *
 * The first call learns the running AP's type and record; when it has no
 * record, or its flash variant cannot be had (negative, or 2 or more), the
 * process is aborted. The variant index is asked afresh on every call.
 * ======================================================================== */

/* The partition of that name (exact, case-sensitive) in the current variant,
 * or NULL (also for a NULL name). Points into __ap_hw_def. */
APDESC_API const ap_flash_partition *apflash_get_info_by_name(const char *name);
/* The first partition with that cache type (-1: none), or NULL. */
APDESC_API const ap_flash_partition *apflash_get_info_by_cache_type(int32_t cache_type);
/* 1 when an image of that version suits the current variant: newer than its
 * minimum version, or equal to it with `text` matching its image pattern
 * (POSIX ERE; a NULL text counts as ""). 0 for an older version or no match;
 * 1 whenever the variant gives no way to decide. */
APDESC_API int32_t apflash_check_version_compatibility(uint32_t major, uint32_t minor,
                                                       uint32_t patch, const char *text);

/* ========================================================================
 * Flash: manufacturing data of the running AP
 *
 * `type` selects the TLV inventory or the legacy record; the data always
 * comes from the running AP's "mfg" partition, read once per process (a
 * failed read is tried again by the next reader). Text readers copy at most
 * size - 1 bytes and terminate the copy. 0 on success, -1 on failure (also
 * for a NULL buffer) unless stated otherwise.
 * ======================================================================== */

#define AP_TYPE_FIXED_SERIAL_A 17        /* types whose serial number is in */
#define AP_TYPE_FIXED_SERIAL_B 18        /* three fixed bytes of the flash */
#define AP_FIXED_SERIAL_OFFSET 0x7FC063u /* on the default device (NULL) */

/* Card 1's "Minor Rev/Variant", card 0's "Service Tag", card 1's "Assembly",
 * card 0's "FIPS"; -1 on an AP without TLV inventory. */
APDESC_API int32_t get_card_minor_rev(int32_t type, char *buf, uint32_t size);
APDESC_API int32_t get_service_tag(int32_t type, char *buf, uint32_t size);
APDESC_API int32_t get_cpu_assembly_num(int32_t type, char *buf, uint32_t size);
APDESC_API int32_t get_fips_tag(int32_t type, char *buf, uint32_t size);
/* The "Serial" TLV, or the 9 serial bytes of the legacy record. */
APDESC_API int32_t get_standard_serial_num(int32_t type, char *buf, uint32_t size);
/* Copies up to `size` raw bytes of the wired MAC address; no terminator. */
APDESC_API int32_t get_mac_addr(uint8_t *buf, uint32_t size);
/* "major.minor" hardware revision of the running AP, cut to fit. */
APDESC_API int32_t ap_get_hw_revision(char *buf, uint32_t size);
/* Stores up to `max` numbers of the "n:n:..." maximum EIRP list; the number
 * stored, or -1 (no list, or a field without digits). */
APDESC_API int32_t get_manuf_eirp(int32_t type, int32_t *values, int32_t max);
/* The "Country" TLV text, whatever `type` says. */
APDESC_API int32_t __ap_get_tlv_ccode(int32_t type, char *buf, uint32_t size);
/* The serial number from the source that applies to `type`: the standard
 * one, else the "sn" partition, else (types 17 and 18) the fixed bytes. */
APDESC_API int32_t ap_get_sys_serial_num(int32_t type, char *buf, uint32_t size);
/* The serial number from three fixed flash bytes; returns 1 in every case,
 * with the empty text when the read fails or the number does not fit. */
APDESC_API int32_t get_lumet_serial_num(char *buf, uint32_t size);
/* Closes the readers' opening of the inventory; the copy stays. */
APDESC_API void ap_manuf_delete_inventory(void);

/* The readers above for the running AP (getApType()). */
APDESC_API int32_t get_ap_max_eirp(int32_t *values, int32_t max);
APDESC_API int32_t get_ap_service_tag(char *buf, uint32_t size);
APDESC_API int32_t get_ap_cpu_assembly_num(char *buf, uint32_t size);
APDESC_API int32_t get_ap_serial_num(char *buf, uint32_t size);
APDESC_API int32_t get_sys_serial_num(char *buf, uint32_t size);

/* 1 when the minor revision ends in "ab". */
APDESC_API int32_t ap_is_abbreviation_ap(void);
/* 1 when the FIPS tag is "yes". */
APDESC_API int32_t ap_is_fips_sku(void);

/* ========================================================================
 * Flash: the country code bound to the serial number
 *
 * The record is the text "CCODE-" country "-" digest, the digest being 40
 * lower-case hexadecimal digits of SHA-1 over the country code, the byte
 * CCODE_DIGEST_SEPARATOR and the serial number. It is the "Country" TLV of
 * card 0 on an AP with TLV inventory, else the start of the "cc" partition
 * (followed by 0xFF bytes). Writing and erasing rewrite the whole partition
 * and write nothing when any step before the write fails.
 * ======================================================================== */

#define CCODE_DIGEST_SEPARATOR 0x1F /* between country code and serial number */
#define CCODE_RECORD_SIZE      64   /* bytes of the record that are verified */
#define CCODE_MAX_VERIFIED     9    /* characters of the country code verified */
#define CCODE_WORK_BUFFER_SIZE 2048 /* the inventory image of "mfg" must fit */
#define CCODE_TLV_TEXT_MAX     128  /* limit of the TLV record text, terminator included */

/* Failures of ap_write_ccode and ap_erase_ccode: the code macros of the
 * list file, whose rows give their meanings. */
#define APDESC_CCODE_RESULT(code, message)
#define APDESC_CCODE_WRITE_RESULT(code, message)
#define APDESC_CCODE_ERASE_RESULT(code, message)
#include "apdesc_ccode_results.def"
#undef APDESC_CCODE_RESULT
#undef APDESC_CCODE_WRITE_RESULT
#undef APDESC_CCODE_ERASE_RESULT

/* Partition copy during a country code write or erase; NULL between calls. */
APDESC_API extern uint8_t *global_cc_buf;

/* Always 0. `dest` receives the verified country code, "NONE" (no record)
 * or "INVLD" (a record that does not verify), cut to size - 1 characters;
 * size <= 0 leaves it untouched. Reads at most CCODE_RECORD_SIZE bytes. */
APDESC_API int32_t get_ap_ccode(char *dest, int32_t size);
/* Both take the lock of the "mfg" writers (an advisory flock on
 * /var/lock/apdesc-mfg.lock) around reading and writing the partition,
 * waiting for it at most 10 seconds; when it cannot be had, or the lock file
 * was removed or replaced meanwhile, they fail with their flash write code
 * (CCODE_WRITE_ERR_FLASH, CCODE_ERASE_ERR_FLASH) and nothing written. */
/* 0 when written, or a CCODE_ERR_* / CCODE_WRITE_ERR_* code. */
APDESC_API int32_t ap_write_ccode(const char *country);
/* 0 when removed, or a CCODE_ERR_* / CCODE_ERASE_ERR_* code. */
APDESC_API int32_t ap_erase_ccode(void);
/* Inventory callbacks of the writer and the eraser, over global_cc_buf,
 * which must hold the "mfg" partition: reading fills it from flash and
 * copies its first `size` bytes out, writing copies `size` bytes in. 0, or
 * -1 without global_cc_buf, without "mfg", or for a size beyond "mfg". */
APDESC_API int32_t ccode_read_inventory(uint8_t *buffer, uint32_t size);
APDESC_API int32_t ccode_write_inventory(uint8_t *buffer, uint32_t size);

/* ========================================================================
 * Inventory store
 * ======================================================================== */

#define INVENT_MAGIC           0x414E4956u /* "ANIV" */
#define INVENT_FORMAT_VERSION  1
#define INVENT_HEADER_SIZE     12
#define INVENT_REC_CARD        0x0001
#define INVENT_REC_END         0xFFFF
#define INVENT_NO_PARENT       0xFFFF
#define INVENT_MAX_CARDS       8
#define INVENT_MAX_TLVS        12
#define INVENT_MAX_TLV_DATA    96
#define INVENT_MAX_INVENTORIES 1
#define INVENT_MAX_IMAGE_SIZE  9680
/* Record, card and TLV headers: type and length, then card number and parent. */
#define INVENT_REC_HEADER_SIZE  4
#define INVENT_CARD_HEADER_SIZE 8
#define INVENT_TLV_HEADER_SIZE  4

/* TLV types, card types and result codes (invent_error() gives their
 * messages): the code macros of the list files. */
#define APDESC_INVENT_TLV(code, label, kind, key)
#include "apdesc_invent_tlvs.def"
#undef APDESC_INVENT_TLV
#define APDESC_INVENT_CARD(code, label, key)
#include "apdesc_invent_cards.def"
#undef APDESC_INVENT_CARD
#define APDESC_INVENT_RESULT(code, message)
#include "apdesc_invent_results.def"
#undef APDESC_INVENT_RESULT

typedef uint32_t invent_handle;
typedef int32_t (*invent_read_fn)(uint8_t *buffer, uint32_t size);
typedef int32_t (*invent_write_fn)(uint8_t *buffer, uint32_t size);

/*
 * The store holds one inventory per process. Its cards outlive every opening:
 * invent_init merges an image over them, invent_delete_inventory keeps them.
 * Every operation but invent_setup returns -8 for a handle that is not the
 * open inventory's, and every operation taking a card number returns -8 for
 * a number of 8 or more; neither changes anything.
 */

/* Not read or written by the store. */
APDESC_API extern int32_t inventory_init;

/* Big-endian field readers over any address. */
APDESC_API int32_t invent_getshort(const void *p);
APDESC_API uint32_t invent_getlong(const void *p);
/* CRC-32 (IEEE 802.3) continued from `crc`; 0 for a NULL `buf`. */
APDESC_API uint32_t crc32(uint32_t crc, const void *buf, uint32_t len);
/* The same update without the inversions; 0 for a NULL `buf`. */
APDESC_API uint32_t crc32_no_comp(uint32_t crc, const void *buf, uint32_t len);

/* Opens the one inventory over a caller's buffer and callbacks, calling
 * neither: 0 and the handle in *out; -7 while open (*out untouched); -8 for a
 * NULL buffer, callback or `out`. */
APDESC_API int32_t invent_setup(uint8_t *buffer, uint32_t size, invent_read_fn read,
                                invent_write_fn write, invent_handle *out);
/* Reads the image through the read callback (its result unused) and merges
 * it over the cards: 1 when accepted. A rejected image prints
 * "Inventory uninitialized - setting up empty inventory: <message>" and
 * returns 0, the cards unchanged: bad magic, unknown version, bad CRC, or
 * records that break the format ("Unknown format"). The check zeroes the
 * image's CRC bytes in the buffer, so the same buffer is not accepted twice. */
APDESC_API int32_t invent_init(invent_handle h);
/* Encodes the cards in use and hands the whole buffer to the write callback:
 * its result, or -5 (callback not called) when the image does not fit. */
APDESC_API int32_t invent_save(invent_handle h);
/* Brings a card into use under `parent` with its card type in the first
 * slot; the other slots keep what they held. 0. */
APDESC_API int32_t invent_set_card(invent_handle h, uint32_t card, uint8_t type, uint16_t parent);
/* Takes a card out of use, keeping its slots. 0. */
APDESC_API int32_t invent_del_card(invent_handle h, uint32_t card);
/* Replaces the value of the type or fills the first free slot (cut to 96
 * bytes), also on a card not in use: 0; -4 when the card is full; -8 for a
 * NULL `data` with a length. */
APDESC_API int32_t invent_add_tlv(invent_handle h, uint32_t card, uint16_t type, const void *data,
                                  uint32_t length);
/* 0; -4 when the card holds no TLV of that type. */
APDESC_API int32_t invent_remove_tlv(invent_handle h, uint32_t card, uint16_t type);
/* Copies a TLV value, unterminated; *length holds the capacity on entry and
 * the bytes copied on return. -8 when the card is not in use or holds no such
 * TLV (then *length is 0 and, with room, the first byte 0); -8 for a NULL
 * `length`, or a NULL `buffer` with a capacity, before touching either. */
APDESC_API int32_t invent_get_card_tlv(invent_handle h, uint32_t card, uint16_t type, void *buffer,
                                       uint32_t *length);
/* Only the open inventory can adopt itself (`child` == `h`): records the
 * link and, if `card` is in use, hangs it under `parent_card`. 0; -8 for a
 * `parent_card` or `card` of 0xFFFF or another `child`. */
APDESC_API int32_t invent_adopt_inventory(invent_handle h, invent_handle child,
                                          uint16_t parent_card, uint16_t card);
/* Cards owned by the adopted inventory return to `h`; the link is cleared. 0. */
APDESC_API int32_t invent_orphan_inventory(invent_handle h);
/* Closes the inventory; the cards stay. 0. */
APDESC_API int32_t invent_delete_inventory(invent_handle h);

/* Flat listing of every card in use and its TLVs on standard output;
 * nothing for a foreign handle. */
APDESC_API void invent_dump(invent_handle h);
/* The manufacturing information as a card tree from the root cards on
 * standard output (cards off the tree are left out); nothing for a foreign
 * handle. */
APDESC_API void invent_mfginfo(invent_handle h);
/* Message of a result code; outside the table "Error %u\n" with the negated
 * code, in a static buffer valid until the next such call. */
APDESC_API const char *invent_error(int32_t code);

/* ========================================================================
 * Regulatory domain: record and country-table queries
 * ======================================================================== */

#define COUNTRY_RECORD_MAGIC 0xC0FFEEEEu
#define COUNTRY_RECORD_SIZE  16
#define UNRESTRICTED_INDEX   65534
#define DOMAIN_INVALID       1
#define DOMAIN_COUNTRY       2

/* Record states, indexes of prom_type_str */
#define PROM_TYPE_EMPTY        1
#define PROM_TYPE_UNRESTRICTED 2
#define PROM_TYPE_RESTRICTED   3
#define PROM_TYPE_VALID        4
#define PROM_TYPE_CORRUPTED    5

/* The 16-byte regulatory record, big-endian, as stored. */
typedef struct CountryCodeRecord {
    uint8_t magic[4];    /*  0: C0 FF EE EE */
    uint8_t majorRev;    /*  4 */
    uint8_t minorRev;    /*  5 */
    char domain[6];      /*  6: "UNRST" or a country code */
    uint8_t checksum[4]; /* 12: sum of bytes 0 to 11 */
} CountryCodeRecord;

APDESC_API extern const char *prom_type_str[6];
APDESC_API extern int32_t prom_type;
APDESC_API extern int32_t access_mode;

/* Row of a country code (case ignored), UNRESTRICTED_INDEX for "UNRST",
 * -1 when none. */
APDESC_API int32_t countryIndex(const char *code);
/* The queries on a row index below answer 0 (NULL for getTerritory) for an
 * index outside the table. */
/* 1 when some row names this row's code as its parent. */
APDESC_API int32_t hasSubdomain(int32_t index);
/* 1 when the row has a parent. */
APDESC_API int32_t isSubdomain(int32_t index);
/* 1 when row `child` is a subdomain whose parent code resolves to row
 * `parent` (countryIndex). */
APDESC_API int32_t isSubdomainOf(int32_t parent, int32_t child);
/* 1 when both rows have a territory and the names match, case ignored. */
APDESC_API int32_t isSameTerritory(int32_t a, int32_t b);
/* The row's territory, or NULL. */
APDESC_API const char *getTerritory(int32_t index);
/* 1 when the row's restricted field is 1. */
APDESC_API int32_t isRestrictedDomain(int32_t index);
/* DOMAIN_INVALID, DOMAIN_COUNTRY or UNRESTRICTED_INDEX. */
APDESC_API int32_t domainType(const char *code);
/* "Unrestricted", "Restricted <code>" (static buffer) or "Invalid". */
APDESC_API const char *domainStr(const char *code);
/* PROM_TYPE_EMPTY, _UNRESTRICTED, _RESTRICTED or _CORRUPTED (also for NULL).
 * A domain field without a NUL in its six bytes matches no code. */
APDESC_API int32_t countryPromType(const CountryCodeRecord *rec);
/* Prints the record's state and fields on standard output; nothing for
 * NULL. */
APDESC_API void dumpCountryCode(const CountryCodeRecord *rec);
/* Prints every row of the country table on standard output. */
APDESC_API void listCountries(void);

/* ========================================================================
 * Regulatory domain: storage and audit trail
 * ======================================================================== */

#define WRITE_MODE_DOMAIN  2
#define WRITE_MODE_EMPTY   3
#define WRITE_MODE_CORRUPT 4

/* Copies the record of the cache file "/tmp/countryCode" as stored; all zero
 * when the file is missing, a symbolic link, unreadable or shorter than 16
 * bytes. Always 0. */
APDESC_API int32_t readCountryCode(CountryCodeRecord *out);
/* Carries out a regulatory request (WRITE_MODE_*; `domain` a country index
 * or UNRESTRICTED_INDEX): one audit-trail line, then for an accepted request
 * "Writing..." and "Done" on stdout and the cache file removed. 0, or -1 for
 * an invalid domain (cache file kept, log event subject to the gate). */
APDESC_API int32_t writeCountryCode(int32_t mode, int32_t domain);
/* Appends one audit-trail line "<time>: <message><argument>". */
APDESC_API void writeCountryLog(const char *message, const char *argument);
/* The country table's code of the cache record's country when that country
 * is a restricted domain, else NULL; magic and checksum are not examined. */
APDESC_API const char *findDomainSuffix(void);

/* ========================================================================
 * Identity: the maker, the operating system and the platform
 * ======================================================================== */

/* The maker's private enterprise number and its SNMP arc. ENTERPRISE_ARC is
 * one string literal without a trailing dot, so that a suffix literal
 * appended to it (ENTERPRISE_ARC ".1.2.9999") makes a well-formed identifier. */
#define ENTERPRISE_NUMBER    32473
#define APDESC_STRINGIFY_(x) #x
#define APDESC_STRINGIFY(x)  APDESC_STRINGIFY_(x)
#define ENTERPRISE_ARC       "1.3.6.1.4.1." APDESC_STRINGIFY(ENTERPRISE_NUMBER)

/* Conductor host names: that of earlier releases (the shipped default) and
 * the current one, which ILI-enabled AP types use. */
#define LEGACY_CONDUCTOR_HOST "vornactl"
#define CONDUCTOR_HOST        "vorna-conductor"

typedef struct oem_defs {
    const char *name;             /*  0 */
    const char *shortname;        /*  4 */
    const char *prefix;           /*  8: the build prefix */
    const char *legal;            /* 12 */
    const char *website;          /* 16 */
    const char *supportsite;      /* 20 */
    const char *support_email;    /* 24 */
    const char *licensesite;      /* 28 */
    const char *domainname;       /* 32 */
    const char *setup_network;    /* 36: not read */
    const char *conductor_switch; /* 40 */
    const char *trademark;        /* 44: HTML text */
    int32_t check_oui_on_assoc;   /* 48: 1 to verify stations by OUI */
    const char *banner;           /* 52: not read */
} oem_defs;

typedef struct os_defs {
    const char *osname;
    const char *oslongname;
} os_defs;

typedef struct ems_defs {
    const char *emsname;
    const char *emslongname;
} ems_defs;

typedef struct platform_defs {
    const char *kind;
    const char *flashdir;
    const char *vardir;
    const char *confdir;
} platform_defs;

typedef struct platform_id {
    const char *name;
    const char *short_name;
    const uint32_t *oid; /* one of the controller identifier arrays */
    int32_t oid_len;     /* CONTROLLER_OID_LEN */
    int32_t flags;
} platform_id;

APDESC_API extern const oem_defs __oemdefs;
APDESC_API extern const os_defs __osdefs;
APDESC_API extern const ems_defs __emsdefs;
APDESC_API extern const platform_defs __platform;
APDESC_API extern const platform_id platform_ids[];
APDESC_API extern const int32_t n_platform_ids;

/* Each getter returns its field of __oemdefs, __osdefs or __platform: the
 * same constant string on every call, never NULL. */
APDESC_API const char *oem_get_name(void);
APDESC_API const char *oem_get_shortname(void);
APDESC_API const char *oem_get_legal(void);
APDESC_API const char *oem_get_website(void);
APDESC_API const char *oem_get_supportsite(void);
APDESC_API const char *oem_get_support_email(void);
APDESC_API const char *oem_get_licensesite(void);
APDESC_API const char *oem_get_domainname(void);
APDESC_API const char *oem_get_conductor_switch(void);
APDESC_API const char *oem_get_trademark(void);
/* 1 when stations are verified by OUI on association, else 0. */
APDESC_API int32_t oem_check_oui_on_assoc(void);
APDESC_API const char *oem_get_osname(void);
APDESC_API const char *oem_get_oslongname(void);
APDESC_API const char *platform_get_flashdir(void);
APDESC_API const char *platform_get_vardir(void);
APDESC_API const char *platform_get_confdir(void);
/* CONDUCTOR_HOST for ILI-enabled AP types when the default conductor is the
 * legacy one; the default conductor otherwise. */
APDESC_API const char *oem_get_conductor_switch_by_ap_type(int32_t apType);

/* ========================================================================
 * Identity: controller model catalogue
 * ======================================================================== */

#define MODEL_FLAG_SHORT     1 /* the short name instead of the display name */
#define MODEL_FLAG_NO_SUFFIX 2 /* never add the country suffix */

/* The licence-tiered family: the base row's display name; its tier rows
 * append a tier suffix and are shown as the family. */
#define LICENSE_TIER_FAMILY "Vorna9200"
/* Virtual managed controllers: every name holds the tag; all capacities are
 * shown as the generic model. */
#define VA_CONTROLLER_TAG   "MC-VA"
#define VA_CONTROLLER_MODEL "VornaMC-VA"
/* Conductors: every name holds CONDUCTOR_TAG; hardware conductors also hold
 * HW_CONDUCTOR_TAG and keep their names, virtual ones are shown as
 * VA_CONDUCTOR_MODEL. The controller holding FOLD_EXEMPT_TAG keeps its name. */
#define CONDUCTOR_TAG      "CDR"
#define HW_CONDUCTOR_TAG   "HCDR"
#define FOLD_EXEMPT_TAG    "XCDR"
#define VA_CONDUCTOR_MODEL "VornaCDR-VA"
/* The service card whose code is shown as it stands. */
#define SC_PASSTHROUGH_CODE "SCMX"
/* Identifier of a controller model the AP model catalogue does not hold. */
#define GENERIC_CONTROLLER_OID ENTERPRISE_ARC ".1.1.9999"
/* Integers of a controller identifier array. */
#define CONTROLLER_OID_LEN 10

typedef struct switch_model {
    const char *display_name;   /*  0 */
    const char *short_name;     /*  4 */
    const char *oid;            /*  8: not read */
    const char *internal_model; /* 12: the lookup key, unique */
    const char *build_image;    /* 16: "" for models without an image */
    const char *build_type;     /* 20: "" together with build_image */
} switch_model;

typedef struct model_family_entry {
    char family[15];
    char name[15];
} model_family_entry;

APDESC_API extern const switch_model *__switch_models[];
APDESC_API extern int32_t __n_sm_types;
APDESC_API extern const model_family_entry model[16];

/* The catalogue's records, each an object of its own (see the list file). */
#define APDESC_SWITCH_MODEL(id, DISPLAY, SHORT, OID, INTERNAL, IMAGE, TYPE)                        \
    APDESC_API extern const switch_model __switch_##id;
#include "apdesc_switch_models.def"
#undef APDESC_SWITCH_MODEL

/* Identifiers of older controller platforms, CONTROLLER_OID_LEN integers. */
#define APDESC_CONTROLLER_OID(id, NUMBER)                                                          \
    APDESC_API extern const uint32_t __controller_oid_##id[CONTROLLER_OID_LEN];
#include "apdesc_controller_oids.def"
#undef APDESC_CONTROLLER_OID

/* Returns `name` itself. */
APDESC_API const char *oem_get_internal_model(const char *name);
/* Folds virtual-appliance capacities: VA_CONTROLLER_MODEL for a name holding
 * VA_CONTROLLER_TAG, VA_CONDUCTOR_MODEL for a virtual conductor, else `name`. */
APDESC_API const char *oem_get_x86_switch_model(const char *name);
/* The folded display (or short) name of an internal model with the country
 * suffix of a restricted domain ("-JP" for "JP3..."); "Unknown" when the
 * model is not in the catalogue. A suffixed name lives in a static buffer
 * until the next suffixed call. */
APDESC_API const char *oem_get_user_visible_switch_model(const char *internal, int32_t flags);
/* The display name (short name with MODEL_FLAG_SHORT), unfolded, without
 * suffix; "N/A" when not in the catalogue. */
APDESC_API const char *oem_get_cdevice_switch_model(const char *internal, int32_t flags);
/* The display name of a LICENSE_TIER_FAMILY row; "N/A" for any other model. */
APDESC_API const char *oem_get_user_visible_license_model(const char *internal);
/* "Unknown-model" on the first call of a process; afterwards the running
 * model's internal (non-zero argument) or user-visible form, which this
 * system does not know: "". */
APDESC_API const char *oem_get_model_internal(int32_t internalForm);
/* The running model's user-visible name: "Unknown" in this system. */
APDESC_API const char *sys_get_model(int32_t flags);
/* The running model cannot be updated: -1. */
APDESC_API int32_t sys_update_model(void);
/* "SC-" and the roman numeral of the number from the fourth character of
 * `code` (0 to 10), in one of four rotating buffers; SC_PASSTHROUGH_CODE for
 * a code beginning with it; `code` itself when shorter than four characters
 * or its number is out of range. */
APDESC_API const char *oem_get_user_visible_sc_model(const char *code);

/* ========================================================================
 * Identity: AP model catalogue
 * ======================================================================== */

/* Identifier of an AP model the catalogue does not hold. */
#define GENERIC_AP_OID ENTERPRISE_ARC ".1.2.9999"

typedef struct ap_model {
    const char *brand_name;         /*  0: unique, not read */
    const char *internal_model;     /*  4: key, unique */
    const char *model_name;         /*  8: not read */
    const char *user_visible_model; /* 12: key, unique */
    const char *oid;                /* 16 */
} ap_model;

APDESC_API extern const ap_model *__ap_models[];
APDESC_API extern int32_t __n_am_types;

/* The catalogue's records, each an object of its own (see the list file). */
#define APDESC_AP_MODEL(id, BRAND, INTERNAL, NAME, VISIBLE, OID)                                   \
    APDESC_API extern const ap_model __ap_##id;
#include "apdesc_ap_models.def"
#undef APDESC_AP_MODEL

/* Lookups by exact, case-sensitive match; the first matching row wins. */
/* The identifier of an internal model; GENERIC_CONTROLLER_OID on a miss. */
APDESC_API const char *oem_get_oid(const char *name);
/* The identifier of an internal model; GENERIC_AP_OID on a miss. */
APDESC_API const char *oem_get_ap_oid(const char *name);
/* The user-visible model of an internal model; `name` itself on a miss. */
APDESC_API const char *oem_ap_user_visible_model(const char *name);
/* The internal model of a user-visible model; `name` itself on a miss. */
APDESC_API const char *oem_get_ap_internal_model(const char *name);

/* ========================================================================
 * Identity: build information
 * ======================================================================== */

/* The build prefix (the maker's one-letter prefix) and the release's build
 * number. */
#define OEM_BUILD_PREFIX "V"
#define OEM_BUILD_NUMBER "(84211)"

typedef struct build_model {
    const char *build_prefix;   /* OEM_BUILD_PREFIX */
    const char *t_build_prefix; /* "T_" OEM_BUILD_PREFIX */
    const char *c_build_prefix; /* "C_" OEM_BUILD_PREFIX */
    const char *f_build_prefix; /* "F_" OEM_BUILD_PREFIX */
} build_model;

APDESC_API extern const build_model __build_model;

/* A build prefix by key ("build_prefix", "t_build_prefix", "c_build_prefix",
 * "f_build_prefix"), or a controller model's "build_image" or "build_type";
 * "" otherwise. */
APDESC_API const char *oem_get_build_info(const char *model, const char *key);
/* The build number, in parentheses. */
APDESC_API const char *oem_get_build_number(void);

#ifdef __cplusplus
}
#endif

#endif /* APDESC_H */
