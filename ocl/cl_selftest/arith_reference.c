/*
 * Host results of the arithmetic-throughput kernels: a small reader of the kernels' own
 * statement texts (the prelude's declarations, the loop's assignments and the stored
 * expression), evaluated in the variant type's arithmetic for one component at a time.
 */
#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "arith_reference.h"

/* What an intermediate value is, as OpenCL C types it. */
typedef enum { CLS_INT, CLS_FLOAT, CLS_T, CLS_UCHAR } ValueClass;

/* cls decides which member carries the number. Integer classes keep it in i, with r as a copy in
   double. Real values keep it in r and leave i at 0. undefined marks a result that OpenCL leaves
   open, and it travels with the value through later operations. */
typedef struct {
    ValueClass cls;
    int64_t i;
    double r;
    int undefined;
} Value;

#define MAX_VARS 8

/* State for evaluating one kernel for one vector component. The variables stay here between
   runStatements calls, which is how values pass from the prelude through the loop body to the
   stored expression. It must start zeroed, so that varCount and failed begin at 0. */
typedef struct {
    ArithValueKind kind;
    int bits, isSigned, scalar;
    /* Inputs: the scalar argument, the mod argument, and halfvec's input vectors. */
    Value in, mod;
    int halfInput; /* in[...] reads the halfvec buffer */
    int width, component;
    /* Seven characters and the terminator; runStatements refuses a longer name before copying it. */
    char names[MAX_VARS][8];
    Value vars[MAX_VARS];
    int varCount;
    /* Reading. */
    const char *p;
    /* Once set it stays set. The parsing functions still return some value afterwards, so that
       value means nothing until this flag has been checked. */
    int failed;
} Eval;

/* Keeps the low bits of v and, for a signed type, extends the top kept bit. With 8 bits, 200
   becomes 0xC8, which reads as -56 signed and 200 unsigned. */
static int64_t wrapBits(int64_t v, int bits, int isSigned)
{
    /* Shifting a 64-bit value by 64 is undefined in C, so the full width gets its own mask. */
    uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    uint64_t u = (uint64_t)v & mask;
    if (isSigned && bits < 64 && ((u >> (bits - 1)) & 1))
        return (int64_t)(u | ~mask);
    return (int64_t)u;
}

/* Encodes a double as a 16-bit half, rounding to nearest with ties to even, which relies on
   nearbyint under the default rounding mode. For 1.0, frexp gives 0.5 and exponent 1, so scaled is
   1024, biased is 15 and the result is 0x3C00. */
uint16_t ArithFloatToHalf(double value)
{
    uint16_t sign = signbit(value) ? 0x8000 : 0;
    double a = fabs(value);
    if (isnan(value))
        return sign | 0x7E00;
    if (a >= 65520.0) /* halfway past the largest half rounds to infinity */
        return sign | 0x7C00;
    if (a < ldexp(1.0, -14)) {
        /* Subnormal: units of 2^-24, ties to even. */
        double units = nearbyint(a * ldexp(1.0, 24));
        /* Rounding up may give 1024 units, which is 0x0400, the encoding of the smallest normal
           half, so the carry needs no special case. */
        return sign | (uint16_t)units;
    }
    int exponent;
    double mantissa = frexp(a, &exponent); /* a = mantissa x 2^exponent, mantissa in [0.5, 1) */
    double scaled = nearbyint(mantissa * 2048.0); /* 11 significant bits */
    /* Rounding can carry into a twelfth bit. For 1.9999, scaled becomes 2048, so it is halved to
       1024 and the exponent goes from 1 to 2, which encodes 2.0. */
    if (scaled >= 2048.0) {
        scaled /= 2.0;
        ++exponent;
    }
    /* frexp puts the mantissa in [0.5, 1) while a half is 1.x times a power of two, hence the
       minus one before the bias of 15. */
    int biased = exponent - 1 + 15;
    if (biased >= 31)
        return sign | 0x7C00;
    /* Subtracting 1024 drops the leading one bit, which the format implies and does not store. */
    return sign | (uint16_t)(biased << 10) | (uint16_t)((int)scaled - 1024);
}

/* Every half is exact in a double. The 25 is the bias of 15 plus the 10 fraction bits: 0x3C00 has
   exponent 15 and fraction 0, giving 1024 x 2^-10 = 1.0. */
