/*
 * apdesc_ap_type_counts.h - the rows of the AP type table counted, for
 * AP_TYPE_COUNT, AP_TYPE_LAST and AP_HW_INFO_COUNT of apdesc.h: included by
 * apdesc.h (unless APDESC_NO_AP_TYPE_COUNTS is defined, as the library's own
 * sources define it) and by the sources that use a count.
 */
#ifndef APDESC_AP_TYPE_COUNTS_H
#define APDESC_AP_TYPE_COUNTS_H

enum apdesc_ap_type_rows {
    apdesc_ap_type_rows_ = 1 /* AP_TYPE_UNKNOWN */
/* NOLINTBEGIN(bugprone-macro-parentheses): each row is a term of the sum */
#define APDESC_AP_TYPE(name)    +1
#define APDESC_AP_TYPE_HW(name) +1
#include "apdesc_ap_types.def"
#undef APDESC_AP_TYPE
#undef APDESC_AP_TYPE_HW
    ,
    apdesc_ap_hw_rows_ = 0
#define APDESC_AP_TYPE(name)
#define APDESC_AP_TYPE_HW(name) +1
#include "apdesc_ap_types.def"
#undef APDESC_AP_TYPE
#undef APDESC_AP_TYPE_HW
    /* NOLINTEND(bugprone-macro-parentheses) */
};

#endif /* APDESC_AP_TYPE_COUNTS_H */
