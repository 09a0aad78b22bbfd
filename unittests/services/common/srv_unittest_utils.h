/*
 * srv_unittest_utils.h - what every services test program needs around its GPU work:
 * option tables and their parser, the paired result checks, the error exit and the
 * allocation-failure reports, the quiet logger, a key poll, sleeps and a clock, the
 * connection sequence, a PPM dump of a 32-bit surface and running statistics.
 */
#ifndef SRV_UNITTEST_UTILS_H
#define SRV_UNITTEST_UTILS_H

#include <stdint.h>

#include "devsvc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of a program's option table. A row without help text is accepted by the
 * parser but not listed by "-h". */
typedef struct RAMK_OPTION {
    const char *option;   /* the exact argument word, such as "-nb" */
    uint32_t id;          /* what the parser returns for the row */
    const char *syntax;   /* placeholder shown in the listing, or NULL */
    const char *help;     /* one line of help, or NULL for a hidden row */
} RAMK_OPTION;

/* A logger has the arguments and result of printf. */
typedef int (*RAMK_LOGGER)(const char *format, ...);
/* A checker returns only when the services error code is acceptable. */
typedef void (*RAMK_CHECKER)(KSXSRV_ERROR error);

typedef struct RAMK_STATS {
    uint32_t count;
    double prevMean;
    double mean;
    double prevM2;
    double m2;            /* sum of squared deviations from the mean */
} RAMK_STATS;

/* Classifies one argument word: returns the matching row's id and stores it in *id.
 * "-h" prints the listing and an unknown word a message; both end the process with 0. */
uint32_t ramk_parse_option(const char *programName, const char *word, const RAMK_OPTION *table,
                           uint32_t rowCount, uint32_t *id);

void ramk_fail_if_errorI(KSXSRV_ERROR error);
void ramk_fail_if_error_quietI(KSXSRV_ERROR error);
void ramk_fail_if_error_intI(int result);
void ramk_fail_if_error_int_quietI(int result);
void ramk_fail_if_no_errorI(KSXSRV_ERROR error);
void ramk_fail_if_no_error_quietI(KSXSRV_ERROR error);
void ramk_fail_if_error_not_equalI(KSXSRV_ERROR error, KSXSRV_ERROR expected);
void ramk_fail_if_error_not_equal_quietI(KSXSRV_ERROR error, KSXSRV_ERROR expected);

/* Prints "<function>: <file>:<line> ERROR EXIT", flushes both output streams and
 * aborts. The cause is printed before by the caller. */
__attribute__((noreturn)) void ramk_error_exit(const char *function, const char *file, uint32_t line);
/* "(file:line) Test Memory Allocation FAILED (expression == pointer)". */
void ramk_report_memory_failure(const char *file, uint32_t line, const char *expression, const void *pointer);
/* "(file:line) Test resource allocation FAILED (expression == pointer)". */
void ramk_report_resource_failure(const char *file, uint32_t line, const char *expression, const void *pointer);

/* Ends the process through the error exit when `pointer` is none, naming it. */
#define RAMK_CHECK_MEMORY(pointer, file)                                        \
    do {                                                                        \
        if ((pointer) == NULL) {                                                \
            ramk_report_memory_failure(file, __LINE__, #pointer, (const void *)(pointer)); \
            ramk_error_exit(__func__, file, __LINE__);                          \
        }                                                                       \
    } while (0)
#define RAMK_CHECK_RESOURCE(pointer, file)                                      \
    do {                                                                        \
        if ((pointer) == NULL) {                                                \
            ramk_report_resource_failure(file, __LINE__, #pointer, (const void *)(pointer)); \
            ramk_error_exit(__func__, file, __LINE__);                          \
        }                                                                       \
    } while (0)

/* Prints nothing and returns 0. */
int ramk_log_quiet(const char *format, ...);

/* 1 when a character waits on standard input and the next one read equals the key's low
 * byte, else 0. A waiting character that differs is consumed. */
uint32_t ramk_key_pressed(uint32_t key);

/* Sleeps milliseconds x 1000 microseconds, computed in 32 bits (so it wraps). */
void ramk_sleep_ms(uint32_t milliseconds);
void ramk_wait_us(uint32_t microseconds);
/* Wall-clock milliseconds, truncated to 32 bits: only differences mean anything. */
void ramk_time_ms(uint32_t *milliseconds);

/* Connects and creates the contexts whose out-pointers are given, checking every step. */
void ramk_connect(uint32_t verbose, KSXSRV_CONNECTION *connection, KSXSRV_DEVMEM_CONTEXT *devMemContext,
                  KSXSRV_SYNCPRIM_CONTEXT *syncPrimContext);
/* Destroys the contexts that are given and disconnects (only the disconnect is checked). */
void ramk_disconnect(uint32_t verbose, KSXSRV_CONNECTION connection, KSXSRV_DEVMEM_CONTEXT devMemContext,
                     KSXSRV_SYNCPRIM_CONTEXT syncPrimContext);

/* Writes a binary PPM of a surface of format 89 or 90 whose rows lie `stride` bytes apart. */
void ramk_dump_ppm(KSXSRV_MEMDESC surface, uint32_t pixelFormat, uint32_t width, uint32_t height,
                   uint32_t stride, const char *fileName);

/* Stores a 32-bit value at a byte offset of a record. */
void ramk_put32(uint8_t *record, uint32_t offset, uint32_t value);
/* Writes a transfer-queue surface record (devsvc.h): the allocation, the surface's width,
 * height, row pitch in pixels and pixel format, and the rectangle of w x h pixels from
 * (x, y). */
void ramk_write_surface_record(uint8_t *record, KSXSRV_MEMDESC memory, uint32_t width, uint32_t height,
                               uint32_t pitch, uint32_t format, uint32_t x, uint32_t y, uint32_t w,
                               uint32_t h);

void ramk_stats_reset(RAMK_STATS *stats);
void ramk_stats_add(RAMK_STATS *stats, double sample);
uint32_t ramk_stats_count(const RAMK_STATS *stats);
double ramk_stats_mean(const RAMK_STATS *stats);
double ramk_stats_variance(const RAMK_STATS *stats);

#ifdef __cplusplus
}
#endif

#endif /* SRV_UNITTEST_UTILS_H */
