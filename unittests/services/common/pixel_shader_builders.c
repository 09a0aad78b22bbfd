/*
 * pixel_shader_builders.c - the input-conversion, sample and colour-copy builders, the
 * coordinate set-ups and the output conversions.
 */
#include <stddef.h>

#include "pixel_formats.h"
#include "pixel_shader_internal.h"

/* Writes the body of the input program as linked records in the fixed room of PsBuild. The
   builders walk the slots in ascending order and append through PsAppend, which chains each record
   to the previous one and keeps the last place for the end record. A refused append travels up as
   0 and stops the build. Input conversion and sampling finish in EmitOutputConversion, which picks
   a pack code from the slot's format, while colour copy moves or masks components directly.
   PsBuildSamples also numbers the textures and notes the slot of each for the parameter record. */
VbkInputInstruction *PsAppend(PsBuild *b, uint32_t opcode, uint32_t destNumber, uint32_t destType,
                              uint32_t destFormat, uint32_t mask)
{
    /* The end record always needs the last place of the room. */
    if (b->count + 1u >= PS_RECORD_ROOM && opcode != PS_OP_END)
        return NULL;
    if (b->count >= PS_RECORD_ROOM)
        return NULL;
    /* The room was allocated zeroed, so `next` of the last record stays NULL and ends the chain,
       and fields that no one sets read as 0. */
    VbkInputInstruction *r = &b->records[b->count];
    if (b->count > 0)
        b->records[b->count - 1].next = r;
    b->count++;
    r->opcode = opcode;
    r->destNumber = destNumber;
    r->destType = destType;
    r->destFormat = destFormat;
    r->destMask = (uint8_t)(mask & 0xfu);
    return r;
}

/* Leaves `extra` and `option` alone; a record that needs them sets them itself, as EmitSample
   does. */
void PsSetSource(VbkInputInstruction *r, unsigned k, PsOperand operand)
{
    r->sources[k].number = operand.number;
    r->sources[k].type = operand.type;
    r->sources[k].format = operand.format;
    r->sources[k].swizzle = (uint16_t)operand.swizzle;
}

static PsOperand Op(uint32_t number, uint32_t type, uint32_t format, uint32_t swizzle)
{
    PsOperand o = {number, type, format, swizzle};
    return o;
}

/* The value travels in the operand's number field. */
static PsOperand Immediate(uint32_t value) { return Op(value, PS_REG_IMMEDIATE, 0, 0); }

/* A record of one or two sources; 0 when the room is used up. */
static int Emit(PsBuild *b, uint32_t opcode, PsOperand dest, uint32_t mask, const PsOperand *src0,
                const PsOperand *src1)
{
    VbkInputInstruction *r = PsAppend(b, opcode, dest.number, dest.type, dest.format, mask);
    if (r == NULL)
        return 0;
    /* A NULL operand leaves that source at its zeroed state. */
    if (src0)
        PsSetSource(r, 0, *src0);
    if (src1)
        PsSetSource(r, 1, *src1);
    return 1;
}

/* ---- Slot formats and output conversions -------------------------------------------------- */

typedef struct SlotFormat {
    uint32_t output, working;
} SlotFormat;

/* `output` is the format of the output register, `working` that of the temporaries holding the
   value before conversion. They can differ: code 13 gives 5 and 7. Codes not listed, such as 5 and
   15, use 1 for both. */
static SlotFormat SlotFormatOf(uint32_t code)
{
    switch (code) {
    case 3: case 4: case 6: return (SlotFormat){0, 0};
    case 7: return (SlotFormat){10, 5};
    case 8: return (SlotFormat){7, 5};
    case 9: return (SlotFormat){5, 5};
    case 10: return (SlotFormat){9, 4};
    case 11: return (SlotFormat){6, 4};
    case 12: return (SlotFormat){4, 4};
    case 13: return (SlotFormat){5, 7};
    case 14: return (SlotFormat){4, 6};
    default: return (SlotFormat){1, 1};
    }
}

/* Another width returns 0 and leaves *code unwritten. */
static int IntegerPackCode(uint32_t width, uint32_t isSigned, uint32_t *code)
{
    switch (width) {
    case 8: *code = isSigned ? 1 : 0; return 1;
    case 10: *code = isSigned ? 9 : 8; return 1;
    case 16: *code = isSigned ? 4 : 3; return 1;
    case 32: *code = isSigned ? 7 : 6; return 1;
    default: return 0;
    }
}

