/* Decoding of trace records from the ring into text lines. */
#ifndef KSX_HTB_DECODER_H
#define KSX_HTB_DECODER_H

#include <stdio.h>

#include "htb_format_table.h"
#include "htb_trace_input.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HtbDecoder HtbDecoder;

/* Prepares decoding through `table`, whose last row is the end sentinel that
 * no record matches. Decoded text goes to `out`, diagnostics to `diag`.
 * Returns NULL when memory runs out. */
HtbDecoder *htb_decoder_create(const HTBFormatEntry *table, size_t rows, FILE *out, FILE *diag);
void htb_decoder_destroy(HtbDecoder *decoder);

/* Decodes the words the ring holds. A record whose words have not all been
 * read yet stays in the ring for the next pass. */
void htb_decode_pass(HtbDecoder *decoder, TraceRing *ring);

/* Error number of the first failed write to `out`, 0 while none failed. */
int htb_decoder_write_error(const HtbDecoder *decoder);

/* Writes out everything decoded so far; returns htb_decoder_write_error(). */
int htb_decoder_flush(HtbDecoder *decoder);

#ifdef __cplusplus
}
#endif

#endif
