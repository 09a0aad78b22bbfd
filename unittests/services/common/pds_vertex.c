/*
 * pds_vertex.c - the vertex-shader PDS program: vertex fetches per stream element, index
 * registers, bounds checks and optional outputs.
 *
 * Data layout: the code-address word at words 0-1; every element owns an 8-word block whose
 * last four words hold its source address, its transfer control word and 0; a stream keeps its
 * stride at word 2 and its divisor multiplier at word 3 of its first element's block. Every
 * further 32-bit constant (bounds, moved values, output control words) is placed after the
 * blocks in the order the code uses it; 64-bit values take the next even pair.
 * With `entryLog`, the data mode writes 0 to its first word and one entry per element
 * (address slot | stream index << 16) after it: the log needs 1 + elements words.
 */
#include <stddef.h>

#include "pds_program.h"
#include "pds_words.h"

/* Builds the vertex-shader program by walking the streams and emitting an index setup, an optional
   bounds check and one fetch per element. The same walk serves counting, code and data: a VsWriter
   drops the words its mode does not want but still advances the counters, so positions named in
   the code match the data written by another call. Blocks are sized in a first loop, and constants
   are appended behind them in emission order. That order is part of the layout, so moving a
   Constant call moves later data words too. A dry run on a copy of the record decides on refusal
   before the real run. */
#define VS_INDEX_VERTEX 128u
#define VS_INDEX_INSTANCE 129u
#define VS_FIRST_TEMP 130u
#define VS_FETCH 0xe0000000u
#define VS_FETCH_BOUNDED 0x08000000u
#define VS_SLOT_FIELD_MAX 0x3fu          /* the fetch's two 6-bit slot fields */
#define VS_WORD_FIELD_MAX 0xffu          /* stride, maximum-word and move data fields */
#define VS_CONTROL_AMOUNT_MAX 0xfffu
#define VS_CONTROL_DEST_MAX 0x7fffu
#define VS_INDEX_REGISTER_LIMIT (VS_INDEX_VERTEX + 32u)

/* One run's output position and state. Failures of the constant and temp allocators collect in ok,
   which Generate returns at its end, so a run may go on counting after one has failed. */
typedef struct VsWriter {
    uint32_t *code, *data;   /* NULL: count only */
    uint32_t codeSize, dataSize;
    uint32_t nextTemp;
    int ok;
} VsWriter;

static void Code(VsWriter *w, uint32_t word)
{
    if (w->code)
        w->code[w->codeSize] = word;
    w->codeSize++;
}

/* Writes at a given position and leaves dataSize alone; block words were already counted when the
   blocks were sized. */
static void Data(VsWriter *w, uint32_t index, uint32_t word)
{
    if (w->data)
        w->data[index] = word;
}

/* A new 32-bit constant after the blocks; its index must fit an 8-bit field. */
static uint32_t Constant(VsWriter *w, uint32_t word)
{
    const uint32_t index = w->dataSize++;
    if (index > VS_WORD_FIELD_MAX)
        w->ok = 0;
    Data(w, index, word);
    return index;
}

/* A new 64-bit value after the blocks, at an even pair. */
static uint32_t Constant64(VsWriter *w, uint64_t value)
{
    /* From dataSize 9 the value goes to words 10-11 and dataSize becomes 12; word 9 is a gap that
       is not written. */
    const uint32_t index = (w->dataSize + 1u) & ~1u;
    w->dataSize = index + 2u;
    if (index + 1u > VS_WORD_FIELD_MAX)
        w->ok = 0;
    if (w->data)
        PDSPut64(w->data, index, value);
    return index;
}

/* Registers are handed out upwards and not returned. The limit of 160 keeps the register number
   minus 128 within the fetch's five-bit index field. */
static uint32_t Temp(VsWriter *w)
{
    const uint32_t t = w->nextTemp++;
    if (t >= VS_INDEX_REGISTER_LIMIT)
        w->ok = 0;
    return t;
}

/* Builds the transfer control word, or returns 0 when a field would overflow. Bit 31 stays clear
   so that Generate can add the last-transfer mark later. */
