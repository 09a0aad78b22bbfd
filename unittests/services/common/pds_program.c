/*
 * pds_program.c - the code-address word and the shader-start, pixel-event, varying and
 * constant-load programs.
 */
#include "pds_program.h"

#include <stddef.h>

#include "pds_words.h"

/* Packs the 64-bit code-address word and builds four kinds of program from records the caller
   fills in. A generator checks its record first, then stores its sizes, and touches the buffer
   just when the mode asks for words, so a caller can ask for sizes, allocate and call again with
   the same record. Code and data often come from separate calls, yet the code names slots and
   control words by position in the data. The index arithmetic on both sides therefore has to
   change together. */
void PDSEncodeDOUTU(uint64_t *word, uint64_t codeAddress, uint32_t tempCount, uint32_t sampleRate,
                    uint32_t flag)
{
    uint64_t w = codeAddress & 0xfffffffcull;
    /* The count is stored in units of four, rounded up: 5 temps give (5 + 3) >> 2 = 2 in bits
       35-40. Six bits hold at most 63 units, that is 252 temps. */
    if (tempCount)
        w |= (uint64_t)(((tempCount + 3u) >> 2) & 0x3fu) << 35;
    if (sampleRate)
        w |= (uint64_t)(sampleRate & 3u) << 33;   /* the field is bits 33-34 */
    if (flag)
        w |= 1ull << 41;
    *word = w;
}

/* The data part takes eight words although the code-address word fills just words 0-1; words 2-7
   keep what the buffer held. Mode 3 thus puts the code word at buffer[8], mode 1 at buffer[0]. The
   argument d does not move the data: it is halved into a slot for bits 8-14, so d = 8 names slot
   4. */
uint32_t *PDSGenerateShaderProgram(PDSShaderProgram *prog, uint32_t *buffer, uint32_t d,
                                   uint32_t f, uint32_t mode)
{
    if (mode > PDS_MODE_DATA_AND_CODE || (mode != PDS_MODE_SIZES && buffer == NULL)) {
        prog->dataSize = prog->codeSize = 0;
        return NULL;
    }
    prog->program = buffer;
    prog->dataSize = 8;
    prog->codeSize = 1;
    if (mode == PDS_MODE_SIZES)
        return NULL;
    uint32_t *out = buffer;
    if (mode == PDS_MODE_DATA || mode == PDS_MODE_DATA_AND_CODE) {
        PDSPut64(out, 0, prog->doutuWord);
        out += 8;
        if (mode == PDS_MODE_DATA)
            return out;
    }
    *out++ = 0xf4000002u | ((d >> 1) & 0x7fu) << 8 | (f & 1u) << 27;
    return out;
}

/* ---- Pixel-event program ------------------------------------------------------------------ */

uint32_t *PDSGeneratePixelEventProgram(PDSPixelEventProgram *prog, uint32_t *buffer, uint32_t mode)
{
    const uint32_t n = prog->emitCount;
    if (n > PDS_MAX_EMIT_WORDS || (n != 0 && prog->emitWords == NULL) ||
        mode > PDS_MODE_DATA || (mode != PDS_MODE_SIZES && buffer == NULL)) {
        prog->dataSize = prog->codeSize = 0;
        return NULL;
    }
    /* For n = 2 the data is the code-address word at words 0-1, one copy of the emit words at 2-5,
       a second copy at 6-9 and the controls at 10-11: 12 words. The code is two groups of n words
       and three fixed words, here 7. */
    prog->dataSize = 5 * n + 2;
    prog->codeSize = 2 * n + 3;
    if (mode == PDS_MODE_SIZES)
        return NULL;
    prog->program = buffer;
    uint32_t *out = buffer;
    /* First word after the two copies. With the largest n of 50 the controls occupy words 202 to
       251, which keeps their index below 256. */
    const uint32_t controls = 4 * n + 2;
    if (mode == PDS_MODE_DATA) {
        PDSPut64(out, 0, prog->doutuWord);
        for (uint32_t k = 0; k < n; k++) {
            PDSPut64(out, 2 * (1 + k), prog->emitWords[k]);
            PDSPut64(out, 2 * (n + 1 + k), prog->emitWords[k]);
            out[controls + k] = 0x10000002u | k * 0x4000u | (k + 1 == n ? PDS_LAST_TRANSFER : 0);
        }
        return out + prog->dataSize;
    }
    *out++ = 0xc8100001u;
    /* The predicated group reads the second copy, from slot n + 1, and the later group reads the
       first copy, from slot 1. Both use the same control words, so a change to a control affects
       both groups. */
    for (uint32_t k = 0; k < n; k++)
        *out++ = PDS_PREDICATED | PDSDout(1, n + 1 + k, controls + k);
    *out++ = 0xfc000002u;
    for (uint32_t k = 0; k < n; k++)
        *out++ = PDSDout(1, k + 1, controls + k);
    *out++ = 0xf4000002u;
    return out;
}

