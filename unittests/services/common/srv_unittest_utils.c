/*
 * srv_unittest_utils.c - shared utilities of the services test programs.
 */
#define _DEFAULT_SOURCE

#include "srv_unittest_utils.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

/* The path the checks report as their source. */
#define UTILS_SOURCE "unittests/services/common/srv_unittest_utils.c"

/* ---- Option lookup ---------------------------------------------------------------------- */

uint32_t ramk_parse_option(const char *programName, const char *word, const RAMK_OPTION *table,
                           uint32_t rowCount, uint32_t *id)
{
    /* This test comes before the table scan, so a table row spelled "-h" would be listed but could
       not be returned. */
    if (strcmp(word, "-h") == 0) {
        printf("%s options:\n", programName);
        for (uint32_t i = 0; i < rowCount; i++) {
            if (table[i].help != NULL)
                printf("%s %s\t%s\n", table[i].option, table[i].syntax ? table[i].syntax : "", table[i].help);
        }
        fflush(stdout);
        exit(0);
    }
    for (uint32_t i = 0; i < rowCount; i++) {
        /* Rows are compared whole and in order: "-n" does not match "-nb", and of two rows with
           the same word the earlier one wins. */
        if (strcmp(word, table[i].option) == 0) {
            *id = table[i].id;
            return table[i].id;
        }
    }
    printf("Unknown option %s\nUse -h for help\n", word);
    fflush(stdout);
    exit(0);
}

/* ---- Error exit and allocation-failure reports ------------------------------------------ */

void ramk_error_exit(const char *function, const char *file, uint32_t line)
{
    printf("%s: %s:%u ERROR EXIT\n", function, file, line);
    /* abort() does not flush: without this a pipe or a file would lose the cause. */
    fflush(stdout);
    fflush(stderr);
    abort();
}

/* Reports and returns; ending the process is left to the caller, as RAMK_CHECK_MEMORY does by
   calling ramk_error_exit next. The text goes to stdout, which the error exit flushes before
   aborting. */
void ramk_report_memory_failure(const char *file, uint32_t line, const char *expression, const void *pointer)
{
    printf("(%s:%u) Test Memory Allocation FAILED (%s == %p)\n", file, line, expression, pointer);
}

void ramk_report_resource_failure(const char *file, uint32_t line, const char *expression, const void *pointer)
{
    printf("(%s:%u) Test resource allocation FAILED (%s == %p)\n", file, line, expression, pointer);
}

/* ---- Result checks ---------------------------------------------------------------------- */

#define FAIL_EXIT() ramk_error_exit(__func__, UTILS_SOURCE, __LINE__)

void ramk_fail_if_errorI(KSXSRV_ERROR error)
{
    if (error != KSXSRV_OK) {
        printf(" FAIL - %s(%u)\n", KSXSRVGetErrorString(error), error);
        /* FAIL_EXIT expands here, so the function and line it prints are those of this check, not
           of the test that called it. The cause has to be printed first because the call does not
           return. */
        FAIL_EXIT();
    }
    printf(" OK\n");
}

/* Applies the same test as ramk_fail_if_errorI but is silent on success. Both fit RAMK_CHECKER,
   which lets ramk_connect and ramk_disconnect pick one by their verbose flag. */
void ramk_fail_if_error_quietI(KSXSRV_ERROR error)
{
    if (error != KSXSRV_OK) {
        printf(" FAIL - %s(%u)\n", KSXSRVGetErrorString(error), error);
        FAIL_EXIT();
    }
}

/* For calls that report success as plain 0: a positive and a negative result both fail, and the
   number is printed as it is because it is not a services error code. */
void ramk_fail_if_error_intI(int result)
{
    if (result != 0) {
        printf(" FAIL - %d\n", result);
        FAIL_EXIT();
    }
    printf(" OK\n");
}

void ramk_fail_if_error_int_quietI(int result)
{
    if (result != 0) {
        printf(" FAIL - %d\n", result);
        FAIL_EXIT();
    }
}

/* The inverse check, for calls that are meant to be refused. It accepts whatever error comes back
   and prints it; use ramk_fail_if_error_not_equalI when the exact code matters. */
void ramk_fail_if_no_errorI(KSXSRV_ERROR error)
{
    if (error == KSXSRV_OK) {
        printf(" FAIL - expected error code.\n");
        FAIL_EXIT();
    }
    printf(" OK - %s(%u)\n", KSXSRVGetErrorString(error), error);
}

void ramk_fail_if_no_error_quietI(KSXSRV_ERROR error)
{
    if (error == KSXSRV_OK) {
        printf(" FAIL - expected error code.\n");
        FAIL_EXIT();
    }
}

/* The match must be exact, so a different error fails just as an unexpected success does. Passing
   KSXSRV_OK as the expected code is valid and demands success. */
void ramk_fail_if_error_not_equalI(KSXSRV_ERROR error, KSXSRV_ERROR expected)
{
    if (error != expected) {
        printf(" FAIL - expected error code %s - got %s.\n", KSXSRVGetErrorString(expected),
               KSXSRVGetErrorString(error));
        FAIL_EXIT();
    }
    printf(" OK\n");
}