static int ElementControl(const PDSVertexElement *e, uint32_t *control)
{
    if (e->destination > VS_CONTROL_DEST_MAX)
        return 0;
    if (e->kind == 0) {
        /* Plain elements count dwords, rounded up: 6 bytes give 2. The sum is done in 64 bits
           because a size near the 32-bit limit would otherwise wrap to a small count. */
        const uint32_t dwords = (uint32_t)(((uint64_t)e->size + 3u) >> 2);
        if (dwords > VS_CONTROL_AMOUNT_MAX)
            return 0;
        *control = dwords | (uint32_t)e->destination << 13;
        return 1;
    }
    /* Byte-sized kinds keep the size in bytes, and kinds 2, 3 and 4 become 1, 2 and 3 in bits
       29-30. Kind 1 is refused. */
    if (e->kind < 2 || e->kind > 4 || e->size > VS_CONTROL_AMOUNT_MAX)
        return 0;
    *control = e->size | (uint32_t)e->destination << 13 | 0x1000u | (uint32_t)(e->kind - 1u) << 29;
    return 1;
}

/* With bounds checking, a buffer smaller than the first element cannot supply even index 0, so the
   stream gets no fetches. A stream without elements counts as neither skipped nor bounded. */
static int StreamSkipped(const PDSVertexStream *s)
{
    return s->checkBounds && s->elementCount > 0 && s->bufferSize < s->elements[0].size;
}

static int StreamBounded(const PDSVertexStream *s)
{
    return s->checkBounds && s->elementCount > 0 && !StreamSkipped(s);
}

/* Sets up the stream's index register and returns it. */
static uint32_t IndexRegister(VsWriter *w, const PDSVertexShaderProgram *prog,
                              const PDSVertexStream *s, uint32_t strideWord)
{
    /* The steps below run in order and a later one replaces the returned register, so the move at
       the end wins over the divisor result, and that wins over the plain index. Registers taken by
       earlier steps remain in use. */
    uint32_t index = s->perInstance ? VS_INDEX_INSTANCE : VS_INDEX_VERTEX;
    if (s->useIndexRegister) {
        index = Temp(w);
        Code(w, 0xd1800000u | (index & 0x1fu) << 18);
    }
    if (s->divisorMultiplier) {
        /* The result needs an even-aligned pair, since the instructions name it by half its
           number: a next temp of 131 is raised to 132 and half is 66. The multiplier is read from
           the word after the stride. */
        w->nextTemp = (w->nextTemp + 1u) & ~1u;
        const uint32_t t = Temp(w);
        Temp(w);
        const uint32_t half = t / 2u;
        Code(w, 0xd1800000u | (t & 0x1fu) << 18);
        Code(w, 0xd1800000u | ((t + 1u) & 0x1fu) << 18);
        Code(w, 0x00040000u | (half & 0xfu) | ((half << 4) & 0x7f0u) | (s->perInstance ? 1u : 0u) << 11 |
                    (strideWord + 1u) << 19);
        if (s->divisorShift >= 1) {
            Code(w, 0xa0801c20u | (half & 0x1fu) * 0x40001u);
            /* The shift goes in as a negative eight-bit number: a divisorShift of 3 is encoded as
               0xfd. Multiplying by 0x40001 copies the pair number to bits 0-4 and 18-22. */
            Code(w, 0xa0800000u | (half & 0x1fu) * 0x40001u | ((0u - s->divisorShift) & 0xffu) << 5);
        }
        index = t;
    }
    if (s->perInstance && (prog->constantValue || prog->alternateIndex)) {
        const uint32_t t = Temp(w);
        /* A non-zero constantValue takes precedence over alternateIndex and claims a new data word
           here, between the constants of neighbouring streams. */
        const uint32_t source = prog->constantValue ? Constant(w, prog->constantValue) : 193u;
        Code(w, 0x90002040u | (t & 0x3fu) | source << 14);
        index = t;
    }
    return index;
}

