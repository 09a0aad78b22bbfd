/* Selection, the per-test protocol with its timings, the summary and the help listing. */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "cl_selftest.h"

#ifndef CL_SELFTEST_BUILD_STRING
/* Picks rows of a test table by command-line name and takes each through init, compute and verify,
   stopping at the first phase that fails. Phase times and pass counts feed the log, the summary
   and the exit code. Each row has one state slot that holds nothing, a test's own record or a
   failure message, and the kind stored beside the pointer decides how it may be read and freed.
   Tests use the slot to hand data from init to the later phases and to hand an error text back to
   the runner. */
#define CL_SELFTEST_BUILD_STRING "dev"
#endif
#define BUILD_TYPE "release"
#define BUILD_TARGET "trel05"

/* Overwrites the slot without freeing what was there. A null record marks the slot empty. */
void SetStateRecord(UnitTestEntry *entry, void *record)
{
    entry->stateKind = record ? UNIT_TEST_STATE_RECORD : UNIT_TEST_STATE_EMPTY;
    entry->state = record;
}

/* On failure it returns NULL and leaves the slot as it was. */
void *NewStateRecord(UnitTestEntry *entry, size_t size)
{
    void *record = calloc(1, size);
    if (record)
        SetStateRecord(entry, record);
    return record;
}

void *GetStateRecord(const UnitTestEntry *entry)
{
    /* The kind check keeps a failure message from being read as a test's record. */
    return entry->stateKind == UNIT_TEST_STATE_RECORD ? entry->state : NULL;
}

void ClearState(UnitTestEntry *entry)
{
    /* Only messages are owned by the slot. A record may hold handles that need releasing first, so
       the test must free it itself. */
    if (entry->stateKind == UNIT_TEST_STATE_MESSAGE)
        free(entry->state);
    entry->stateKind = UNIT_TEST_STATE_EMPTY;
    entry->state = NULL;
}

void SetFailureMessage(UnitTestEntry *entry, const char *message)
{
    /* Frees an earlier message, so the new text must not point into it. A record is merely dropped
       from the slot, and the caller needs its own pointer to free it later. */
    ClearState(entry);
    entry->state = strdup(message);
    /* If the copy could not be allocated the slot stays empty, and failureText then reports
       "unknown". */
    if (entry->state)
        entry->stateKind = UNIT_TEST_STATE_MESSAGE;
}

const char *GetFailureMessage(const UnitTestEntry *entry)
{
    /* The text still belongs to the slot and is valid only until the state is cleared or replaced. */
    return entry->stateKind == UNIT_TEST_STATE_MESSAGE ? (const char *)entry->state : NULL;
}

static const char *failureText(const UnitTestEntry *entry)
{
    const char *message = GetFailureMessage(entry);
    return message ? message : "unknown";
}

void PrintHelpFor(const UnitTestEntry *table, int count)
{
    LogMessage("OpenCL Unit Test(s) (%s,%s,%s)\n", CL_SELFTEST_BUILD_STRING, BUILD_TYPE,
               BUILD_TARGET);
    LogMessage("Current unit tests are:\n");
    for (int i = 0; i < count; ++i)
        LogMessage("%s:\n\t%s.\n", table[i].name, table[i].description);
    LogMessage("To run a test simply specify its name.\n");
}

void LogPhaseTimes(const char *name, uint64_t initMs, uint64_t computeMs, uint64_t verifyMs,
                   float totalSeconds)
{
    LogMessage("%s: Test took %.2f seconds to run:\n", name, totalSeconds);
    LogMessage("%s: ", name);
    /* Phases of 0 ms are left out. The factor 0.1 turns milliseconds over seconds into percent:
       250 ms of a 1 second total gives 25. */
    if (initMs)
        LogMessage("Init %.2fs (%03.2f%%)  ", (float)initMs * 0.001f,
                   (float)initMs * 0.1f / totalSeconds);
    if (computeMs)
        LogMessage("Compute %.2fs (%03.2f%%)", (float)computeMs * 0.001f,
                   (float)computeMs * 0.1f / totalSeconds);
    if (verifyMs)
        LogMessage("Verify %.2fs (%03.2f)%%", (float)verifyMs * 0.001f,
                   (float)verifyMs * 0.1f / totalSeconds);
    LogMessage("\n");
}

void LogSummary(int run, float seconds, int passed)
{
    /* With no test run the share is 0, not 0/0. */
    float share = run ? (float)passed / (float)run * 100.0f : 0.0f;
    LogMessage("Finished %d tests in %.1f seconds: %d passed, %d failed (%.2f%%)\n", run,
               seconds, passed, run - passed, share);
}