double ArithHalfToDouble(uint16_t half)
{
    double sign = (half & 0x8000) ? -1.0 : 1.0;
    int exponent = (half >> 10) & 0x1F;
    int fraction = half & 0x3FF;
    if (exponent == 0)
        return sign * ldexp(fraction, -24);
    if (exponent == 31)
        return fraction ? NAN : sign * INFINITY;
    return sign * ldexp(fraction + 1024, exponent - 25);
}

/* Operations are computed in double and then rounded here, one by one, so that the host loses
   precision at each step as the variant's type does. */
static double roundReal(const Eval *e, double value)
{
    if (e->kind == ARITH_VALUE_HALF)
        return ArithHalfToDouble(ArithFloatToHalf(value));
    return (double)(float)value;
}

static Value intValue(int64_t i)
{
    Value v = {CLS_INT, wrapBits(i, 32, 1), (double)i, 0};
    return v;
}

/* Rounds to float at once, so a literal such as 0.1 has float precision before any arithmetic uses
   it. */
static Value floatValue(double r)
{
    Value v = {CLS_FLOAT, 0, (double)(float)r, 0};
    return v;
}

static double realOf(Value v)
{
    return v.cls == CLS_FLOAT || v.cls == CLS_T ? v.r : (double)v.i;
}

/* Converts v to the variant's component type. */
static Value toT(const Eval *e, Value v)
{
    /* Conversion keeps the undefined mark, so an open uchar value stays open after it is assigned
       to a T variable. */
    Value t = {CLS_T, 0, 0.0, v.undefined};
    if (e->kind == ARITH_VALUE_INT) {
        if (v.cls == CLS_FLOAT)
            t.i = wrapBits((int64_t)v.r, e->bits, e->isSigned);
        else
            t.i = wrapBits(v.i, e->bits, e->isSigned);
        t.r = (double)t.i;
    } else {
        t.r = roundReal(e, realOf(v));
    }
    return t;
}

/* A scalar char or short is promoted to int inside an expression. */
static int promotes(const Eval *e)
{
    /* Vectors are not promoted, and this changes results. With 100 + 100 divided by 2, a scalar
       char works in int and gets 100, but a char vector component wraps to -56 first and gets -28. */
    return e->kind == ARITH_VALUE_INT && e->scalar && e->bits < 32;
}

/* Picks the result class first, then computes in it. T wins over float and int unless T is a
   promoted scalar, in which case the arithmetic is done in int. An operator that the class does
   not support sets failed. */
static Value binary(Eval *e, char op, Value x, Value y)
{
    ValueClass cls;
    if ((x.cls == CLS_T || y.cls == CLS_T) && !promotes(e))
        cls = CLS_T;
    else if (x.cls == CLS_FLOAT || y.cls == CLS_FLOAT)
        cls = CLS_FLOAT;
    else
        cls = CLS_INT;
    int undefined = x.undefined || y.undefined;
    if (cls == CLS_FLOAT || (cls == CLS_T && e->kind != ARITH_VALUE_INT)) {
        double a = realOf(x), b = realOf(y), r;
        switch (op) {
        case '+': r = a + b; break;
        case '-': r = a - b; break;
        case '*': r = a * b; break;
        case '/': r = a / b; break;
        default: e->failed = 1; return x;
        }
        Value v = floatValue(r);
        if (cls == CLS_T) {
            v.cls = CLS_T;
            /* Rounds again from the unrounded r, not from v.r, so a half result is not rounded to
               float on the way. */
            v.r = roundReal(e, r);
        }
        v.undefined = undefined;
        return v;
    }
    /* Integers: C int (32 bits, signed) or the variant's type. */
    int bits = cls == CLS_INT ? 32 : e->bits;
    int isSigned = cls == CLS_INT ? 1 : e->isSigned;
    int64_t a = x.i, b = y.i, r;
    /* A plain int operand takes the vector's component type before the operation, so 65535 beside
       a short vector acts as -1. */
    if (cls == CLS_T && e->kind == ARITH_VALUE_INT) {
        a = wrapBits(a, bits, isSigned);
        b = wrapBits(b, bits, isSigned);
    }
    int64_t minimum = isSigned ? -(int64_t)(1ull << (bits - 1)) : 0;
    switch (op) {
    case '+': r = a + b; break;
    case '-': r = a - b; break;
    /* The product of two large uint values can exceed int64_t, so it is formed in unsigned
       arithmetic, where overflow wraps and the low bits stay right. */
    case '*': r = (int64_t)((uint64_t)a * (uint64_t)b); break;
    case '|': r = a | b; break;
    case '/':
    case '%':
        /* Division by zero and the minimum divided by -1 have no defined result, so the evaluation
           fails instead of giving a number to compare with. */
        if (b == 0 || (isSigned && a == minimum && b == -1)) {
            e->failed = 1;
            return x;
        }
        r = op == '/' ? a / b : a % b;
        break;
    default: e->failed = 1; return x;
    }
    /* Wraps the 64-bit result to its type: 2147483647 + 1 in int becomes -2147483648. */
    Value v = {cls, wrapBits(r, bits, isSigned), 0.0, undefined};
    v.r = (double)v.i;
    return v;
}