/* Tests the classes in order: integer, float, sRGB, then the width of the red channel. Id 89 is 8
   bits and unsigned, so it gives 0, or 14 with format code 5; its sRGB form 94 gives 14 at once.
   Id 85 has 5 red bits, which no case accepts, so it fails. An id with an all-zero descriptor
   fails in the same way, by its width of 0. */
uint32_t PixelShaderPackCode(uint32_t pixelFormat, uint32_t formatCode, uint32_t *packCode)
{
    PixelFormatDesc d;
    if (!PixFmtGetDescriptor(pixelFormat, &d))
        return 0;
    const uint32_t width = d.channelBits[0];
    /* The sign is taken from the first channel in memory, which is blue for a BGRA format, and
       stands for all channels. */
    const uint32_t isSigned = d.channelLayout[0] & 1u;
    if (PixFmtIsInteger(pixelFormat))
        return (uint32_t)IntegerPackCode(width, isSigned, packCode);
    /* Float widths above 16 give 15. Width 10 with format code 15 gives 8, and the rest give 14. */
    if (PixFmtIsFloat(pixelFormat)) {
        *packCode = width > 16 ? 15 : width == 10 && formatCode == 15 ? 8 : 14;
        return 1;
    }
    if (d.flagByte & PIXFMT_FLAG_SRGB) {
        *packCode = 14;
        return 1;
    }
    switch (width) {
    case 8: *packCode = formatCode == 5 ? 14 : isSigned; return 1;
    case 16: *packCode = isSigned ? 4 : 3; return 1;
    case 24: *packCode = 15; return 1;
    case 10: *packCode = formatCode == 15 ? 8 : 14; return 1;
    default: return 0;
    }
}

enum { PATH_SAMPLE, PATH_COPY };

/* The temporary that the two-record conversion of unsigned 10-bit integers goes through;
 * temporaries 0 and 1 belong to the builders. */
#define PS_CONVERSION_TEMP 2u

/* Converts `src` into `dest` (mask 15) for the slot's pixel format: the sample path writes an
 * output register, the copy path reads one back. `plainMove10` is the sample path of the
 * input-conversion builder, where unsigned 10-bit integers take a single move. */
static int EmitOutputConversion(PsBuild *b, uint32_t slot, int path, PsOperand dest, uint32_t mask,
                                PsOperand src, int plainMove10)
{
    const uint32_t format = b->desc->slotFormats[slot];
    const uint32_t formatCode = b->desc->slotFormatCodes[slot];
    PixelFormatDesc d;
    uint32_t pack;
    /* This look-up comes before any append, so a format that cannot be converted adds no record of
       its own. */
    if (!PixFmtGetDescriptor(format, &d) || !PixelShaderPackCode(format, formatCode, &pack))
        return 0;
    const int integer = PixFmtIsInteger(format) != 0;
    const uint32_t width = d.channelBits[0];
    /* 32-bit integers need no packing, so a plain move does and the pack code is unused. */
    if (integer && width == 32)
        return Emit(b, PS_OP_MOVE, dest, mask, &src, NULL);
    if (integer && width == 10 && !(d.channelLayout[0] & 1u)) {
        /* This shortcut writes all four channels in format 5 whatever `mask` says, with the
           immediate 6 as second source. */
        if (plainMove10 && path == PATH_SAMPLE) {
            const PsOperand s = Op(src.number, src.type, 5, PS_SW_XYZW), six = Immediate(6);
            return Emit(b, PS_OP_MOVE, Op(dest.number, dest.type, 5, 0), 15, &s, &six);
        }
        pack = 8;
    }
    const int twoRecords = integer && width == 10 && !(d.channelLayout[0] & 1u);
    const uint32_t opcode = integer ? (path == PATH_SAMPLE ? PS_OP_CONVERT_INT : PS_OP_CONVERT_INT_READ)
                                    : (path == PATH_SAMPLE ? PS_OP_CONVERT : PS_OP_CONVERT_READ);
    /* With two records the conversion lands in the spare temporary and a move then carries it to
       `dest`. Otherwise it writes `dest` directly. */
    const PsOperand target = twoRecords ? Op(PS_CONVERSION_TEMP, PS_REG_TEMP, dest.format, 0) : dest;
    VbkInputInstruction *r = PsAppend(b, opcode, target.number, target.type, target.format, mask);
    if (r == NULL)
        return 0;
    /* For id 89 with format code 12 the pack code is 0 and the channels are normalised, so this is
       1; with format code 5 the pack code becomes 14 and this is 0. */
    const uint32_t normalised = pack != 14 && d.channelType[0] == PIXFMT_CHANNEL_NORMALISED;
    /* Needs all three: the sample path, format code 5 and the caller's permission in the output
       description. */
    const uint32_t special = path == PATH_SAMPLE && formatCode == 5 && b->output->allowSpecialPack;
    PsSetSource(r, 0, src);
    PsSetSource(r, 1, Immediate(pack));
    PsSetSource(r, 2, Immediate(normalised));
    PsSetSource(r, 3, Immediate(special));
    if (!twoRecords)
        return 1;
    /* Must follow the conversion, since it reads the temporary just written. The same mask is used
       twice, so channels outside it stay as they were in `dest`. */
    const PsOperand moved = Op(PS_CONVERSION_TEMP, PS_REG_TEMP, dest.format, PS_SW_XYZW);
    return Emit(b, PS_OP_MOVE, dest, mask, &moved, NULL);
}

