/* The compile: checks the input program and writes one code entry per instruction in the
 * stand-in's format (README.md). No shader code runs on this machine. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillet_internal.h"

/* Turns a linked list of input instructions into one block of code bytes. KSXQuilletCompileToHw
   first has check_program walk the whole list, with check_record judging each record, and only
   then allocates and writes, so a refused program leaves neither memory nor a changed output
   record behind. Finished blocks are pushed on the context's list, where KSXCleanupQuilletHw finds
   them again by their code address. Refusals that have a context go through refuse, which logs one
   line. */
enum {
    QUILLET_MAX_RECORDS = 162,
    OP_PREAMBLE = 134,
    OP_END = 125,
    REG_TEMPORARY = 0,
    REG_TEXTURE = 4,
    REG_PREAMBLE = 13,
    REG_SAMPLER = 27,
    CODE_HEADER_BYTES = 16,
    CODE_ENTRY_BYTES = 16,
};

static const uint32_t kOpcodes[] = {134, 125, 160, 3, 63, 67, 84, 97, 169, 171, 174, 175};
/* Type 0 is in the list, so an unused source left all zero passes check_record. */
static const uint32_t kRegisterTypes[] = {0, 3, 4, 6, 11, 13, 22, 27};

static int in_list(uint32_t value, const uint32_t *list, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (list[i] == value)
            return 1;
    return 0;
}

/* Returns -1 so that a caller can log and return in one statement. The index is 0 where no single
   record is at fault, and snprintf cuts the line at 159 characters. */
static int32_t refuse(KSXQuilletContext *context, const char *what, unsigned index)
{
    char line[160];
    snprintf(line, sizeof line, "KSXQuilletCompileToHw: record %u: %s", index, what);
    context->log(line);
    return -1;
}

/* Checks one record; returns NULL when it is sound, else the reason. */
static const char *check_record(const VbkInputInstruction *r, const VbkProgramParameters *p)
{
    if (!in_list(r->opcode, kOpcodes, sizeof kOpcodes / sizeof kOpcodes[0]))
        return "unknown opcode";
    if (!in_list(r->destType, kRegisterTypes, sizeof kRegisterTypes / sizeof kRegisterTypes[0]))
        return "unknown destination register type";
    /* destMask and the three bytes after it are treated as one little-endian 32-bit mask, so a bit
       above bit 3 is caught even when it lies in bytes 17 to 19 of the record. */
    if (r->destMask > 15 || r->reserved0[0] || r->reserved0[1] || r->reserved0[2])
        return "write mask beyond four channels";
    for (unsigned k = 0; k < VBK_SOURCE_COUNT; k++) {
        const VbkSourceOperand *s = &r->sources[k];
        if (!in_list(s->type, kRegisterTypes, sizeof kRegisterTypes / sizeof kRegisterTypes[0]))
            return "unknown source register type";
        if (s->type == REG_TEXTURE && s->number >= p->samplerCount)
            return "texture index beyond the texture count";
        if (s->type == REG_SAMPLER && s->number >= p->samplerCount)
            return "sampler index beyond the texture count";
    }
    return NULL;
}

/* Walks and checks the list; returns the record count, or 0 after logging the reason. */
static unsigned check_program(KSXQuilletContext *context, const VbkInputInstruction *first,
                              const VbkProgramParameters *p)
{
    const VbkInputInstruction *seen[QUILLET_MAX_RECORDS];
    unsigned count = 0;
    /* The comma drops refuse's -1, which as an unsigned count would read as success. A valid list
       has at least two records, preamble and end, so 0 is free to mean refusal. */
    if (first == NULL)
        return refuse(context, "no program", 0), 0;
    if (first->opcode != OP_PREAMBLE || first->sources[0].number != 0xffffffffu ||
        first->sources[0].type != REG_PREAMBLE)
        return refuse(context, "program does not start with the preamble", 0), 0;
    for (const VbkInputInstruction *r = first; r != NULL; r = r->next) {
        for (unsigned i = 0; i < count; i++)
            if (seen[i] == r)
                return refuse(context, "the list runs in a cycle", count), 0;
        /* Must come before the store at the end of the loop, as seen has room for 162 entries. */
        if (count == QUILLET_MAX_RECORDS)
            return refuse(context, "more than 162 records", count), 0;
        const char *reason = check_record(r, p);
        if (reason != NULL)
            return refuse(context, reason, count), 0;
        if (r->opcode == OP_PREAMBLE && count != 0)
            return refuse(context, "preamble after the first record", count), 0;
        if (r->opcode == OP_END && r->next != NULL)
            return refuse(context, "end record is not the last", count), 0;
        if (r->next == NULL && r->opcode != OP_END)
            return refuse(context, "program does not finish with the end record", count), 0;
        seen[count++] = r;
    }
    return count;
}