/* Reading. */

static void skipSpace(Eval *e)
{
    while (isspace((unsigned char)*e->p))
        ++e->p;
}

/* Consumes c only when it comes next, though leading white space is skipped either way. */
static int accept(Eval *e, char c)
{
    skipSpace(e);
    if (*e->p == c) {
        ++e->p;
        return 1;
    }
    return 0;
}

static void expect(Eval *e, char c)
{
    if (!accept(e, c))
        e->failed = 1;
}

/* Stops after size - 1 characters and leaves the rest of a longer word unread. Returns 0 when no
   word character is ahead. */
static int readWord(Eval *e, char *word, size_t size)
{
    skipSpace(e);
    size_t n = 0;
    while ((isalnum((unsigned char)*e->p) || *e->p == '_') && n + 1 < size)
        word[n++] = *e->p++;
    word[n] = '\0';
    return n > 0;
}

/* "(T)" or "(UCHAR)" ahead: the type, with the text moved past it. */
static int readCast(Eval *e, ValueClass *cls)
{
    const char *start = e->p;
    char word[16];
    if (accept(e, '(') && readWord(e, word, sizeof word) && accept(e, ')') &&
        (strcmp(word, "T") == 0 || strcmp(word, "UCHAR") == 0)) {
        *cls = word[0] == 'T' ? CLS_T : CLS_UCHAR;
        return 1;
    }
    /* Puts the text back, so that a parenthesis which was not a cast, as in "(a + b)", is read
       again by primary. */
    e->p = start;
    return 0;
}

static Value *findVar(Eval *e, const char *name)
{
    for (int i = 0; i < e->varCount; ++i)
        if (strcmp(e->names[i], name) == 0)
            return &e->vars[i];
    return NULL;
}

/* Declared early because the grammar is recursive: parentheses, indexes and call arguments in
   primary and call hold a full expression. */
static Value orExpression(Eval *e);

/* Reals are truncated, so 255.9 gives 255, while 300.0 or a NaN is marked undefined with i left at
   0. Integers wrap instead: 300 gives 44. */
static Value toUchar(Value v)
{
    Value u = {CLS_UCHAR, 0, 0.0, v.undefined};
    if (v.cls == CLS_FLOAT || v.cls == CLS_T) {
        double t = trunc(v.r);
        if (!isfinite(v.r) || t < 0.0 || t > 255.0)
            u.undefined = 1; /* a non-saturating conversion out of range */
        else
            u.i = (int64_t)t;
    } else {
        u.i = wrapBits(v.i, 8, 0);
    }
    u.r = (double)u.i;
    return u;
}

static Value call(Eval *e, const char *name)
{
    expect(e, '(');
    Value argument = orExpression(e);
    expect(e, ')');
    if (strcmp(name, "CONVERT_HALF") == 0)
        return toT(e, argument);
    if (strcmp(name, "CONVERT_UCHAR") == 0)
        return toUchar(argument);
    if (strcmp(name, "get_local_id") == 0)
        return intValue(0); /* the element checked is work-item 0's */
    e->failed = 1;
    return argument;
}