static int Generate(PDSVertexShaderProgram *prog, VsWriter *w)
{
    uint32_t bounded = 0, skipped = 0, anyBounds = 0, anyDivisor = 0, anyIndex = 0, elements = 0;
    uint32_t blocks = 0;
    for (uint32_t s = 0; s < prog->streamCount; s++) {
        const PDSVertexStream *st = &prog->streams[s];
        /* A zero stride is refused with bounds checking because the maximum index is divided by it
           below. */
        if (st->elementCount > PDS_MAX_ELEMENTS || (st->checkBounds && st->stride == 0))
            return 0;
        /* Must follow the same steps as the block counter in the second loop. Skipped streams keep
           their blocks, so skipping one does not shift the data of those after it. */
        blocks = ((blocks + 1u) & ~1u) + 8u * st->elementCount;
        elements += st->elementCount;
        if (StreamSkipped(st))
            skipped |= 1u << s, bounded |= 1u << s;
        else if (StreamBounded(st))
            bounded |= 1u << s, anyBounds = 1;
        anyDivisor |= st->elementCount && !StreamSkipped(st) && st->divisorMultiplier;
        anyIndex |= st->elementCount && !StreamSkipped(st) &&
                    (st->useIndexRegister || (st->perInstance && (prog->constantValue || prog->alternateIndex)));
    }
    if ((prog->indexOutputA && prog->indexOutputADest > VS_CONTROL_DEST_MAX) ||
        (prog->indexOutputB && prog->indexOutputBDest > VS_CONTROL_DEST_MAX))
        return 0;
    /* Words 0-1 of the first block are free for the code-address word, so it needs space of its
       own just when there are no elements. */
    w->dataSize = elements ? blocks : 2u;
    /* Keeps registers back ahead of the index temps: with constantFlag and a bounded stream
       together, the first free one is 130 + 2 + 4 = 136. */
    w->nextTemp = VS_FIRST_TEMP + (prog->constantFlag ? 2u : 0u) + (anyBounds ? 4u : 0u);
    if (w->data)
        PDSPut64(w->data, 0, prog->doutuWord);

    if (prog->extraFlag)
        Code(w, 0x90002041u | Constant(w, 1) << 14);
    if (anyBounds) {
        Code(w, 0xc8000001u);
        Code(w, 0xd18c0000u);
        Code(w, 0xd1940000u);
        Code(w, 0x50000002u);
    }

    const int optionalOutputs = prog->indexOutputA || prog->indexOutputB || prog->constantFlag;
    uint32_t block = 0, logged = 0;
    uint32_t lastAddressSlot = 0, lastStrideWord = 0, lastControlWord = 0;
    int haveFetch = 0;
    for (uint32_t s = 0; s < prog->streamCount; s++) {
        PDSVertexStream *st = &prog->streams[s];
        block = (block + 1u) & ~1u;
        const uint32_t first = block;
        block += 8u * st->elementCount;
        if (st->elementCount == 0 || StreamSkipped(st))
            continue;
        const uint32_t strideWord = first + 2u;
        if (strideWord > VS_WORD_FIELD_MAX)
            return 0;
        Data(w, strideWord, st->stride);
        if (st->divisorMultiplier)
            Data(w, first + 3u, st->divisorMultiplier);
        const uint32_t index = IndexRegister(w, prog, st, strideWord);
        const int isBounded = StreamBounded(st);
        if (isBounded) {
            /* Counts the indexes whose first element fits. With 100 bytes, size 12 and stride 16
               it is 88 / 16 + 1 = 6: index 5 ends at byte 92, index 6 would end at 108. The
               subtraction cannot wrap because skipped streams have already been passed over. */
            const uint32_t maxIndex = (st->bufferSize - st->elements[0].size) / st->stride + 1u;
            st->maxIndexWord = Constant(w, maxIndex);
            Code(w, 0x53280004u | (st->maxIndexWord & 0xffu) << 11);
            Code(w, 0xb5040108u);
        }
        for (uint32_t e = 0; e < st->elementCount; e++) {
            const PDSVertexElement *el = &st->elements[e];
            const uint32_t base = first + 8u * e;
            /* The second block, base 8, has its address in slot 6 and its control in slot 7. Base
               120 reaches slot 63, the field's maximum, so a fetched element must lie in the first
               sixteen blocks, counting those of skipped streams. */
            const uint32_t addressSlot = (base + 4u) / 2u, controlSlot = (base + 6u) / 2u;
            uint32_t control;
            if (!ElementControl(el, &control) || controlSlot > VS_SLOT_FIELD_MAX)
                return 0;
            if (w->data) {
                PDSPut64(w->data, base + 4u, st->baseAddress + el->offset);
                w->data[base + 7u] = 0;
                if (prog->entryLog)
                    prog->entryLog[1u + logged] = addressSlot | s << 16;
            }
            logged++;
            Data(w, base + 6u, control);
            lastControlWord = base + 6u;
            /* Elements of one stream share the index register and the stride word; the slots are
               what differ between their fetches. */
            Code(w, VS_FETCH | controlSlot | addressSlot << 6 | ((index - VS_INDEX_VERTEX) & 0x1fu) << 13 |
                        strideWord << 18 | (isBounded ? VS_FETCH_BOUNDED : 0u));
            lastAddressSlot = addressSlot;
            lastStrideWord = strideWord;
            haveFetch = 1;
        }
    }
    /* The count leaves out the leading 0 word, and skipped streams add no entries. */
    if (w->data && prog->entryLog) {
        prog->entryLog[0] = 0;
        prog->entryLogCount = logged;
    }

    /* The last transfer carries bit 31: the closing fetch, else an optional output, else the
     * last element. */
    if (anyBounds && haveFetch) {
        /* The closing fetch reuses the last element's address and stride with a control word that
           is nothing but bit 31, so its amount is 0. It leaves out VS_FETCH_BOUNDED. */
        const uint32_t closing = Constant64(w, PDS_LAST_TRANSFER) / 2u;
        if (closing > VS_SLOT_FIELD_MAX)
            return 0;
        Code(w, VS_FETCH | closing | lastAddressSlot << 6 | lastStrideWord << 18);
        Code(w, 0xc8080001u);
    } else if (haveFetch && !optionalOutputs && w->data) {
        /* Changes a control word stored earlier in the loop, so it has to come after the loop. */
        w->data[lastControlWord] |= PDS_LAST_TRANSFER;
    }
    /* The optional outputs settle bit 31 among themselves: A leaves it to B or the constantFlag
       output, and B leaves it to the latter. */
    if (prog->indexOutputA) {
        const int last = !prog->indexOutputB && !prog->constantFlag;
        const uint32_t word = Constant(w, prog->indexOutputADest << 13 | (last ? PDS_LAST_TRANSFER : 0u));
        Code(w, 0xf0004001u | word << 16);
    }
    if (prog->indexOutputB) {
        const int last = !prog->constantFlag;
        const uint32_t word = Constant(w, ((prog->indexOutputBDest << 13) + 1u) | (last ? PDS_LAST_TRANSFER : 0u));
        Code(w, 0xf0004001u | word << 16);
    }
    if (prog->constantFlag) {
        /* The output instruction takes the word index itself, unlike the closing fetch, which
           takes half of it as a slot. */
        const uint32_t word = Constant64(w, PDS_LAST_TRANSFER);
        Code(w, 0xf0004101u | word << 16);
    }
    Code(w, 0xfc000002u);
    Code(w, PDS_HALT);

    prog->boundedStreamMask = bounded;
    prog->skippedStreamMask = skipped;
    /* The cases run from lowest to highest and replace each other rather than add up: a divisor
       with a bounded stream gives 6. */
    uint32_t temps = 2;
    if (prog->constantFlag || anyIndex)
        temps = 3;
    if (anyDivisor)
        temps = 4;
    if (anyBounds)
        temps = 6;
    prog->tempCount = temps;
    return w->ok;
}