/* Row flag 5 exchanges the first and third channels. No built-in row sets it, so those formats
   keep their order. */
static uint32_t OutputSwizzle(uint32_t format)
{
    return PixFmtRowFlag5(format) ? PS_SW_ZYXW : PS_SW_XYZW;
}

/* ---- Input conversion (kind 0) ------------------------------------------------------------ */

int PsBuildInputConversion(PsBuild *b)
{
    const PixelShaderDesc *desc = b->desc;
    for (uint32_t i = 0; i < PS_SLOT_COUNT; i++) {
        if (!(desc->sampleSlotMask >> i & 1u))
            continue;
        const SlotFormat f = SlotFormatOf(desc->slotFormatCodes[i]);
        /* Without useSlotInputs all slots read input register 0. */
        const uint32_t input = desc->useSlotInputs ? i : 0;
        const PsOperand output = Op(i, PS_REG_OUTPUT, f.output, 0);
        const uint32_t channels = desc->slotChannels[i] & 15u;
        /* A fully written slot needs nothing from the old output, so one conversion is enough. */
        if (desc->slotChannels[i] == 15) {
            const PsOperand src = Op(input, PS_REG_INPUT, f.output, OutputSwizzle(desc->slotFormats[i]));
            if (!EmitOutputConversion(b, i, PATH_SAMPLE, output, 15, src, 1))
                return 0;
            continue;
        }
        /* A partly written slot is rebuilt in temporary 0: channels not written come from the
           current output, the others from the input, then all four are converted back. With
           slotChannels 7 the read-back mask is ~7 & 15 = 8 and the move mask is 7. The two masks
           do not overlap, so neither step disturbs the other, but the conversion back has to come
           last. */
        const PsOperand temp = Op(0, PS_REG_TEMP, f.working, 0);
        const PsOperand current = Op(i, PS_REG_OUTPUT, f.output, PS_SW_XYZW);
        const PsOperand in = Op(input, PS_REG_INPUT, f.output, PS_SW_XYZW);
        const PsOperand tempSrc = Op(0, PS_REG_TEMP, f.working, PS_SW_XYZW);
        if (!EmitOutputConversion(b, i, PATH_COPY, temp, ~channels & 15u, current, 0) ||
            !Emit(b, PS_OP_MOVE, temp, channels, &in, NULL) ||
            !EmitOutputConversion(b, i, PATH_SAMPLE, output, 15, tempSrc, 0))
            return 0;
    }
    return 1;
}

/* ---- Sample builder (kinds 1, 2, 4) ------------------------------------------------------- */

static const PsOperand kIterator0 = {0, PS_REG_ITERATOR, 0, 0};

/* Each setup fills x and y of temporary 0 from the iterator, and setups 1 to 4 combine at least
   one of them with an input register. Setup 4 reads temporary 0 back as a source, so its move has
   to come first. */