/* Component e->component of halfvec's input vector at index: floats i % 4 + 1. */
static Value halfInput(const Eval *e, int64_t index)
{
    /* A three-component vector takes four slots in memory. For width 3, index 1 and component 2,
       the slot is 1 x 4 + 2 = 6 and the value is 6 % 4 + 1 = 3. */
    int stride = e->width == 3 ? 4 : e->width;
    return floatValue((double)((index * stride + e->component) % 4 + 1));
}

/* Reads a parenthesised expression, a literal, a named constant or argument, a call or a variable.
   Numbers are tested before words because readWord would also accept digits. */
static Value primary(Eval *e)
{
    skipSpace(e);
    if (accept(e, '(')) {
        Value v = orExpression(e);
        expect(e, ')');
        return v;
    }
    if (isdigit((unsigned char)*e->p) || *e->p == '.') {
        char *end;
        double number = strtod(e->p, &end);
        /* A literal is real if it has a point, an exponent or an f or h suffix. The difference
           matters for division: 1 / 2 is 0 but 1.0f / 2 is 0.5. */
        int isReal = 0;
        for (const char *q = e->p; q < end; ++q)
            isReal |= *q == '.' || *q == 'e';
        e->p = end;
        if (*e->p == 'f' || *e->p == 'h') {
            ++e->p;
            isReal = 1;
        }
        return isReal ? floatValue(number) : intValue((int64_t)number);
    }
    char word[32];
    if (!readWord(e, word, sizeof word)) {
        e->failed = 1;
        return intValue(0);
    }
    if (strcmp(word, "INT_MAX") == 0)
        return intValue(2147483647);
    if (strcmp(word, "USHRT_MAX") == 0)
        return intValue(65535);
    if (strcmp(word, "mod") == 0)
        return e->mod;
    if (strcmp(word, "in") == 0) {
        if (!accept(e, '['))
            return e->in;
        Value index = orExpression(e);
        expect(e, ']');
        return halfInput(e, index.i);
    }
    skipSpace(e);
    if (*e->p == '(')
        return call(e, word);
    Value *var = findVar(e, word);
    if (!var) {
        e->failed = 1;
        return intValue(0);
    }
    return *var;
}

/* A cast is tried first and applies to the next unary operand only, so "(T)a * b" converts a and
   then multiplies. */
static Value unary(Eval *e)
{
    ValueClass cls;
    if (readCast(e, &cls)) {
        Value v = unary(e);
        return cls == CLS_T ? toT(e, v) : toUchar(v);
    }
    skipSpace(e);
    if (*e->p == '-' && !isdigit((unsigned char)e->p[1])) {
        ++e->p;
        /* Negating an expression goes through binary as 0 - x, so it follows the same class and
           wrapping rules as a written subtraction. */
        return binary(e, '-', intValue(0), unary(e));
    }
    if (*e->p == '-') {
        ++e->p;
        Value v = primary(e);
        v.i = -v.i;
        v.r = -v.r;
        return v;
    }
    return primary(e);
}

/* Folds from the left as it reads, which gives * / % equal rank. sum calls this for its operands
   and orExpression calls sum, so the nesting of the three functions sets the precedence. */
static Value term(Eval *e)
{
    Value v = unary(e);
    for (;;) {
        skipSpace(e);
        char op = *e->p;
        if (op != '*' && op != '/' && op != '%')
            return v;
        ++e->p;
        v = binary(e, op, v, unary(e));
    }
}

static Value sum(Eval *e)
{
    Value v = term(e);
    for (;;) {
        skipSpace(e);
        char op = *e->p;
        if (op != '+' && op != '-')
            return v;
        ++e->p;
        v = binary(e, op, v, term(e));
    }
}

static Value orExpression(Eval *e)
{
    Value v = sum(e);
    while (accept(e, '|'))
        v = binary(e, '|', v, sum(e));
    return v;
}

static Value assignTo(Eval *e, ValueClass cls, Value v)
{
    return cls == CLS_UCHAR ? toUchar(v) : toT(e, v);
}

