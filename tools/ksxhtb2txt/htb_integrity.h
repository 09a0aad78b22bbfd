/* The start-up check of a format table. */
#ifndef KSX_HTB_INTEGRITY_H
#define KSX_HTB_INTEGRITY_H

#include <stdio.h>

#include "htb_format_table.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Checks every row before the last one (the end sentinel) and writes one
 * "Integrity Check FAIL: ..." line to `diag` for the first row that fails.
 * Returns 1 when the table is sound, 0 otherwise. */
int htb_integrity_check(const HTBFormatEntry *table, size_t rows, FILE *diag);

#ifdef __cplusplus
}
#endif

#endif