static int CoordinateSetup(PsBuild *b, uint32_t setup)
{
    const PsOperand t0 = {0, PS_REG_TEMP, 0, 0};
    const PsOperand itY = Op(0, PS_REG_ITERATOR, 0, PS_SW_YYYY);
    const PsOperand itAll = Op(0, PS_REG_ITERATOR, 0, PS_SW_XYZW);
    switch (setup) {
    case 1: {
        const PsOperand in1 = Op(1, PS_REG_INPUT, 0, 0);
        return Emit(b, PS_OP_MOVE, t0, 2, &kIterator0, NULL) &&
               Emit(b, PS_OP_COORD, t0, 1, &in1, &itY);
    }
    case 2: {
        const PsOperand in0 = Op(0, PS_REG_INPUT, 0, 0), in1 = Op(1, PS_REG_INPUT, 0, PS_SW_YYYY);
        return Emit(b, PS_OP_COORD, t0, 1, &in0, &kIterator0) &&
               Emit(b, PS_OP_COORD, t0, 2, &in1, &itY);
    }
    case 3: {
        const PsOperand in0 = Op(0, PS_REG_INPUT, 0, 0);
        return Emit(b, PS_OP_MOVE, t0, 1, &itY, NULL) &&
               Emit(b, PS_OP_COORD, t0, 2, &in0, &kIterator0);
    }
    case 4: {
        const PsOperand in1 = Op(1, PS_REG_INPUT, 0, PS_SW_XYZW), t0src = Op(0, PS_REG_TEMP, 0, PS_SW_XYZW);
        return Emit(b, PS_OP_MOVE, t0, 15, &itAll, NULL) &&
               Emit(b, PS_OP_COORD, t0, 2, &in1, &t0src);
    }
    /* Reached when the caller needs a coordinate in a temporary but the setup is not 1 to 4: x and
       y are moved unchanged. */
    default:
        return Emit(b, PS_OP_MOVE, t0, 3, &itAll, NULL);
    }
}

/* One sample of texture and sampler `texture` from `coordinate` into temporary `temp`. */
static int EmitSample(PsBuild *b, uint32_t slot, uint32_t texture, uint32_t temp, uint32_t format,
                      PsOperand coordinate)
{
    /* The extended choice is made per slot, by its bit, and not per texture. */
    const int extended = b->desc->extendedSampleMask >> slot & 1u;
    VbkInputInstruction *r = PsAppend(b, extended ? PS_OP_SAMPLE_EXTENDED : PS_OP_SAMPLE, temp,
                                      PS_REG_TEMP, format, 15);
    if (r == NULL)
        return 0;
    PsSetSource(r, 0, coordinate);
    /* Set after PsSetSource, which does not cover this field. */
    r->sources[0].extra = 64;
    /* Texture and sampler share one number, which matches the entry at the same index in both
       parameter arrays. */
    PsSetSource(r, 1, Op(texture, PS_REG_TEXTURE, 0, PS_SW_XYZW));
    PsSetSource(r, 2, Op(texture, PS_REG_SAMPLER, 0, PS_SW_XYZW));
    if (extended) {
        PsSetSource(r, 3, Op(5, PS_REG_ITERATOR, 5, PS_SW_XYZW));
        PsSetSource(r, 4, Op(0, PS_REG_INPUT, 0, PS_SW_XYZW));
        r->sources[4].option = 18;
    }
    return 1;
}

/* A slot of this format takes three textures, each giving one channel. The built-in descriptor for
   this id is all zero, so its conversion succeeds only with a swapped-in table set. */
#define PS_THREE_TEXTURE_FORMAT 208u