uint32_t *PDSGenerateVertexShaderProgram(PDSVertexShaderProgram *prog, uint32_t *buffer, uint32_t mode)
{
    if (prog->streamCount > PDS_MAX_STREAMS || mode > PDS_MODE_DATA ||
        (mode != PDS_MODE_SIZES && buffer == NULL)) {
        prog->dataSize = prog->codeSize = 0;
        return NULL;
    }
    /* A dry run first, so a refused program writes nothing. */
    VsWriter dry = {.ok = 1};
    /* The dry run stores maxIndexWord, the masks and tempCount in the copy, so a refusal changes
       nothing in the caller's record but the two sizes. The copy shares the entryLog pointer,
       which is left alone while data is NULL. */
    PDSVertexShaderProgram copy = *prog;
    if (!Generate(&copy, &dry)) {
        prog->dataSize = prog->codeSize = 0;
        return NULL;
    }
    VsWriter w = {.code = mode == PDS_MODE_CODE ? buffer : NULL,
                  .data = mode == PDS_MODE_DATA ? buffer : NULL, .ok = 1};
    /* Repeats the accepted run on the real record, so its result needs no check. This happens in
       the size mode too, which therefore also fills in the masks, tempCount and maxIndexWord. */
    Generate(prog, &w);
    prog->dataSize = w.dataSize;
    prog->codeSize = w.codeSize;
    if (mode == PDS_MODE_SIZES)
        return NULL;
    if (mode == PDS_MODE_CODE)
        return buffer + w.codeSize;
    prog->program = buffer;
    return buffer + w.dataSize;
}