/* Runs one row; returns 1 when it passed. */
static int runOne(UnitTestEntry *entry, int number, float *totalSeconds)
{
    int passed = 0;
    LogMessage("%02d******************************************************************************\n",
               number);
    LogMessage("%s\n", entry->description);
    LogMessage("********************************************************************************\n");

    uint64_t t0 = GetTimeMs(), t1, t2;
    cl_int status = entry->init ? entry->init(entry) : CL_SUCCESS;
    if (status != CL_SUCCESS) {
        LogMessage("CL_ERROR_TEST: %s\n", ErrorCodeToString(status));
        /* Compute and verify never ran, so setting both marks to now charges the whole time to
           init. */
        t1 = t2 = GetTimeMs();
    } else {
        t1 = GetTimeMs();
        status = entry->compute ? entry->compute(entry) : CL_SUCCESS;
        if (status != CL_SUCCESS) {
            LogMessage("CL_ERROR_TEST: %s\n", ErrorCodeToString(status));
            LogMessage("%s --> failed with error: %s\n", entry->name, failureText(entry));
            t2 = GetTimeMs();
        } else {
            t2 = GetTimeMs();
            if (entry->verify) {
                status = entry->verify(entry);
                if (status == CL_SUCCESS) {
                    LogMessage("%s --> passed\n", entry->name);
                    passed = 1;
                } else {
                    LogMessage("%s --> failed with error: %s\n", entry->name, failureText(entry));
                    /* The message has been printed and can be freed. The check leaves any other
                       kind of state alone. */
                    if (entry->stateKind == UNIT_TEST_STATE_MESSAGE)
                        ClearState(entry);
                }
            }
        }
    }
    uint64_t t3 = GetTimeMs();
    uint64_t t4 = GetTimeMs();
    float seconds = (float)(t4 - t0) * 0.001f;
    *totalSeconds += seconds;
    LogPhaseTimes(entry->name, t1 - t0, t2 - t1, t3 - t2, seconds);
    return passed;
}

/* Returns 0 only when every test run passed and every name was known. Asking for help returns 1,
   as does a failed allocation. */
int RunSelfTest(UnitTestEntry *table, int count, int argc, char **argv)
{
    time_t started = time(NULL);
    /* The extra byte keeps the size above zero for an empty table, where malloc(0) may return NULL
       and look like a failure. */
    char *selected = malloc((size_t)count + 1);
    if (!selected)
        return 1;
    /* Without arguments everything stays selected. */
    memset(selected, 1, (size_t)count + 1);

    int unknownNames = 0;
    if (argc > 1) {
        /* Help is recognised only as the first argument; further on, these words are treated as
           test names. */
        if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
            PrintHelpFor(table, count);
            free(selected);
            return 1;
        }
        /* Walking the table rather than the arguments means tests run in table order, and a name
           given twice still runs once. */
        for (int i = 0; i < count; ++i) {
            selected[i] = 0;
            for (int a = 1; a < argc && !selected[i]; ++a)
                selected[i] = strcmp(argv[a], table[i].name) == 0;
        }
    }

    /* The format has no newline because the text from ctime already ends in one. */
    LogMessage("OpenCL Unit Test(s) (%s,%s,%s) at %s", CL_SELFTEST_BUILD_STRING, BUILD_TYPE,
               BUILD_TARGET, ctime(&started));
    /* A misspelt name must not look like a clean run of nothing. */
    for (int a = 1; a < argc; ++a) {
        int known = 0;
        for (int i = 0; i < count && !known; ++i)
            known = strcmp(argv[a], table[i].name) == 0;
        if (!known) {
            LogMessage("Unknown test name '%s' (-h lists the tests)\n", argv[a]);
            /* The known tests still run, but the count forces a non-zero exit code even if they
               all pass. */
            ++unknownNames;
        }
    }

    int run = 0, passed = 0;
    float totalSeconds = 0.0f;
    for (int i = 0; i < count; ++i) {
        if (!selected[i])
            continue;
        /* The printed number counts tests run, not table rows: selecting rows 2 and 5 shows 00 and
           01. */
        passed += runOne(&table[i], run, &totalSeconds);
        ++run;
    }
    free(selected);
    LogSummary(run, totalSeconds, passed);
    return passed == run && !unknownNames ? 0 : 1;
}