int PsBuildSamples(PsBuild *b, uint32_t slotMask)
{
    const PixelShaderDesc *desc = b->desc;
    for (uint32_t i = 0; i < PS_SLOT_COUNT; i++) {
        if (!(slotMask >> i & 1u))
            continue;
        PsOperand coordinate;
        /* These slots need a third coordinate: iterator 4 is moved into z (mask 4) after the setup
           has written x and y, and the sample reads XYZ0. The setup is emitted again for each slot
           because the sampled colour later overwrites temporary 0. */
        if ((desc->imageParamMask >> i & 1u) || desc->kind == PS_KIND_SAMPLE_WITH_SETUP) {
            const PsOperand it4 = Op(4, PS_REG_ITERATOR, 5, PS_SW_XYZW);
            if (!CoordinateSetup(b, desc->coordinateSetup) ||
                !Emit(b, PS_OP_MOVE, Op(0, PS_REG_TEMP, 0, 0), 4, &it4, NULL))
                return 0;
            coordinate = Op(0, PS_REG_TEMP, 0, PS_SW_XYZ0);
        } else if (desc->coordinateSetup >= 1 && desc->coordinateSetup <= 4) {
            if (!CoordinateSetup(b, desc->coordinateSetup))
                return 0;
            coordinate = Op(0, PS_REG_TEMP, 0, PS_SW_XYZW);
        } else {
            /* Without a setup the iterator is sampled directly and no temporary is spent on it. */
            coordinate = Op(0, PS_REG_ITERATOR, 0, PS_SW_XYZW);
        }
        const uint32_t format = desc->slotFormats[i];
        const SlotFormat f = SlotFormatOf(desc->slotFormatCodes[i]);
        const uint32_t textures = format == PS_THREE_TEXTURE_FORMAT ? 3 : 1;
        /* Checked before any sample of this slot, for all its textures together, so textureSlot
           cannot be written past its end. */
        if (b->textureCount + textures > PS_TEXTURE_MAX)
            return 0;
        if (textures == 1) {
            if (!EmitSample(b, i, b->textureCount, 0, f.working, coordinate))
                return 0;
        } else {
            /* Texture k is sampled into temporary 1 and moved to one channel of temporary 0, with
               masks 1, 2 and 4 for k = 0, 1 and 2. */
            const PsOperand t1x = Op(1, PS_REG_TEMP, f.working, 0);
            for (uint32_t k = 0; k < 3; k++) {
                if (!EmitSample(b, i, b->textureCount + k, 1, f.working, coordinate) ||
                    !Emit(b, PS_OP_MOVE, Op(0, PS_REG_TEMP, f.working, 0), 1u << k, &t1x, NULL))
                    return 0;
            }
        }
        const PsOperand src = Op(0, PS_REG_TEMP, f.working, OutputSwizzle(format));
        if (!EmitOutputConversion(b, i, PATH_SAMPLE, Op(i, PS_REG_OUTPUT, f.output, 0), 15, src, 0))
            return 0;
        /* Counted only once the slot is complete. Texture numbers are dense: slots 0 and 2 with
           one texture each become textures 0 and 1, so textureSlot holds 0 and 2. */
        for (uint32_t k = 0; k < textures; k++)
            b->textureSlot[b->textureCount++] = i;
    }
    return 1;
}

/* ---- Colour copy (kinds 4, 5) ------------------------------------------------------------- */

static const uint16_t kOffsetSwizzle[4] = {PS_SW_XYZW, PS_SW_YZW_, PS_SW_ZW__, PS_SW_W___};
/* The rest of a slot from the next input register, by component offset (0 never spills). */
static const uint16_t kSpillSwizzle[4] = {0, PS_SW____X, PS_SW___XY, PS_SW__XYZ};

/* Copies one slot whose data starts at `component`, counted across input registers of four. For
   component 6 and mask 15, reg is 1, offset 2 and firstPart 3: channels 0 and 1 come from z and w
   of register 1. With four components the remaining mask 12 then comes from x and y of register 2. */
static int MoveCopy(PsBuild *b, uint32_t slot, uint32_t component, uint32_t mask)
{
    const uint32_t reg = component / 4, offset = component % 4;
    const uint32_t firstPart = (1u << (4 - offset)) - 1u;
    const PsOperand out = Op(slot, PS_REG_OUTPUT, 0, 0);
    const PsOperand in = Op(reg, PS_REG_INPUT, 0, kOffsetSwizzle[offset]);
    if ((mask & firstPart) && !Emit(b, PS_OP_MOVE, out, mask & firstPart, &in, NULL))
        return 0;
    /* An offset plus component count of 5 or more means the slot runs into the next register.
       Offset 2 with two components ends exactly at the boundary and reads nothing more. */
    if (offset + b->desc->slotComponents[slot] >= 5 && (mask & ~firstPart & 15u)) {
        const PsOperand next = Op(reg + 1, PS_REG_INPUT, 0, kSpillSwizzle[offset]);
        if (!Emit(b, PS_OP_MOVE, out, mask & ~firstPart & 15u, &next, NULL))
            return 0;
    }
    return 1;
}