/* ---- Varying program ---------------------------------------------------------------------- */

uint32_t *PDSGenerateVaryingProgram(PDSVaryingProgram *prog, uint32_t *buffer, uint32_t write)
{
    const uint32_t n = prog->count;
    if (n == 0 || n > PDS_MAX_ITERATORS || (write && buffer == NULL)) {
        prog->dataSize = prog->codeSize = 0;
        return NULL;
    }
    /* Rounds the data up to a multiple of four words, because the code follows directly in the
       same buffer: n = 3 needs 6 words, gets 8, and the code starts at buffer[8]. */
    prog->dataSize = (2 * n + 3) & ~3u;
    prog->codeSize = n;
    prog->ready = 1;
    if (!write)
        return NULL;
    prog->program = buffer;
    for (uint32_t j = 0; j < n; j++) {
        buffer[2 * j] = prog->iteratorWords[j];
        buffer[2 * j + 1] = (prog->iteratorExtra[j] & 0x3ffu) << 22 | (j + 1 == n ? PDS_LAST_TRANSFER : 0);
    }
    for (uint32_t w = 2 * n; w < prog->dataSize; w++)
        buffer[w] = 0;
    uint32_t *code = buffer + prog->dataSize;
    /* Iterator j sits at words 2j and 2j + 1, so its slot is simply j. The last instruction
       carries the end bit, which makes a separate halt word unnecessary. */
    for (uint32_t j = 0; j < n; j++)
        code[j] = PDSDout(4, j, 0) | (j + 1 == n ? PDS_DOUT_END : 0);
    return code + n;
}

/* ---- Constant-load program ---------------------------------------------------------------- */

#define PDS_SB_DEST_MAX (0x7fffu - 3u)  /* the last register of the block fits bits 13-27 */

static int ConstantLoadFits(const PDSConstantLoadProgram *prog)
{
    /* Both counts are checked even in state-block mode, since selector 0 still reads the first
       list there. */
    if (prog->firstCount > PDS_MAX_CONSTANT_ENTRIES || prog->secondCount > PDS_MAX_CONSTANT_ENTRIES)
        return 0;
    if (prog->stateBlockMode) {
        /* The single form has no shader-start word of its own. */
        if (prog->stateBlockWords == NULL || prog->stateBlockDest > PDS_SB_DEST_MAX)
            return 0;
        if (prog->stateBlockSingle && prog->hasShaderStart)
            return 0;
    }
    return 1;
}

/* The state-block forms: code words and the data words (-1: a word left unwritten). */
typedef struct StateBlockForm {
    /* Five words suffice for the longest form: an odd destination with a shader start has three
       transfers, the shader-start word and the halt. */
    uint32_t codeSize, code[5];
    uint32_t dataSize;
} StateBlockForm;

/* Chooses code and data size together, so the code and data generators agree on the form. The
   constants name fixed data positions that StateBlockData fills: 0xf4000402 holds slot 4 in bits
   8-14, which is word 8, and 0xf4000602 holds slot 6, which is word 12. */
