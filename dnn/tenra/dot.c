/*
 * dot.c - Graphviz dumps of the tensor network and of the compiled kernel graph.
 *
 * Writers only: a dump is for inspection, so nothing here reports an error. A file
 * that cannot be opened is skipped, and a visited entry that cannot be allocated only
 * shortens the output.
 */
#include "graphforge.h"
#include "alloc.h"
#include "tensor_internal.h"

#include <stdlib.h>

/* The text of `value` in `labels`, or "" for a value outside the table. */
static const char *labelOf(const char *const *labels, size_t count, uint32_t value)
{
    return value < count ? labels[value] : "";
}
#define LABEL(table, value) labelOf(table, sizeof table / sizeof table[0], value)

static const char *const unaryLabels[] = {"sign", "sigmoid", "softmax", "tanh",
                                          "ReLU", "negate",  "abs",     "not",
                                          "log",  "sqrt",    "exp"};
static const char *const binaryLabels[] = {"add", "sub", "mul", "div", "and",
                                           "or",  "xor", "max", "min", "matmul"};
static const char *const poolingLabels[] = {"max", "max_partial", "average", "min", "L2"};
static const char *const convolutionLabels[] = {"im2col_conv", "im2row_conv", "fft_conv",
                                                "winograd_conv", "separable_conv"};
static const char *const lrnLabels[] = {"across", "within"};
static const char *const typeNames[] = {"i8",  "u8",  "i16", "u16",       "i32",
                                        "u32", "f16", "f32", "cmplx_f16", "cmplx_f32"};

/* The first line(s) of a record's label: its kind and parameters. */
static void writeKindLabel(FILE *file, const ksxtenraTensor *record)
{
    switch (record->kind) {
    case KSXTENRA_KIND_INPUT: fputs("input\n", file); break;
    case KSXTENRA_KIND_FIXED: fputs("fixed\n", file); break;
    case KSXTENRA_KIND_COPY: fputs("copy\n", file); break;
    case KSXTENRA_KIND_JOIN: fputs("join\n", file); break;
    case KSXTENRA_KIND_BROADCAST: fputs("broadcast\n", file); break;
    case KSXTENRA_KIND_RESHAPE: fputs("reshape\n", file); break;
    case KSXTENRA_KIND_CAST: fputs("cast\n", file); break;
    case KSXTENRA_KIND_TRANSPOSE: fputs("transpose\n", file); break;
    case KSXTENRA_KIND_UNARY:
        fprintf(file, "%s\n", LABEL(unaryLabels, record->params.unary.op));
        break;
    case KSXTENRA_KIND_BINARY:
        fprintf(file, "%s\n", LABEL(binaryLabels, record->params.binary.op));
        break;
    case KSXTENRA_KIND_POOLING: {
        const ksxtenraPoolingParams *pooling = &record->params.pooling;
        fprintf(file, "%s pooling ", LABEL(poolingLabels, pooling->op));
        fprintf(file, "%zu", (size_t)pooling->window[0]);
        for (int32_t d = 1; d < record->desc.ndims && d < KSXTENRA_MAX_POOL_DIMS; d++)
            fprintf(file, "x%zu", (size_t)pooling->window[d]);
        fputc('\n', file);
        break;
    }
    case KSXTENRA_KIND_CONVOLUTION:
        fprintf(file, "%s\n", LABEL(convolutionLabels, record->params.convolution.op));
        break;
    case KSXTENRA_KIND_LRN:
        fprintf(file, "%s LRN\n", LABEL(lrnLabels, record->params.lrn.op));
        fprintf(file, "%zu:%g:%g\n", (size_t)record->params.lrn.size,
                (double)record->params.lrn.alpha, (double)record->params.lrn.beta);
        break;
    default:
        break;
    }
}

static int operandCount(ksxtenraTensorKind kind)
{
    switch (kind) {
    case KSXTENRA_KIND_COPY:
    case KSXTENRA_KIND_BROADCAST:
    case KSXTENRA_KIND_UNARY:
    case KSXTENRA_KIND_POOLING:
    case KSXTENRA_KIND_LRN:
    case KSXTENRA_KIND_RESHAPE:
    case KSXTENRA_KIND_CAST:
    case KSXTENRA_KIND_TRANSPOSE:
        return 1;
    case KSXTENRA_KIND_JOIN:
    case KSXTENRA_KIND_BINARY:
    case KSXTENRA_KIND_CONVOLUTION:
        return 2;
    default:
        return 0;
    }
}

/* Writes one record's label and returns 1, or 0 when it was written before. */
static int writeTensorLabel(FILE *file, ksxtenraPtrMap *visited, const ksxtenraTensor *record)
{
    if (record == NULL || !ksxtenraPtrMapInsert(visited, record, NULL))
        return 0;
    fprintf(file, "\"%p\" [label=\"", (const void *)record);
    writeKindLabel(file, record);
    fprintf(file, "size: %zu", (size_t)record->desc.dims[0]);
    for (int32_t d = 1; d < record->desc.ndims && d < KSXTENRA_MAX_DIMS; d++)
        fprintf(file, "x%zu", (size_t)record->desc.dims[d]);
    fprintf(file, "\ntype:%s\n", LABEL(typeNames, record->desc.type));
    fprintf(file, "%p\"];", (const void *)record);
    return 1;
}

typedef struct TensorFrame {
    const ksxtenraTensor *record;
    int next;
} TensorFrame;

