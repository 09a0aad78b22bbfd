/*
 * devsvc.h - user-mode GPU services library: application hints.
 *
 * An application hint is a named configuration value that the services library hands
 * to its clients. A client opens a hint state, reads hints with a default, and frees
 * the state again.
 */
#ifndef DEVSVC_H
#define DEVSVC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEVSVC_EXPORT __attribute__((visibility("default")))

/* Value type of KSXSRVGetAppHint: an unsigned 32-bit integer. */
#define KSXSRV_APPHINT_TYPE_UINT32 5u

/* Opens a hint state for the calling module; *state receives the state, or NULL when
 * none can be created. appName may be NULL (the process's own hints). */
DEVSVC_EXPORT void KSXSRVCreateAppHintState(uint32_t module, const char *appName, void **state);

/* Reads one hint of the given type into *value, or copies *defaultValue there when the
 * hint is not set (or cannot be read as that type). Returns 1 when the hint was set,
 * else 0. */
DEVSVC_EXPORT int KSXSRVGetAppHint(void *state, const char *hintName, uint32_t type,
                                   const void *defaultValue, void *value);

/* Frees a state made by KSXSRVCreateAppHintState; NULL is accepted. */
DEVSVC_EXPORT void KSXSRVFreeAppHintState(uint32_t module, void *state);

#ifdef __cplusplus
}
#endif

#endif /* DEVSVC_H */
