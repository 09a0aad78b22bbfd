/*
 * apphint.c - application hints of the services stand-in.
 *
 * There is no hint store on this machine, so a hint named <Name> is read from the
 * process environment as KSX_APPHINT_<Name>. KSX_APPHINT_FAIL_STATE set to a non-zero
 * value makes KSXSRVCreateAppHintState fail, so that clients can exercise their
 * "no hint state" path.
 */
#define _POSIX_C_SOURCE 200809L

#include "devsvc.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HINT_ENV_PREFIX "KSX_APPHINT_"
#define FAIL_STATE_ENV HINT_ENV_PREFIX "FAIL_STATE"

/* Longest hint name that is looked up; longer names read as unset. */
#define MAX_HINT_NAME 128

typedef struct AppHintState {
    uint32_t module;
} AppHintState;

/* Parses a whole unsigned 32-bit number (decimal, 0x hex or 0 octal). */
static int ParseUint32(const char *text, uint32_t *out)
{
    while (isspace((unsigned char)*text))
        text++;
    if (*text == '\0' || *text == '-' || *text == '+')
        return 0;
    errno = 0;
    char *end = NULL;
    unsigned long long value = strtoull(text, &end, 0);
    if (errno != 0 || end == text || value > UINT32_MAX)
        return 0;
    while (isspace((unsigned char)*end))
        end++;
    if (*end != '\0')
        return 0;
    *out = (uint32_t)value;
    return 1;
}

static int FailStateRequested(void)
{
    const char *text = getenv(FAIL_STATE_ENV);
    uint32_t value = 0;
    return text != NULL && ParseUint32(text, &value) && value != 0;
}

void KSXSRVCreateAppHintState(uint32_t module, const char *appName, void **state)
{
    (void)appName;
    if (state == NULL)
        return;
    *state = NULL;
    if (FailStateRequested())
        return;
    AppHintState *hints = malloc(sizeof *hints);
    if (hints == NULL)
        return;
    hints->module = module;
    *state = hints;
}

int KSXSRVGetAppHint(void *state, const char *hintName, uint32_t type,
                     const void *defaultValue, void *value)
{
    /* Only unsigned 32-bit hints exist; another type has no known size to write. */
    if (value == NULL || type != KSXSRV_APPHINT_TYPE_UINT32)
        return 0;

    uint32_t parsed = 0;
    int found = 0;
    if (state != NULL && hintName != NULL && strlen(hintName) <= MAX_HINT_NAME) {
        char envName[sizeof HINT_ENV_PREFIX + MAX_HINT_NAME];
        snprintf(envName, sizeof envName, "%s%s", HINT_ENV_PREFIX, hintName);
        const char *text = getenv(envName);
        found = text != NULL && ParseUint32(text, &parsed);
    }

    if (found)
        memcpy(value, &parsed, sizeof parsed);
    else if (defaultValue != NULL)
        memcpy(value, defaultValue, sizeof parsed);
    else
        memset(value, 0, sizeof parsed);
    return found;
}

void KSXSRVFreeAppHintState(uint32_t module, void *state)
{
    (void)module;
    free(state);
}