/* Depth first from an explicit stack, in the order of a recursive writer: a
 * record's label, then for each operand its edge and everything below it. */
void ksxtenraDumpTensorDot(FILE *file, ksxtenraPtrMap *visited, const ksxtenraTensor *record)
{
    if (file == NULL || visited == NULL || !writeTensorLabel(file, visited, record))
        return;
    size_t depth = 0, capacity = 16;
    TensorFrame *frames = ksxtenraCalloc(capacity, sizeof *frames);
    if (frames == NULL)
        return;
    frames[depth++] = (TensorFrame){record, 0};
    while (depth > 0) {
        TensorFrame *top = &frames[depth - 1];
        if (top->next >= operandCount(top->record->kind)) {
            depth--;
            continue;
        }
        const ksxtenraTensor *operand = top->record->inputs[top->next++];
        fprintf(file, "\"%p\" -> \"%p\";\n", (const void *)operand, (const void *)top->record);
        if (!writeTensorLabel(file, visited, operand))
            continue;
        if (depth == capacity) {
            TensorFrame *grown = realloc(frames, 2 * capacity * sizeof *frames);
            if (grown == NULL)
                break; /* a dump only shortens */
            frames = grown;
            capacity *= 2;
        }
        frames[depth++] = (TensorFrame){operand, 0};
    }
    free(frames);
}

/* A kernel index is marked once its record has been written; the slot's event
 * stands for the mark (the callers pass slots without events). */
static int isMarked(const ksxtenraEventSlot *slots, const KernelNode *record)
{
    return slots[record->kernelIndex].event != NULL;
}

static void writeRecordLabel(FILE *file, const KernelNode *record, uint32_t withTimes,
                             const ksxtenraEventSlot *slots)
{
    fprintf(file, "\"%p\" [label=\"%u %s", (const void *)record, record->kernelIndex,
            record->description != NULL ? record->description : "");
    if (withTimes)
        fprintf(file, "\nTime=%gms", (double)slots[record->kernelIndex].timeMs);
    fputs("\"];\n", file);
}

typedef struct RecordFrame {
    const KernelNode *record;
    uint32_t next;
} RecordFrame;

/* Depth first from an explicit stack, in the order of a recursive writer: for each
 * argument its label (and, for an unwritten producer, everything below it), then
 * its edge; the record is marked once all its arguments are written. */
void ksxtenraDumpKernelRecordDot(FILE *file, const KernelNode *record, uint32_t withTimes,
                                 ksxtenraEventSlot *slots)
{
    if (file == NULL || record == NULL || slots == NULL)
        return;
    size_t depth = 0, capacity = 16;
    RecordFrame *frames = ksxtenraCalloc(capacity, sizeof *frames);
    if (frames == NULL)
        return;
    frames[depth++] = (RecordFrame){record, 0};
    while (depth > 0) {
        RecordFrame *top = &frames[depth - 1];
        const KernelNode *current = top->record;
        if (top->next >= current->argCount || current->argKinds[top->next] == KERNEL_ARG_NONE) {
            slots[current->kernelIndex].event = (cl_event)(void *)slots;
            depth--;
            if (depth > 0) {
                /* The producer below is written: its edge into the record above. */
                RecordFrame *below = &frames[depth - 1];
                fprintf(file, "\"%p\" -> \"%p\";\n", (const void *)current,
                        (const void *)below->record);
                below->next++;
            }
            continue;
        }
        const KernelArgKind kind = current->argKinds[top->next];
        const void *value = (const void *)(uintptr_t)current->argValues[top->next];
        if (kind == KERNEL_ARG_INPUT || kind == KERNEL_ARG_CONSTANT) {
            fprintf(file, "\"%p\" [label=\"%s\"];\n", value,
                    kind == KERNEL_ARG_INPUT ? "input" : "fixed");
        } else if (kind == KERNEL_ARG_PRODUCER || kind == KERNEL_ARG_DEPENDENCY) {
            const KernelNode *producer = value;
            if (!isMarked(slots, producer)) {
                writeRecordLabel(file, producer, withTimes, slots);
                if (depth == capacity) {
                    RecordFrame *grown = realloc(frames, 2 * capacity * sizeof *frames);
                    if (grown == NULL)
                        break; /* a dump only shortens */
                    frames = grown;
                    capacity *= 2;
                }
                frames[depth++] = (RecordFrame){producer, 0};
                continue; /* its edge follows once it is written */
            }
        } else {
            top->next++;
            continue;
        }
        fprintf(file, "\"%p\" -> \"%p\";\n", value, (const void *)current);
        top->next++;
    }
    free(frames);
}

void ksxtenraWriteKernelGraphDot(const KernelGraph *graph, const char *path, uint32_t withTimes,
                                 ksxtenraEventSlot *slots)
{
    if (graph == NULL || path == NULL || slots == NULL)
        return;
    FILE *file = fopen(path, "w");
    if (file == NULL)
        return;
    fputs("digraph tenra_graph{\n", file);
    for (uint32_t i = 0; i < graph->outputCount; i++) {
        writeRecordLabel(file, graph->outputs[i], withTimes, slots);
        ksxtenraDumpKernelRecordDot(file, graph->outputs[i], withTimes, slots);
    }
    fputs("}", file);
    fclose(file);
    /* The marks are not events: take them out again before anyone releases them. */
    for (uint32_t k = 0; k < graph->kernelCount; k++)
        if (slots[k].event == (cl_event)(void *)slots)
            slots[k].event = NULL;
}