/* The AND masks that clear the written channels of one 32-bit output word. */
static uint32_t ClearMask(uint32_t code, uint32_t channels, unsigned word)
{
    static const uint32_t k8[4] = {0xffffff00u, 0xffff00ffu, 0xff00ffffu, 0x00ffffffu};
    static const uint32_t k16[4] = {0xffff0000u, 0x0000ffffu, 0xffff0000u, 0x0000ffffu};
    static const uint32_t k2101010[4] = {0xfffffffcu, 0xfffff003u, 0xffc00fffu, 0x003fffffu};
    /* These codes spread four 16-bit channels over two words; the others keep all their channels
       in one word. */
    const int is16 = code == 3 || code == 4 || code == 5 || code == 8 || code == 11;
    const uint32_t *masks = code == 15 ? k2101010 : is16 ? k16 : k8;
    uint32_t m = 0xffffffffu;
    for (unsigned c = 0; c < 4; c++) {
        if (!(channels >> c & 1u))
            continue;
        /* With two words, channels 0 and 1 belong to word 0 and channels 2 and 3 to word 1.
           Channels 6 (1 and 2) thus give 0x0000ffff for word 0 and 0xffff0000 for word 1. */
        if (!is16 || c / 2 == word)
            m &= masks[c];
    }
    return m;
}

/* Used when a partial write cannot be expressed as a channel mask: the written bits are cleared in
   each output word first, then one record combines the input with that output. The clearing must
   come first because the last record reads the output again. */
static int MaskedWrite(PsBuild *b, uint32_t slot, uint32_t component)
{
    const uint32_t code = b->desc->slotFormatCodes[slot];
    const uint32_t channels = b->desc->slotChannels[slot] & 15u;
    const int is16 = code == 3 || code == 4 || code == 5 || code == 8 || code == 11;
    const PsOperand out = Op(slot, PS_REG_OUTPUT, 5, 0);
    /* Word 0 is written with mask 1 and word 1 with mask 2, each reading its own channel of the
       output. */
    for (unsigned word = 0; word < (is16 ? 2u : 1u); word++) {
        const PsOperand self = Op(slot, PS_REG_OUTPUT, 5, word ? PS_SW_YYYY : 0);
        const PsOperand clear = Op(ClearMask(code, channels, word), PS_REG_IMMEDIATE, 5, 0);
        if (!Emit(b, PS_OP_CLEAR_MASKED, out, word ? 2 : 1, &self, &clear))
            return 0;
    }
    const PsOperand in = Op(component / 4, PS_REG_INPUT, 5, kOffsetSwizzle[component % 4]);
    const PsOperand current = Op(slot, PS_REG_OUTPUT, 5, PS_SW_XY00);
    return Emit(b, PS_OP_INSERT_MASKED, out, 3, &in, &current);
}

int PsBuildColourCopy(PsBuild *b)
{
    const PixelShaderDesc *desc = b->desc;
    /* Counts input components over the selected slots only, since their data is packed without
       gaps. After slots of 4 and 2 components the next one starts at 6, which is register 1,
       offset 2. */
    uint32_t component = 0;
    for (uint32_t i = 0; i < PS_SLOT_COUNT; i++) {
        if (!(desc->colourSlotMask >> i & 1u))
            continue;
        const uint32_t code = desc->slotFormatCodes[i];
        /* For these codes a partial write is done with the move's own channel mask, so no bits
           need clearing. */
        const int byCode = code == 6 || code == 9 || code == 12 || code == 13 || code == 14;
        if (code == 0 || code > 15)
            return 0;
        if (desc->slotChannels[i] == 15 || byCode) {
            uint32_t mask = desc->slotChannelMask[i];
            /* Narrows the mask to the written channels: slotChannelMask 15 with slotChannels 3
               leaves 3. */
            if (byCode && desc->slotChannels[i] != 15)
                mask &= desc->slotChannels[i];
            if (!MoveCopy(b, i, component, mask & 15u))
                return 0;
        } else if (!MaskedWrite(b, i, component)) {
            return 0;
        }
        /* Advances by the slot's component count even when its mask left channels out, because the
           input still carries them. */
        component += desc->slotComponents[i];
    }
    /* Comes after the loop because its register follows from the final count: 8 components used
       put it in register 2. Only channel 0 is written. */
    if (desc->extraOutput != PS_NO_EXTRA_OUTPUT) {
        const PsOperand in = Op(component / 4, PS_REG_INPUT, 0, 0);
        if (!Emit(b, PS_OP_MOVE, Op(desc->extraOutput, PS_REG_OUTPUT, 0, 0), 1, &in, NULL))
            return 0;
    }
    return 1;
}