static void StateBlockShape(const PDSConstantLoadProgram *prog, StateBlockForm *f)
{
    /* The end bit goes on the last transfer unless a shader-start word follows; that word already
       contains bit 26 itself, as does the constant of the single form. */
    const uint32_t end = prog->hasShaderStart ? 0 : PDS_DOUT_END;
    uint32_t c = 0;
    if (prog->stateBlockSingle) {
        f->code[c++] = 0xfc020001u;
        f->dataSize = 4;
    } else if ((prog->stateBlockDest & 1u) == 0) {
        f->code[c++] = 0xf8040001u;
        f->code[c++] = 0xf8060101u | end;
        if (prog->hasShaderStart)
            f->code[c++] = 0xf4000402u;
        f->code[c++] = PDS_HALT;
        f->dataSize = prog->hasShaderStart ? 10 : 8;
    } else {
        f->code[c++] = 0xf8060001u;
        f->code[c++] = 0xf8080101u;
        f->code[c++] = 0xf80a0201u | end;
        if (prog->hasShaderStart)
            f->code[c++] = 0xf4000602u;
        f->code[c++] = PDS_HALT;
        f->dataSize = prog->hasShaderStart ? 14 : 12;
    }
    f->codeSize = c;
}

/* Counts and writes on one path: PUT advances c even when out is NULL, so the reported size cannot
   drift from what is written. Both lists number their slots from 0 because their data segments are
   generated separately. */
static uint32_t ConstantLoadCode(const PDSConstantLoadProgram *prog, uint32_t *out)
{
    const uint32_t n = prog->firstCount, m = prog->secondCount;
    const uint32_t h = prog->hasShaderStart ? 1 : 0;
    uint32_t c = 0;
#define PUT(word) do { if (out) out[c] = (word); c++; } while (0)
    /* For a non-empty first list the operand is the index of the word after it: n = 3 gives 4. The
       value never drops below 2. */
    PUT(0xc1400000u | ((n + 1 < 2 ? 2 : n + 1) & 0x7ffffu));
    /* An empty first list halts only when nothing else follows. */
    if (n == 0 && m == 0 && !h)
        PUT(PDS_HALT);
    for (uint32_t i = 0; i < n; i++)
        PUT(PDSDout(0, i, 2 * n + i) | (i + 1 == n ? PDS_DOUT_END : 0));
    /* A shader start takes slot 0 and so shifts the sources by one slot and the controls by two
       words, matching ListData. It also moves the end bit off the last transfer. */
    for (uint32_t j = 0; j < m; j++)
        PUT(PDSDout(0, h + j, 2 * h + 2 * m + j) | (j + 1 == m && !h ? PDS_DOUT_END : 0));
    if (h)
        PUT(0xf4000002u);
    else if (m == 0)
        PUT(PDS_HALT);
#undef PUT
    return c;
}

/* The buffer a constant-load generator writes in `mode` (NULL for sizes only); refuses, with
 * sizes 0, a record that does not fit or a mode other than 0 and `writingMode`. */
static int ConstantLoadStart(PDSConstantLoadProgram *prog, uint32_t *buffer, uint32_t mode,
                             uint32_t writingMode, uint32_t **out)
{
    /* A refusal clears both sizes, including one that an earlier call for the other segment had
       stored. */
    if (!ConstantLoadFits(prog) || (mode != PDS_MODE_SIZES && mode != writingMode) ||
        (mode == writingMode && buffer == NULL)) {
        prog->dataSize = prog->codeSize = 0;
        return 0;
    }
    prog->ready = 1;
    *out = mode == writingMode ? buffer : NULL;
    return 1;
}

/* Updates codeSize alone; dataSize comes from PDSGenerateConstantLoadData. */
uint32_t *PDSGenerateConstantLoadCode(PDSConstantLoadProgram *prog, uint32_t *buffer, uint32_t mode)
{
    uint32_t *out;
    if (!ConstantLoadStart(prog, buffer, mode, PDS_MODE_CODE, &out))
        return NULL;
    if (prog->stateBlockMode) {
        StateBlockForm form;
        StateBlockShape(prog, &form);
        prog->codeSize = form.codeSize;
        for (uint32_t i = 0; out && i < form.codeSize; i++)
            out[i] = form.code[i];
    } else {
        prog->codeSize = ConstantLoadCode(prog, out);
    }
    if (!out)
        return NULL;
    prog->program = buffer;
    return buffer + prog->codeSize;
}

