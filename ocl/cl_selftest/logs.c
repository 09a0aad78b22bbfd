/* The message log, the metric log and the millisecond clock. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include "cl_selftest.h"

#define LOG_LINE_BYTES 512

/* The file is opened and closed on each call, so a line has left the process before the caller
   goes on and survives a later crash of the test. If the file can't be opened, the text is dropped
   silently. */
static void appendToFile(const char *path, const char *text)
{
    FILE *file = fopen(path, "a");
    if (!file)
        return;
    fputs(text, file);
    fclose(file);
}

void LogMessage(const char *format, ...)
{
    char text[LOG_LINE_BYTES];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args); /* cuts at 511 characters */
    va_end(args);
    fputs(text, stderr);
    appendToFile(CL_SELFTEST_LOG_FILE, text);
}

void LogLongText(const char *text)
{
    size_t length = strlen(text);
    /* Steps by 511 characters, the most LogMessage keeps: a text of 1200 goes out as 511, 511 and
       178. An empty text logs nothing. */
    for (size_t at = 0; at < length; at += LOG_LINE_BYTES - 1) {
        int piece = (int)(length - at < LOG_LINE_BYTES - 1 ? length - at : LOG_LINE_BYTES - 1);
        /* Passing the text as an argument, not as the format, keeps any percent sign in it
           literal. */
        LogMessage("%.*s", piece, text + at);
    }
}

void LogMetric(const char *format, const char *step, const char *label, const char *suffix,
               double value, const char *unit)
{
    char line[LOG_LINE_BYTES];
    (void)format; /* every caller passes the one metric format */
    snprintf(line, sizeof line, "%s,%s%s,%f,%s\n", step, label, suffix, value, unit);
    appendToFile(CL_SELFTEST_METRIC_FILE, line);
}

uint64_t GetTimeUs(void)
{
    struct timeval now;
    gettimeofday(&now, NULL);
    /* The seconds are widened before the multiplication, so the product is formed in 64 bits. */
    return (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_usec;
}

uint64_t GetTimeMs(void)
{
    struct timeval now;
    gettimeofday(&now, NULL);
    return (uint64_t)((double)now.tv_sec * 1000.0 + (double)now.tv_usec / 1000.0);
}