/* Declarations "[T|UCHAR] x = expr, y = expr;" and assignments "x = expr;". */
static void runStatements(Eval *e, const char *text)
{
    /* Restarts the cursor but keeps the variables, so running the same form again continues the
       chain from the current values. */
    e->p = text;
    for (;;) {
        skipSpace(e);
        if (!*e->p || e->failed)
            return;
        char word[32];
        readWord(e, word, sizeof word);
        ValueClass declared = CLS_T;
        int declaring = 0;
        if (strcmp(word, "T") == 0 || strcmp(word, "UCHAR") == 0) {
            declared = word[0] == 'T' ? CLS_T : CLS_UCHAR;
            declaring = 1;
            readWord(e, word, sizeof word);
        }
        for (;;) {
            Value *var = findVar(e, word);
            if (!var) {
                /* Assigning to an undeclared name is an error. So are a ninth variable and a name
                   that does not fit its slot. */
                if (!declaring || e->varCount == MAX_VARS || strlen(word) >= 8) {
                    e->failed = 1;
                    return;
                }
                strcpy(e->names[e->varCount], word);
                var = &e->vars[e->varCount++];
                var->cls = declared;
            }
            /* A variable keeps the class it was declared with; each assigned value is converted to
               that class, whatever class the expression had. */
            ValueClass cls = var->cls;
            expect(e, '=');
            Value v = orExpression(e);
            *var = assignTo(e, cls, v);
            if (!accept(e, ','))
                break;
            readWord(e, word, sizeof word);
        }
        expect(e, ';');
    }
}

static const char *typeName(const ArithMember *member, int v)
{
    return member->typeNames[v];
}

/* Derives the layout from the type's name: "uchar3" gives 8 bits, unsigned, width 3 and stride 4.
   bits is the size of a component in the result buffer, not the precision of the arithmetic. */
static void describeType(const ArithMember *member, int v, ArithExpected *out)
{
    const char *type = typeName(member, v);
    out->width = member->widths[v];
    out->stride = out->width == 3 ? 4 : out->width;
    if (strncmp(type, "half", 4) == 0) {
        /* Stored converted to float. */
        out->kind = ARITH_VALUE_HALF;
        out->bits = 32;
        out->isSigned = 1;
    } else if (strncmp(type, "float", 5) == 0) {
        out->kind = ARITH_VALUE_FLOAT;
        out->bits = 32;
        out->isSigned = 1;
    } else {
        out->kind = ARITH_VALUE_INT;
        out->isSigned = type[0] != 'u';
        out->bits = strstr(type, "char") ? 8 : strstr(type, "short") ? 16 : 32;
    }
}

/* Evaluates the kernel's text from scratch for each component: the prelude once, the loop body
   member->iterations times, then the stored expression. Returns 0 on success or -1 if something
   could not be read or computed, in which case out may be only partly filled. */
int ArithHostResult(const ArithMember *member, int v, int k, ArithExpected *out)
{
    const ArithKernel *kernel = &member->kernels[k];
    memset(out, 0, sizeof *out);
    describeType(member, v, out);
    for (int c = 0; c < out->width; ++c) {
        Eval e;
        memset(&e, 0, sizeof e);
        e.kind = out->kind;
        e.bits = out->kind == ARITH_VALUE_HALF ? 16 : out->bits;
        e.isSigned = out->isSigned;
        e.scalar = out->width == 1;
        e.width = out->width;
        e.component = c;
        if (member->inputType && strcmp(member->inputType, "float") == 0)
            e.in = floatValue(1.0);
        else
            e.in = intValue(1);
        /* Remainders by 3 for "Div", by 2 for "Div fast". */
        e.mod = intValue(strstr(kernel->function, "Fast") ? 2 : 3);
        runStatements(&e, kernel->prelude);
        for (int i = 0; i < member->iterations && !e.failed; ++i)
            for (int r = 0; r < MAX_RUNS && kernel->runs[r].count && !e.failed; ++r) {
                const StatementRun *run = &kernel->runs[r];
                int forms = 0;
                while (run->forms[forms])
                    ++forms;
                for (int s = 0; s < run->count && !e.failed; ++s)
                    runStatements(&e, run->forms[s % forms]);
            }
        e.p = kernel->result;
        Value result = e.failed ? intValue(0) : orExpression(&e);
        skipSpace(&e);
        /* Text left over after the expression also counts as failure, so a result that was only
           partly understood is not reported. */
        if (e.failed || *e.p)
            return -1;
        if (result.cls != CLS_UCHAR)
            result = toT(&e, result);
        out->undefined[c] = result.undefined;
        out->ints[c] = result.i;
        out->reals[c] = result.cls == CLS_UCHAR ? (double)result.i : result.r;
    }
    return 0;
}