static void StateBlockData(const PDSConstantLoadProgram *prog, uint32_t *d)
{
    const uint32_t *w = prog->stateBlockWords;
    const uint32_t dest = prog->stateBlockDest;
    if (prog->stateBlockSingle) {
        d[0] = w[0];
        d[1] = w[1];
        d[2] = dest << 13 | 0x90000002u;
        d[3] = 0;
        return;
    }
    /* An even destination takes two pairs: destination 4 gives controls for registers 4 and 6,
       with bit 31 on the second. */
    if ((dest & 1u) == 0) {
        d[0] = w[0], d[1] = w[1], d[2] = w[2], d[3] = w[3];
        d[4] = dest << 13 | 0x10000002u, d[5] = 0;
        d[6] = (dest + 2) << 13 | 0x90000002u, d[7] = 0;
        if (prog->hasShaderStart)
            PDSPut64(d, 8, prog->doutuWord);
        return;
    }
    /* An odd destination: one word, then a pair at an odd register, then one word. */
    d[0] = w[0];
    /* The middle pair is kept together in slot 1, so words 1 and 5 are padding that stays
       unwritten. For destination 5 the controls name registers 5, 6 and 8: the pair goes to the
       even register 6. */
    d[2] = w[1], d[3] = w[2];
    d[4] = w[3];
    d[6] = dest << 13 | 0x10000000u, d[7] = 0;
    d[8] = (dest + 1) << 13 | 0x10000002u, d[9] = 0;
    d[10] = (dest + 3) << 13 | 0x90000000u, d[11] = 0;
    if (prog->hasShaderStart)
        PDSPut64(d, 12, prog->doutuWord);
}

/* One list: with a shader start the code-address word at slot 0 and the sources after it. */
static uint32_t ListData(uint32_t count, const uint64_t *sources, const uint32_t *controls,
                         int withShaderStart, uint64_t doutu, uint32_t *d)
{
    const uint32_t h = withShaderStart ? 1 : 0;
    if (d) {
        if (h)
            PDSPut64(d, 0, doutu);
        for (uint32_t i = 0; i < count; i++) {
            PDSPut64(d, 2 * (h + i), sources[i]);
            d[2 * h + 2 * count + i] = controls[i] | (i + 1 == count ? PDS_LAST_TRANSFER : 0);
        }
    }
    /* The size does not depend on d, so a NULL d just counts. Two entries with a shader start take
       words 0-1, sources at 2-5 and controls at 6-7: 3 * 2 + 2 = 8. */
    return 3 * count + 2 * h;
}

/* The two selectors produce separate data segments but share dataSize and program, so a caller
   needing both must save the values between calls. */
uint32_t *PDSGenerateConstantLoadData(PDSConstantLoadProgram *prog, uint32_t *buffer,
                                      uint32_t mode, uint32_t selector)
{
    uint32_t *out;
    if (!ConstantLoadStart(prog, buffer, mode, PDS_MODE_DATA, &out))
        return NULL;
    if (selector && prog->stateBlockMode) {
        StateBlockForm form;
        StateBlockShape(prog, &form);
        prog->dataSize = form.dataSize;
        if (out)
            StateBlockData(prog, out);
    } else if (selector) {
        prog->dataSize = ListData(prog->secondCount, prog->secondSources, prog->secondControls,
                                  prog->hasShaderStart, prog->doutuWord, out);
    } else {
        prog->dataSize = ListData(prog->firstCount, prog->firstSources, prog->firstControls, 0, 0, out);
    }
    if (!out)
        return NULL;
    prog->program = buffer;
    return buffer + prog->dataSize;
}