void ramk_fail_if_error_not_equal_quietI(KSXSRV_ERROR error, KSXSRV_ERROR expected)
{
    if (error != expected) {
        printf(" FAIL - expected error code %s - got %s.\n", KSXSRVGetErrorString(expected),
               KSXSRVGetErrorString(error));
        FAIL_EXIT();
    }
}

/* Shares printf's signature so that a RAMK_LOGGER can point at either. The variable arguments are
   left unread, so no va_list is needed. */
int ramk_log_quiet(const char *format, ...)
{
    (void)format;
    return 0;
}

/* ---- Key poll --------------------------------------------------------------------------- */

/* The poll changes process-wide terminal settings and stdin buffering: one at a time. */
static pthread_mutex_t s_keyPollLock = PTHREAD_MUTEX_INITIALIZER;

uint32_t ramk_key_pressed(uint32_t key)
{
    pthread_mutex_lock(&s_keyPollLock);

    /* Standard input need not be a terminal (a pipe, /dev/null): then there are no
     * settings to change, and none are restored. */
    struct termios saved;
    const int haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        struct termios raw = saved;
        /* Without ICANON a typed character can be read before Enter is pressed; without ECHO it
           does not appear amid the test's output. */
        raw.c_lflag &= ~(tcflag_t)(ECHO | ICANON);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    /* With a buffered stdin, getc could pull several waiting bytes into the C library, where the
       FIONREAD query of the next poll would not count them. Unbuffered, it takes one byte and
       leaves the rest in the kernel. */
    setbuf(stdin, NULL);

    int waiting = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0)
        waiting = 0;  /* cannot be asked: nothing waits */

    uint32_t pressed = 0;
    /* Reading only when something waits keeps the poll from blocking in getc. */
    if (waiting > 0) {
        const int c = getc(stdin);
        /* Only the low byte of the key takes part: 0x141 matches 'A' (0x41). EOF is ruled out
           first, since its cast to unsigned char could equal a real key. */
        pressed = c != EOF && (unsigned char)c == (key & 0xffu);
    }

    if (haveTerminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    /* Unlocked after the settings are restored; otherwise another thread could save the raw mode
       as its original and put that back. */
    pthread_mutex_unlock(&s_keyPollLock);
    return pressed;
}

/* ---- Sleeps and clock ------------------------------------------------------------------- */

void ramk_sleep_ms(uint32_t milliseconds)
{
    /* 4294967 ms is the longest sleep that fits; 4294968 ms wraps to 704 microseconds. */
    KSXSRVWaitus(milliseconds * 1000u);
}

void ramk_wait_us(uint32_t microseconds)
{
    KSXSRVWaitus(microseconds);
}

void ramk_time_ms(uint32_t *milliseconds)
{
    struct timeval now;
    /* The sum is built in 64 bits and then cut, so the result wraps about every 49.7 days.
       Unsigned subtraction of two readings still gives the right interval across one wrap, but a
       change of the system clock shows up in it. */
    gettimeofday(&now, NULL);
    *milliseconds = (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_usec / 1000u);
}

/* ---- Connection sequence ---------------------------------------------------------------- */

void ramk_connect(uint32_t verbose, KSXSRV_CONNECTION *connection, KSXSRV_DEVMEM_CONTEXT *devMemContext,
                  KSXSRV_SYNCPRIM_CONTEXT *syncPrimContext)
{
    const RAMK_LOGGER log = verbose ? printf : ramk_log_quiet;
    const RAMK_CHECKER check = verbose ? ramk_fail_if_errorI : ramk_fail_if_error_quietI;

    log("Call KSXSRVConnect with a valid argument:\n");
    check(KSXSRVConnect(connection, 0));
    /* A connect that reports success yet yields no connection is turned into an error code here,
       so that the checker ends the process before the handle is used. */
    if (*connection == NULL)
        check(KSXSRV_ERROR_NO_CONNECTION);

    if (devMemContext != NULL) {
        log("Attempt to create device memory context:\n");
        check(KSXSRVCreateDeviceMemContext(*connection, devMemContext));
    }
    if (syncPrimContext != NULL) {
        log("Creating synchronization context:\n");
        check(KSXSRVSyncPrimContextCreate(*connection, syncPrimContext));
    }
}

void ramk_disconnect(uint32_t verbose, KSXSRV_CONNECTION connection, KSXSRV_DEVMEM_CONTEXT devMemContext,
                     KSXSRV_SYNCPRIM_CONTEXT syncPrimContext)
{
    const RAMK_LOGGER log = verbose ? printf : ramk_log_quiet;
    const RAMK_CHECKER check = verbose ? ramk_fail_if_errorI : ramk_fail_if_error_quietI;

    /* Teardown runs in the reverse order of ramk_connect, with the connection last because both
       contexts were created from it. Pass NULL for a context that was not created. */
    if (syncPrimContext != NULL) {
        log("Destroy synchronization context:\n");
        KSXSRVSyncPrimContextDestroy(syncPrimContext);
    }
    if (devMemContext != NULL) {
        log("Destroy Device Memory Context\n");
        KSXSRVDestroyDeviceMemContext(devMemContext);
    }
    log("Disconnect from services:\n");
    check(KSXSRVDisconnect(connection));
}

