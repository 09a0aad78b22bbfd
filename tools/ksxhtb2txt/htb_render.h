/* Rendering one record as its text line. */
#ifndef KSX_HTB_RENDER_H
#define KSX_HTB_RENDER_H

#include <stdio.h>

#include "htb_format_plan.h"
#include "htb_output.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes rendering may store past a line's end: the output buffer must hold
 * the plan's longest line and this much more. */
#define HTB_RENDER_OVERRUN 32u

/* Writes the header and the row's text with the record's argument words to
 * `out`; unsupported conversions and a conversion count that differs from
 * the record's argument count are reported on `diag`. `record` holds the id,
 * the two header words and `argCount` argument words. */
void htb_render_record(HtbOutput *out, FILE *diag, const HtbFormatPlan *plan, long rowIndex,
                       const uint32_t *record, uint32_t argCount);

#ifdef __cplusplus
}
#endif

#endif