/* Counts the padding slot of three-component vectors: a char3 takes 4 bytes and a half3, stored as
   floats, takes 16. */
size_t ArithElementBytes(const ArithExpected *expected)
{
    return (size_t)expected->stride * (size_t)(expected->bits / 8);
}

/* Copies the bytes into a zeroed 64-bit word, which needs no alignment of element, then extends
   the sign as the host values do. */
int64_t ArithDeviceInt(const ArithExpected *expected, const void *element, int c)
{
    const unsigned char *bytes = (const unsigned char *)element + (size_t)c * (expected->bits / 8);
    uint64_t u = 0;
    memcpy(&u, bytes, (size_t)expected->bits / 8); /* little-endian, as the device */
    return wrapBits((int64_t)u, expected->bits, expected->isSigned);
}

double ArithDeviceReal(const ArithExpected *expected, const void *element, int c)
{
    (void)expected; /* float and half results are both stored as float */
    float value;
    memcpy(&value, (const unsigned char *)element + (size_t)c * sizeof value, sizeof value);
    return value;
}

/* Fills the element with the bitwise complement of each expected component, so a component still
   holding the fill differs from the expected one in every bit. Padding is set to zero. */
void ArithFillElement(const ArithExpected *expected, void *element)
{
    unsigned char *bytes = element;
    memset(bytes, 0, ArithElementBytes(expected));
    size_t size = (size_t)expected->bits / 8;
    for (int c = 0; c < expected->width; ++c) {
        uint32_t word;
        if (expected->kind == ARITH_VALUE_INT) {
            word = (uint32_t)expected->ints[c];
        } else {
            float value = (float)expected->reals[c];
            memcpy(&word, &value, sizeof word);
        }
        word = ~word;
        /* Copies the low bytes of word, which come first on a little-endian host. */
        memcpy(bytes + (size_t)c * size, &word, size);
    }
}

double ArithRealBound(const ArithExpected *expected, double hostValue)
{
    /*
     * -cl-fast-relaxed-math lets the compiler fuse a multiply and an add, reassociate a
     * chain of additions and divide through a reciprocal: each of these moves one result
     * by a few units in the last place. The kernels' chains either run to infinity or settle
     * on a short cycle, so such errors do not grow without bound; a result is accepted
     * within 2^-8 of its magnitude for float (2^-4 for half's 11 bits), plus the
     * smallest normal's worth near zero.
     */
    double relative = expected->kind == ARITH_VALUE_HALF ? ldexp(1.0, -4) : ldexp(1.0, -8);
    /* The floor keeps the bound above zero when the host value is 0. For a host value of 1.0 the
       relative part dominates, about 0.0039 for float and 0.0625 for half. */
    double floor = expected->kind == ARITH_VALUE_HALF ? ldexp(1.0, -14) : ldexp(1.0, -126);
    return fabs(hostValue) * relative + floor;
}

/* Integers must match exactly and reals within ArithRealBound. Undefined components are handled
   first, because their stored host value is only a placeholder. */
int ArithComponentMatches(const ArithExpected *expected, const void *element, int c)
{
    if (expected->undefined[c]) {
        /* Only a conversion to uchar leaves a value open: it is still a uchar. */
        double device = expected->kind == ARITH_VALUE_INT
                            ? (double)ArithDeviceInt(expected, element, c)
                            : ArithDeviceReal(expected, element, c);
        /* A NaN from the device fails these comparisons, so it is rejected too. */
        return device >= 0.0 && device <= 255.0 && device == trunc(device);
    }
    if (expected->kind == ARITH_VALUE_INT)
        return ArithDeviceInt(expected, element, c) == expected->ints[c];
    double host = expected->reals[c], device = ArithDeviceReal(expected, element, c);
    /* NaN and infinity must be settled before the tolerance test: the difference of two equal
       infinities is NaN, which would compare as a mismatch. Infinities must also agree in sign. */
    if (isnan(host) || isnan(device))
        return isnan(host) && isnan(device);
    if (isinf(host) || isinf(device))
        return host == device;
    return fabs(device - host) <= ArithRealBound(expected, host);
}