/* Stores the low byte first whatever the host's byte order: 134 becomes 86 00 00 00 in hex. */
static void put_u32(uint8_t *at, uint32_t value)
{
    for (unsigned i = 0; i < 4; i++)
        at[i] = (uint8_t)(value >> (8 * i));
}

QUILLET_EXPORT int32_t KSXQuilletCompileToHw(KSXQuilletContext *context,
                                             const VbkInputInstruction *first,
                                             const VbkConstants *constants,
                                             VbkProgramParameters *parameters,
                                             VbkCompiledProgram *out, const uint32_t *value,
                                             int32_t a, int32_t b)
{
    (void)constants;
    (void)value;
    (void)a;
    (void)b;
    if (context == NULL)
        return -1;
    if (parameters == NULL || out == NULL)
        return refuse(context, "no parameter or output record", 0);
    const char *fail = getenv("KSX_VBK_FAIL_COMPILE");
    if (fail != NULL && fail[0] != '\0' && strcmp(fail, "0") != 0)
        return refuse(context, "compile failed on request (KSX_VBK_FAIL_COMPILE)", 0);
    if (parameters->setupWord != (parameters->renderTargetSetup ? 0x428u : 0x420u))
        return refuse(context, "setup word does not match the render-target setup", 0);
    const unsigned count = check_program(context, first, parameters);
    if (count == 0)
        return -1;

    const size_t size = CODE_HEADER_BYTES + (size_t)count * CODE_ENTRY_BYTES;
    /* Node and code share one allocation, so releasing the node also frees the code, and block + 1
       is the code address that cleanup looks for. */
    QuilletCodeBlock *block = context->alloc(sizeof *block + size);
    if (block == NULL)
        return refuse(context, "out of memory", 0);
    uint8_t *code = (uint8_t *)(block + 1);
    /* Clears header bytes 12-15 and entry bytes 10-11 too, which nothing below writes. */
    memset(code, 0, size);
    uint32_t temporaries = 0;
    unsigned i = 0;
    for (const VbkInputInstruction *r = first; r != NULL; r = r->next, i++) {
        uint8_t *entry = code + CODE_HEADER_BYTES + (size_t)i * CODE_ENTRY_BYTES;
        put_u32(entry, r->opcode);
        put_u32(entry + 4, r->destNumber);
        entry[8] = (uint8_t)r->destType;
        entry[9] = r->destMask;
        put_u32(entry + 12, r->destFormat);
        /* Highest written temporary plus one, not the number of distinct ones: writing only
           register 5 gives 6. A zero mask writes no channel and is not counted. */
        if (r->destType == REG_TEMPORARY && r->destMask != 0 && r->destNumber + 1 > temporaries)
            temporaries = r->destNumber + 1;
    }
    memcpy(code, "QLC1", 4);
    put_u32(code + 4, count);
    put_u32(code + 8, temporaries);
    block->size = size;
    block->next = context->blocks;
    context->blocks = block;
    out->codeSizeBytes = (uint32_t)size;
    out->tempCount = temporaries;
    out->code = code;
    return 0;
}

/* Finds the block by address and unlinks it before the release, since its next pointer can't be
   read afterwards. Clearing code makes a second call with the same record return at once. The
   parameter record stays with the caller. */
QUILLET_EXPORT void KSXCleanupQuilletHw(KSXQuilletContext *context, VbkCompiledProgram *program)
{
    if (context == NULL || program == NULL || program->code == NULL)
        return;
    /* Only code this context handed out is freed; anything else in the record is left. */
    for (QuilletCodeBlock **link = &context->blocks; *link != NULL; link = &(*link)->next) {
        QuilletCodeBlock *block = *link;
        if ((const uint8_t *)(block + 1) == program->code) {
            *link = block->next;
            context->release(block);
            program->code = NULL;
            program->codeSizeBytes = 0;
            return;
        }
    }
}