/* ---- PPM dump --------------------------------------------------------------------------- */

void ramk_put32(uint8_t *record, uint32_t offset, uint32_t value)
{
    /* Copying bytes lets the offset be unaligned; the value is stored in the host's byte order. */
    memcpy(record + offset, &value, sizeof value);
}

void ramk_write_surface_record(uint8_t *record, KSXSRV_MEMDESC memory, uint32_t width, uint32_t height,
                               uint32_t pitch, uint32_t format, uint32_t x, uint32_t y, uint32_t w,
                               uint32_t h)
{
    /* The record must have room for QNT_SURFACE_SIZE bytes. Clearing it first leaves zero in the
       bytes that no field below covers. */
    memset(record, 0, QNT_SURFACE_SIZE);
    /* Stores the handle itself, not the data it refers to. */
    memcpy(record + QNT_SURFACE_MEMDESC, &memory, sizeof memory);
    ramk_put32(record, QNT_SURFACE_WIDTH, width);
    ramk_put32(record, QNT_SURFACE_HEIGHT, height);
    ramk_put32(record, QNT_SURFACE_PITCH, pitch);
    ramk_put32(record, QNT_SURFACE_FORMAT, format);
    ramk_put32(record, QNT_SURFACE_RECT_X0, x);
    ramk_put32(record, QNT_SURFACE_RECT_Y0, y);
    /* The second corner is exclusive: x = 16 with w = 64 stores 80, one past the last column. */
    ramk_put32(record, QNT_SURFACE_RECT_X1, x + w);
    ramk_put32(record, QNT_SURFACE_RECT_Y1, y + h);
}

void ramk_dump_ppm(KSXSRV_MEMDESC surface, uint32_t pixelFormat, uint32_t width, uint32_t height,
                   uint32_t stride, const char *fileName)
{
    if (pixelFormat != 89 && pixelFormat != 90) {
        printf("Can't dump TSL_PIXFMT_%d\n", (int)pixelFormat);
        return;
    }
    void *cpuAddr = NULL;
    if (surface == NULL || KSXSRVAcquireCPUMapping(surface, &cpuAddr) != KSXSRV_OK) {
        printf("Can't acquire CPU mapping\n");
        return;
    }
    printf("Dumping ppm...\n");
    FILE *file = fopen(fileName, "wb");
    /* A failed open does not return early, because the mapping acquired above still has to be
       released at the end. */
    if (file == NULL) {
        printf("Couldn't create %s file\n", fileName);
    } else {
        fprintf(file, "P6\n%d %d\n255\n", (int)width, (int)height);
        for (uint32_t y = 0; y < height; y++) {
            /* The offset is widened to size_t before multiplying, so large surfaces do not wrap at
               32 bits. Stepping by the stride skips padding at the end of a row. */
            const uint8_t *row = (const uint8_t *)cpuAddr + (size_t)y * stride;
            for (uint32_t x = 0; x < width; x++) {
                uint32_t p;
                memcpy(&p, row + (size_t)x * 4u, sizeof p);
                /* PPM wants red, green, blue, while the pixel holds red in bits 16 to 23 and blue
                   lowest: 0xFF102030 is written as 10 20 30, and the top byte is dropped. */
                const unsigned char rgb[3] = {(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff};
                fwrite(rgb, 1, sizeof rgb, file);
            }
        }
        fclose(file);
    }
    KSXSRVReleaseCPUMapping(surface);
}

/* ---- Running statistics (Welford) -------------------------------------------------------- */

void ramk_stats_reset(RAMK_STATS *stats)
{
    /* Clearing the count is enough: the first sample overwrites the means and prevM2, the second
       sets m2, and the mean and variance getters test the count before reading. */
    stats->count = 0;
}

void ramk_stats_add(RAMK_STATS *stats, double sample)
{
    stats->count++;
    if (stats->count == 1) {
        stats->prevMean = stats->mean = sample;
        stats->prevM2 = 0.0;
        return;
    }
    const double d = sample - stats->prevMean;
    stats->mean = stats->prevMean + d / stats->count;
    /* One factor is the distance to the new mean, the other (d) to the old one; that product is
       what keeps m2 exact without storing samples. For 2, 4, 9 the mean goes 2, 3, 5 and m2 goes
       0, 2, 26, so the variance is 26 / 2 = 13. */
    stats->m2 = stats->prevM2 + (sample - stats->mean) * d;
    stats->prevMean = stats->mean;
    stats->prevM2 = stats->m2;
}

uint32_t ramk_stats_count(const RAMK_STATS *stats)
{
    return stats->count;
}

double ramk_stats_mean(const RAMK_STATS *stats)
{
    return stats->count > 0 ? stats->mean : 0.0;
}

double ramk_stats_variance(const RAMK_STATS *stats)
{
    /* Dividing by count - 1 gives the sample variance. Below two samples that is undefined and m2
       may not have been set yet, hence 0. */
    return stats->count >= 2 ? stats->m2 / (stats->count - 1) : 0.0;
}
