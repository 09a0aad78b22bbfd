/* Compiler contexts and render-target setups; all memory through the caller's callbacks. */
#include <string.h>

#include "quillet_internal.h"

/* Creates and frees contexts and render-target setups and clears texture parameter entries. A
   context stores the caller's three callbacks, and it, its code blocks and its setups are
   allocated and released through them. Setups are not on the context's list, so each must be
   destroyed before its context: the destroy call reaches release through setup->context. */
QUILLET_EXPORT KSXQuilletContext *KSXQuilletCreateContext(KSXQuilletAllocFn alloc,
                                                          KSXQuilletFreeFn release,
                                                          KSXQuilletLogFn log, void *reserved,
                                                          uint32_t flags)
{
    /* Requiring log here lets the compile's refuse call it unchecked. */
    if (alloc == NULL || release == NULL || log == NULL || reserved != NULL || flags != 0)
        return NULL;
    KSXQuilletContext *context = alloc(sizeof *context);
    if (context == NULL)
        return NULL;
    context->alloc = alloc;
    context->release = release;
    context->log = log;
    context->blocks = NULL;
    return context;
}

QUILLET_EXPORT void KSXQuilletDestroyContext(KSXQuilletContext *context)
{
    if (context == NULL)
        return;
    /* Reads next before the block is released, as the node's memory is gone afterwards; the
       context goes last because the loop needs its callback. */
    while (context->blocks != NULL) {
        QuilletCodeBlock *next = context->blocks->next;
        context->release(context->blocks);
        context->blocks = next;
    }
    context->release(context);
}

QUILLET_EXPORT KSXQuilletRenderTargetSetup *
KSXQuilletCreateRenderTargetSetup(KSXQuilletContext *context, const KSXQuilletRenderTargetDesc *desc,
                                  uint32_t targetCount, uint32_t flags)
{
    if (context == NULL || desc == NULL || targetCount == 0 || flags != 0)
        return NULL;
    KSXQuilletRenderTargetSetup *setup = context->alloc(sizeof *setup);
    if (setup == NULL)
        return NULL;
    setup->context = context;
    /* Copies the description, so the caller's may go out of scope once this returns. */
    setup->desc = *desc;
    setup->targetCount = targetCount;
    return setup;
}

QUILLET_EXPORT void KSXQuilletDestroyRenderTargetSetup(KSXQuilletRenderTargetSetup *setup)
{
    if (setup != NULL)
        setup->context->release(setup);
}

/* The stand-in keeps no texture state: an entry starts all zero. */
QUILLET_EXPORT void KSXQuilletInitSamplerParameters(VbkTextureParameters *entry)
{
    if (entry != NULL)
        memset(entry, 0, sizeof *entry);
}

QUILLET_EXPORT void KSXQuilletInitImageParameters(VbkTextureParameters *entry)
{
    if (entry != NULL)
        memset(entry, 0, sizeof *entry);
}
