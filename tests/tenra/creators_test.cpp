// Every creator of the C interface, as one table: each row makes its operands, calls
// one creator and names the status and the whole record that must come back.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ksxtenra.h"
#include "scoped_env.h"
#include "tensor_records.h"

namespace {

// Checks the creators through a table: Rows pairs a call with the status and record it must give,
// and CreatorTable runs one test for each row. The test body builds the operands, snapshots them,
// makes the call with and without a status pointer, and compares the result and the operands field
// by field through SameRecord. Expected records are built only after the operands exist, because
// they hold the operands' addresses. Separate tests cover descriptor sizes, descriptor reads and
// the context flags, which come from environment variables and so depend on process-wide state.
constexpr int kUntouched = 12345;
constexpr uint64_t kHuge = (1ull << 63) + 1; // times 2 wraps to 2 in 64 bits

using Ops = std::vector<ksxtenraTensor *>;

// One table entry. Both the call and the expected record are functions because they need the
// addresses of operands that are created only when the test runs.
struct CreatorRow {
    std::string name;
    // Operand shapes, made as plain records so that shapes beyond the limits the
    // creators enforce can be offered too.
    std::vector<ksxtenraDescriptor> operands;
    // A row that passes a null tensor lists fewer operands or none and writes nullptr in the call
    // itself, so the lambda must not index past the operands that its row declares.
    std::function<ksxtenraTensor *(const Ops &, int *)> call;
    int status;
    // The full record expected on success (unused when status is not 0).
    std::function<ksxtenraTensor(const Ops &)> expected;
};

// Six floats make 24 bytes, exactly the size of the f32 [2,3] descriptor used by the fixed-tensor
// rows. At namespace scope, the array can be named in lambdas that capture nothing.
const float kData[6] = {1, 2, 3, 4, 5, 6};

template <size_t N> std::vector<uint64_t> U64(const uint64_t (&a)[N]) { return {a, a + N}; }

// Shorthands for the rows.
ksxtenraDescriptor F32(std::initializer_list<uint64_t> d) { return Desc(KSXTENRA_TYPE_F32, d); }
// Builds the expected record of a copy node, used for whole-input copies and sub-tensors alike.
// The end is inclusive: copying the whole of a [2,3] tensor runs from {0,0} to {1,2} with step
// {1,1}.
ksxtenraTensor Copy(const ksxtenraDescriptor &d, ksxtenraTensor *x, std::vector<uint64_t> start,
                    std::vector<uint64_t> end, std::vector<uint64_t> step)
{
    ksxtenraTensor t = Record(KSXTENRA_KIND_COPY, d);
    // The length of start sets how many axes are filled in, so end and step need at least as many
    // entries. Axes beyond that keep the values that Record gave them.
    for (size_t i = 0; i < start.size(); i++) {
        t.params.copy.start[i] = start[i];
        t.params.copy.end[i] = end[i];
        t.params.copy.step[i] = step[i];
    }
    t.inputs[0] = x;
    return t;
}
// Takes the record by value and returns the changed copy. With one operand the second input is set
// to null, which is what the single-input nodes are expected to hold.
ksxtenraTensor WithInputs(ksxtenraTensor t, ksxtenraTensor *a, ksxtenraTensor *b = nullptr)
{
    t.inputs[0] = a;
    t.inputs[1] = b;
    return t;
}
// Builds the expected pooling record. It takes the op as it should be stored, which is not always
// the op passed to the creator: partial max pooling is requested as 1 and stored as 0.
ksxtenraTensor Pool(const ksxtenraDescriptor &d, ksxtenraTensor *x, uint32_t op,
                    std::vector<uint64_t> window, std::vector<uint64_t> stride,
                    std::vector<uint64_t> pad)
{
    ksxtenraTensor t = Record(KSXTENRA_KIND_POOLING, d);
    t.params.pooling.op = op;
    for (int i = 0; i < 4; i++) {
        // Pooling parameters have four slots whatever the number of dimensions. Slots without a
        // given value are expected to be window 1, stride 1 and pad 0, so a 3-dimensional window
        // {1,2,2} is stored as {1,2,2,1}.
        t.params.pooling.window[i] = i < (int)window.size() ? window[i] : 1;
        t.params.pooling.stride[i] = i < (int)stride.size() ? stride[i] : 1;
        t.params.pooling.pad[i] = i < (int)pad.size() ? pad[i] : 0;
    }
    t.inputs[0] = x;
    return t;
}

// Builds the whole table. The lambdas run after this function has returned, so they may use its
// static arrays directly but must capture the local descriptors by value; a capture by reference
// would dangle.
std::vector<CreatorRow> Rows()
{
    static const uint32_t w1122[] = {1, 1, 2, 2}, zero4[] = {0, 0, 0, 0}, one4[] = {1, 1, 1, 1};
    // The zero entries sit in different places on purpose: w0 has its zero on axis 1 and s0 on the
    // last axis, so a check of the final two axes alone would miss the first.
    static const uint32_t w1126[] = {1, 1, 2, 6}, w0[] = {1, 0, 2, 2}, s0[] = {1, 1, 2, 0};
    // Doubling 0x80000000 in 32 bits gives 0. The huge pad therefore adds nothing, and a window of
    // 6 on an extent of 5 is still refused.
    static const uint32_t pad1[] = {0, 0, 0, 1}, hugePad[] = {0, 0, 0, 0x80000000u};
    static const uint32_t w122[] = {1, 2, 2}, w5[] = {1, 1, 1, 1, 1};
    // In st10 only the second stride is zero, so testing just the first entry would let it
    // through.
    static const uint32_t st11[] = {1, 1}, st22[] = {2, 2}, st10[] = {1, 0}, pd11[] = {1, 1},
                          pd00[] = {0, 0};
    // Used on a [4,6] tensor, these take rows 1 to 3 and columns 0, 2 and 4. The extents follow as
    // (3 - 1) / 1 + 1 = 3 and (5 - 0) / 2 + 1 = 3.
    static const uint64_t s10[] = {1, 0}, e35[] = {3, 5}, p12[] = {1, 2};
    // Two ways for a permutation entry to be out of range with 3 dimensions: 3 is one past the
    // last axis, and -1 would become a huge index if it were treated as unsigned.
    static const int32_t perm201[] = {2, 0, 1}, perm301[] = {3, 0, 1}, permNeg[] = {0, -1, 1};

    const ksxtenraDescriptor f23 = F32({2, 3});
    // The count says 7 while six extents are listed. Calls have to refuse it on the count alone,
    // before they walk the extents.
    const ksxtenraDescriptor dims7 = RawDesc(7, KSXTENRA_TYPE_F32, {1, 1, 1, 1, 1, 1});
    // Six dimensions are the most that a creator accepts here, so this shape is valid in itself
    // but leaves a broadcast no room for another axis.
    const ksxtenraDescriptor dims6 = F32({1, 2, 1, 2, 1, 2});
    // The odd extent separates the two ways of rounding. With window 2 and stride 2, (5 - 2) / 2 +
    // 1 gives 2 windows rounded down, while partial pooling rounds up and gives 3.
    const ksxtenraDescriptor img = F32({1, 1, 5, 5});

    return {
        // ---- inputs -----------------------------------------------------------------
        {"input f32 [2,3]", {}, [=](const Ops &, int *s) { return ksxtenraInputCreate(&f23, s); },
         0, [=](const Ops &) { return Record(KSXTENRA_KIND_INPUT, f23); }},
        {"input keeps extents past ndims", {},
         [](const Ops &, int *s) {
             // Only the first extent counts with ndims 1, yet the 9s must come back in the record.
             // An input keeps its descriptor whole, whereas a cast drops such leftovers.
             ksxtenraDescriptor d = RawDesc(1, KSXTENRA_TYPE_U8, {5, 9, 9});
             return ksxtenraInputCreate(&d, s);
         },
         0, [](const Ops &) { return Record(KSXTENRA_KIND_INPUT, RawDesc(1, KSXTENRA_TYPE_U8, {5, 9, 9})); }},
        {"input 0-dimensional", {},
         [](const Ops &, int *s) {
             // An empty extent list is a valid shape with a single element, so zero dimensions
             // must not be mistaken for a missing shape.
             ksxtenraDescriptor d = Desc(KSXTENRA_TYPE_F32, {});
             return ksxtenraInputCreate(&d, s);
         },
         0, [](const Ops &) { return Record(KSXTENRA_KIND_INPUT, Desc(KSXTENRA_TYPE_F32, {})); }},
        {"input negative ndims", {},
         [](const Ops &, int *s) {
             // Creating an input refuses a negative count, although the size query further down
             // treats one as a single element. The two rules are tested separately.
             ksxtenraDescriptor d = RawDesc(-1, KSXTENRA_TYPE_F32, {});
             return ksxtenraInputCreate(&d, s);
         },
         -30, nullptr},
        {"input type 10", {},
         [](const Ops &, int *s) {
             // Type 10 is refused for inputs and casts, but fixed tensors accept it as a type
             // whose elements take no bytes.
             ksxtenraDescriptor d = Desc(10, {2});
             return ksxtenraInputCreate(&d, s);
         },
         -30, nullptr},
        {"input 7 dimensions", {}, [=](const Ops &, int *s) { return ksxtenraInputCreate(&dims7, s); },
         -30, nullptr},
        {"input no descriptor", {}, [](const Ops &, int *s) { return ksxtenraInputCreate(nullptr, s); },
         -30, nullptr},

        // ---- whole-input copy ----------------------------------------------------------
        {"from input [2,3]", {f23}, [](const Ops &x, int *s) { return ksxtenraTensorFromInput(x[0], s); },
         0, [=](const Ops &x) { return Copy(f23, x[0], {0, 0}, {1, 2}, {1, 1}); }},
        {"from input 0-dimensional", {Desc(KSXTENRA_TYPE_I8, {})},
         [](const Ops &x, int *s) { return ksxtenraTensorFromInput(x[0], s); }, 0,
         [](const Ops &x) { return Copy(Desc(KSXTENRA_TYPE_I8, {}), x[0], {}, {}, {}); }},
        {"from input none", {}, [](const Ops &, int *s) { return ksxtenraTensorFromInput(nullptr, s); },
         -38, nullptr},
        {"from input 7 dimensions", {dims7},
         [](const Ops &x, int *s) { return ksxtenraTensorFromInput(x[0], s); }, -30, nullptr},

        // ---- fixed tensors ------------------------------------------------------------
        {"fixed full byte count", {}, [=](const Ops &, int *s) { return ksxtenraFixedTensorCreate(&f23, 24, kData, s); },
         0,
         [=](const Ops &) {
             ksxtenraTensor t = Record(KSXTENRA_KIND_FIXED, f23);
             // The expected record holds the address of kData itself, so a fixed tensor that
             // pointed at other storage would not match.
             t.params.fixed.hostData = kData;
             // 2 * 3 elements of 4 bytes each make 24, the largest count accepted for this shape.
             t.params.fixed.byteCount = 24;
             return t;
         }},
        {"fixed short byte count is kept", {},
         [=](const Ops &, int *s) { return ksxtenraFixedTensorCreate(&f23, 23, kData, s); }, 0,
         [=](const Ops &) {
             ksxtenraTensor t = Record(KSXTENRA_KIND_FIXED, f23);
             t.params.fixed.hostData = kData;
             // A count below the full size is no error. The record must show the 23 bytes that
             // were passed, not the 24 that the shape would need.
             t.params.fixed.byteCount = 23;
             return t;
         }},
        {"fixed one byte too many", {},
         [=](const Ops &, int *s) { return ksxtenraFixedTensorCreate(&f23, 25, kData, s); }, -30, nullptr},
        {"fixed no data", {}, [=](const Ops &, int *s) { return ksxtenraFixedTensorCreate(&f23, 0, nullptr, s); },
         -30, nullptr},
        {"fixed empty tensor without data", {},
         [](const Ops &, int *s) {
             // A zero extent makes the size 0 bytes, and only then is a null data pointer
             // accepted. The row before it offers null for a [2,3] tensor and is refused.
             ksxtenraDescriptor d = F32({0, 3});
             return ksxtenraFixedTensorCreate(&d, 0, nullptr, s);
         },
         0, [](const Ops &) { return Record(KSXTENRA_KIND_FIXED, F32({0, 3})); }},
        {"fixed type 10 takes no bytes", {},
         [](const Ops &, int *s) {
             // Four elements of size 0 need 0 bytes, so a count of 0 is within the limit.
             ksxtenraDescriptor d = Desc(10, {4});
             return ksxtenraFixedTensorCreate(&d, 0, kData, s);
         },
         0,
         [](const Ops &) {
             ksxtenraTensor t = Record(KSXTENRA_KIND_FIXED, Desc(10, {4}));
             // Data was supplied although no bytes are used, and the pointer is still expected in
             // the record.
             t.params.fixed.hostData = kData;
             return t;
         }},
        {"fixed type 10 with a byte", {},
         [](const Ops &, int *s) {
             // The limit for this type is 0 bytes, so even a single byte is too many.
             ksxtenraDescriptor d = Desc(10, {4});
             return ksxtenraFixedTensorCreate(&d, 1, kData, s);
         },
         -30, nullptr},
        {"fixed size overflowing 64 bits", {},
         [](const Ops &, int *s) {
             // The byte count of 2 equals the wrapped product, so a size computed without an
             // overflow check would let this row through. It must fail instead.
             ksxtenraDescriptor d = Desc(KSXTENRA_TYPE_U8, {kHuge, 2});
             return ksxtenraFixedTensorCreate(&d, 2, kData, s);
         },
         -30, nullptr},
        {"fixed 7 dimensions", {}, [=](const Ops &, int *s) { return ksxtenraFixedTensorCreate(&dims7, 1, kData, s); },
         -30, nullptr},
        {"fixed no descriptor", {}, [](const Ops &, int *s) { return ksxtenraFixedTensorCreate(nullptr, 0, kData, s); },
         -30, nullptr},

        // ---- sub-tensors ----------------------------------------------------------------
        {"sub-tensor [4,6] rows 1..3 every second column", {F32({4, 6})},
         [](const Ops &x, int *s) { return ksxtenraSubTensor(x[0], s10, e35, p12, s); }, 0,
         [](const Ops &x) { return Copy(F32({3, 3}), x[0], {1, 0}, {3, 5}, {1, 2}); }},
        {"sub-tensor start at extent", {F32({4, 6})},
         [](const Ops &x, int *s) {
             // The valid starts on an extent of 4 are 0 to 3, which makes 4 the first one out of
             // range.
             const uint64_t st[] = {4, 0}, en[] = {3, 5}, sp[] = {1, 1};
             return ksxtenraSubTensor(x[0], st, en, sp, s);
         },
         -30, nullptr},
        {"sub-tensor end at extent", {F32({4, 6})},
         [](const Ops &x, int *s) {
             // The end names the last element taken, so 5 is the largest valid value on an extent
             // of 6. Passing the extent itself, as with a half-open range, is an error.
             const uint64_t st[] = {0, 0}, en[] = {3, 6}, sp[] = {1, 1};
             return ksxtenraSubTensor(x[0], st, en, sp, s);
         },
         -30, nullptr},
        {"sub-tensor end before start", {F32({4, 6})},
         [](const Ops &x, int *s) {
             // Start 2 and end 1 are both within the extent of 4, so only their order can cause
             // the refusal.
             const uint64_t st[] = {2, 0}, en[] = {1, 5}, sp[] = {1, 1};
             return ksxtenraSubTensor(x[0], st, en, sp, s);
         },
         -30, nullptr},
        {"sub-tensor of an empty dimension", {F32({0, 6})},
         [](const Ops &x, int *s) {
             // With an inclusive end, an empty range starting at 0 ends at 0 - 1, which is ~0 in
             // unsigned arithmetic. The first extent is then 0, and the second is (5 - 1) / 2 + 1
             // = 3.
             const uint64_t st[] = {0, 1}, en[] = {~0ull, 5}, sp[] = {1, 2};
             return ksxtenraSubTensor(x[0], st, en, sp, s);
         },
         0, [](const Ops &x) { return Copy(F32({0, 3}), x[0], {0, 1}, {~0ull, 5}, {1, 2}); }},
        {"sub-tensor of an empty dimension starting past 0", {F32({0, 6})},
         [](const Ops &x, int *s) {
             // Here end - start + 1 also comes to 0, but an empty range does not excuse a start
             // past 0 on an empty dimension.
             const uint64_t st[] = {1, 0}, en[] = {0, 5}, sp[] = {1, 1};
             return ksxtenraSubTensor(x[0], st, en, sp, s);
         },
         -30, nullptr},
        {"sub-tensor zero step", {F32({4, 6})},
         [](const Ops &x, int *s) {
             // The step divides the length of the range, so a zero has to be refused before the
             // result's extent is computed.
             const uint64_t st[] = {0, 0}, en[] = {3, 5}, sp[] = {1, 0};
             return ksxtenraSubTensor(x[0], st, en, sp, s);
         },
         -30, nullptr},
        {"sub-tensor none", {}, [](const Ops &, int *s) { return ksxtenraSubTensor(nullptr, s10, e35, p12, s); },
         -38, nullptr},
        {"sub-tensor no step array", {F32({4, 6})},
         [](const Ops &x, int *s) { return ksxtenraSubTensor(x[0], s10, e35, nullptr, s); }, -30, nullptr},
        {"sub-tensor 7 dimensions", {dims7},
         [](const Ops &x, int *s) {
             // The arrays have seven entries to match the claimed seven dimensions, so the
             // arguments stay readable for that count and the refusal can come from the dimension
             // limit.
             const uint64_t z[7] = {0}, one[7] = {1, 1, 1, 1, 1, 1, 1};
             return ksxtenraSubTensor(x[0], z, z, one, s);
         },
         -30, nullptr},

        // ---- joins ------------------------------------------------------------------------
        {"join [2,3] and [2,5] at axis 1", {f23, F32({2, 5})},
         [](const Ops &x, int *s) { return ksxtenraJoinTensor(x[0], x[1], 1, 7, 9, s); }, 0,
         [](const Ops &x) {
             // Extents add up along the join axis, 3 + 5 = 8, and the others must agree. That is
             // why the same operands fail at axis 0, where 3 and 5 would have to match.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_JOIN, F32({2, 8})), x[0], x[1]);
             t.params.join.axis = 1;
             // The values 7 and 9 differ from each other and from the axis, so a swapped or
             // dropped argument shows up in the record. They have no effect on the result's
             // extents.
             t.params.join.joinOffset = 7;
             t.params.join.joinStride = 9;
             return t;
         }},
        {"join at axis 0 with other extents differing", {f23, F32({2, 5})},
         [](const Ops &x, int *s) { return ksxtenraJoinTensor(x[0], x[1], 0, 0, 0, s); }, -38, nullptr},
        {"join at axis 2", {f23, F32({2, 5})},
         [](const Ops &x, int *s) { return ksxtenraJoinTensor(x[0], x[1], 2, 0, 0, s); }, -30, nullptr},
        {"join at axis -1", {f23, F32({2, 5})},
         [](const Ops &x, int *s) { return ksxtenraJoinTensor(x[0], x[1], -1, 0, 0, s); }, -30, nullptr},
        {"join of different ndims before the axis check", {f23, F32({2, 5, 1})},
         [](const Ops &x, int *s) { return ksxtenraJoinTensor(x[0], x[1], 5, 0, 0, s); }, -38, nullptr},
        {"join mixed types accepted", {f23, Desc(KSXTENRA_TYPE_I32, {2, 1})},
         [](const Ops &x, int *s) { return ksxtenraJoinTensor(x[0], x[1], 1, 0, 0, s); }, 0,
         [](const Ops &x) {
             // The operand types are not compared, and the result takes the type of the first one.
             // The joined extent is 3 + 1 = 4.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_JOIN, F32({2, 4})), x[0], x[1]);
             t.params.join.axis = 1;
             return t;
         }},
        {"join second operand none", {f23},
         [](const Ops &x, int *s) { return ksxtenraJoinTensor(x[0], nullptr, 0, 0, 0, s); }, -38, nullptr},
        {"join 7 dimensions", {dims7, dims7},
         [](const Ops &x, int *s) { return ksxtenraJoinTensor(x[0], x[1], 6, 0, 0, s); }, -30, nullptr},

        // ---- broadcasts --------------------------------------------------------------------
        {"broadcast [2,3] at axis 0", {f23}, [](const Ops &x, int *s) { return ksxtenraTensorBroadcast(x[0], 0, 4, s); },
         0,
         [](const Ops &x) {
             // The new axis goes in front of the axis given: axis 0 turns [2,3] into [4,2,3]. The
             // axis field is not assigned, as 0 is the value Record leaves there.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_BROADCAST, F32({4, 2, 3})), x[0]);
             t.params.broadcast.size = 4;
             return t;
         }},
        {"broadcast [2,3] at axis 1", {f23}, [](const Ops &x, int *s) { return ksxtenraTensorBroadcast(x[0], 1, 4, s); },
         0,
         [](const Ops &x) {
             // Inserting at axis 1 keeps the 2 in front and moves the 3 back by one place.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_BROADCAST, F32({2, 4, 3})), x[0]);
             t.params.broadcast.axis = 1;
             t.params.broadcast.size = 4;
             return t;
         }},
        {"broadcast [2,3] at axis 2 appends", {f23},
         [](const Ops &x, int *s) { return ksxtenraTensorBroadcast(x[0], 2, 4, s); }, 0,
         [](const Ops &x) {
             // An axis equal to the number of dimensions is allowed and appends. One further, axis
             // 3 here, gives -38, while a negative axis gives -30.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_BROADCAST, F32({2, 3, 4})), x[0]);
             t.params.broadcast.axis = 2;
             t.params.broadcast.size = 4;
             return t;
         }},
        {"broadcast [2,3] at axis 3", {f23}, [](const Ops &x, int *s) { return ksxtenraTensorBroadcast(x[0], 3, 4, s); },
         -38, nullptr},
        {"broadcast at axis -1", {f23}, [](const Ops &x, int *s) { return ksxtenraTensorBroadcast(x[0], -1, 4, s); },
         -30, nullptr},
        {"broadcast of 5 dimensions reaches 6", {F32({1, 2, 3, 4, 5})},
         [](const Ops &x, int *s) { return ksxtenraTensorBroadcast(x[0], 5, 6, s); }, 0,
         [](const Ops &x) {
             // Five dimensions grow to six, the largest result allowed. With six on entry the
             // broadcast is refused at either end, so the limit does not depend on where the axis
             // goes.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_BROADCAST, F32({1, 2, 3, 4, 5, 6})), x[0]);
             t.params.broadcast.axis = 5;
             t.params.broadcast.size = 6;
             return t;
         }},
        {"broadcast of 6 dimensions", {dims6},
         [](const Ops &x, int *s) { return ksxtenraTensorBroadcast(x[0], 6, 2, s); }, -30, nullptr},
        {"broadcast of 6 dimensions at axis 0", {dims6},
         [](const Ops &x, int *s) { return ksxtenraTensorBroadcast(x[0], 0, 2, s); }, -30, nullptr},
        {"broadcast none", {}, [](const Ops &, int *s) { return ksxtenraTensorBroadcast(nullptr, 0, 2, s); },
         -38, nullptr},

        // ---- reshapes -----------------------------------------------------------------------
        {"reshape f32 [6] to [2,3]", {F32({6})},
         [](const Ops &x, int *s) {
             // The 77 lies past the two dimensions in use. It must not enter the element count,
             // which stays 2 * 3 = 6 and matches the source.
             ksxtenraDescriptor d = RawDesc(2, KSXTENRA_TYPE_F32, {2, 3, 77});
             return ksxtenraTensorReshape(x[0], &d, s);
         },
         0,
         [](const Ops &x) {
             // The requested descriptor is expected back unchanged, including the extent past
             // ndims.
             return WithInputs(Record(KSXTENRA_KIND_RESHAPE, RawDesc(2, KSXTENRA_TYPE_F32, {2, 3, 77})), x[0]);
         }},
        {"reshape to another type", {F32({6})},
         [](const Ops &x, int *s) {
             // Both types have 4-byte elements and both shapes have 6 of them, so the sizes agree
             // and only the type can be the reason for refusal.
             ksxtenraDescriptor d = Desc(KSXTENRA_TYPE_I32, {2, 3});
             return ksxtenraTensorReshape(x[0], &d, s);
         },
         -30, nullptr},
        {"reshape to another size", {F32({6})},
         [](const Ops &x, int *s) {
             // The type matches here, but 2 * 4 = 8 elements cannot stand for 6.
             ksxtenraDescriptor d = F32({2, 4});
             return ksxtenraTensorReshape(x[0], &d, s);
         },
         -30, nullptr},
        {"reshape to a size that wraps to the same", {Desc(KSXTENRA_TYPE_U8, {2})},
         [](const Ops &x, int *s) {
             // The product wraps to 2 bytes, the same as the source's size, so comparing wrapped
             // sizes would accept the reshape.
             ksxtenraDescriptor d = Desc(KSXTENRA_TYPE_U8, {kHuge, 2});
             return ksxtenraTensorReshape(x[0], &d, s);
         },
         -30, nullptr},
        {"reshape to 7 dimensions", {F32({1})},
         [=](const Ops &x, int *s) { return ksxtenraTensorReshape(x[0], &dims7, s); }, -30, nullptr},
        {"reshape no descriptor", {F32({6})},
         [](const Ops &x, int *s) { return ksxtenraTensorReshape(x[0], nullptr, s); }, -30, nullptr},
        {"reshape none", {}, [=](const Ops &, int *s) { return ksxtenraTensorReshape(nullptr, &f23, s); },
         -38, nullptr},

        // ---- casts ----------------------------------------------------------------------------
        {"cast drops extents past ndims", {RawDesc(2, KSXTENRA_TYPE_F32, {2, 3, 9})},
         [](const Ops &x, int *s) { return ksxtenraTensorCast(x[0], KSXTENRA_TYPE_F16, s); }, 0,
         [](const Ops &x) { return WithInputs(Record(KSXTENRA_KIND_CAST, Desc(KSXTENRA_TYPE_F16, {2, 3})), x[0]); }},
        {"cast to type 10", {f23}, [](const Ops &x, int *s) { return ksxtenraTensorCast(x[0], 10, s); }, -30, nullptr},
        {"cast none", {}, [](const Ops &, int *s) { return ksxtenraTensorCast(nullptr, 10, s); }, -38, nullptr},
        {"cast 7 dimensions", {dims7},
         [](const Ops &x, int *s) { return ksxtenraTensorCast(x[0], KSXTENRA_TYPE_F16, s); }, -30, nullptr},

        // ---- transposes -------------------------------------------------------------------------
        {"transpose [2,3,4] by {2,0,1}", {F32({2, 3, 4})},
         [](const Ops &x, int *s) { return ksxtenraTensorTranspose(x[0], perm201, s); }, 0,
         [](const Ops &x) {
             // Entry i of the permutation names the source axis that becomes result axis i:
             // {2,0,1} picks extents 4, 2 and 3 out of [2,3,4]. The opposite reading would give
             // [3,4,2].
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_TRANSPOSE, F32({4, 2, 3})), x[0]);
             // The middle entry is 0, the value Record leaves there, so only the first and last
             // need assigning.
             t.params.transpose.perm[0] = 2;
             t.params.transpose.perm[2] = 1;
             return t;
         }},
        {"transpose entry past ndims", {F32({2, 3, 4})},
         [](const Ops &x, int *s) { return ksxtenraTensorTranspose(x[0], perm301, s); }, -30, nullptr},
        {"transpose negative entry", {F32({2, 3, 4})},
         [](const Ops &x, int *s) { return ksxtenraTensorTranspose(x[0], permNeg, s); }, -30, nullptr},
        {"transpose none", {}, [](const Ops &, int *s) { return ksxtenraTensorTranspose(nullptr, perm201, s); },
         -38, nullptr},
        {"transpose no permutation", {f23},
         [](const Ops &x, int *s) { return ksxtenraTensorTranspose(x[0], nullptr, s); }, -30, nullptr},

        // ---- unary ---------------------------------------------------------------------------------
        {"unary tanh", {f23}, [](const Ops &x, int *s) { return ksxtenraNodeAddUnary(x[0], KSXTENRA_UNARY_TANH, s); },
         0,
         [=](const Ops &x) {
             // A unary node keeps the shape and type of its operand, so the expected descriptor is
             // the operand's own.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_UNARY, f23), x[0]);
             t.params.unary.op = KSXTENRA_UNARY_TANH;
             return t;
         }},
        {"unary op not validated", {f23}, [](const Ops &x, int *s) { return ksxtenraNodeAddUnary(x[0], 99, s); }, 0,
         [=](const Ops &x) {
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_UNARY, f23), x[0]);
             // An op number without a named constant is accepted and stored as it was passed, so a
             // node's existence does not mean that its op is known.
             t.params.unary.op = 99;
             return t;
         }},
        {"unary none", {}, [](const Ops &, int *s) { return ksxtenraNodeAddUnary(nullptr, 0, s); }, -38, nullptr},
        {"unary 7 dimensions", {dims7}, [](const Ops &x, int *s) { return ksxtenraNodeAddUnary(x[0], 0, s); },
         -30, nullptr},

        // ---- binary ---------------------------------------------------------------------------------
        {"binary add", {f23, f23}, [](const Ops &x, int *s) { return ksxtenraNodeAddBinary(x[0], x[1], 0, s); }, 0,
         [=](const Ops &x) { return WithInputs(Record(KSXTENRA_KIND_BINARY, f23), x[0], x[1]); }},
        {"binary add mixed types accepted", {f23, Desc(KSXTENRA_TYPE_I32, {2, 3})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddBinary(x[0], x[1], KSXTENRA_BINARY_MAX, s); }, 0,
         [=](const Ops &x) {
             // The result has the type of the left operand, f32, even though the right one is i32.
             // Unlike the types, extents and dimension counts must match for an elementwise op.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_BINARY, f23), x[0], x[1]);
             t.params.binary.op = KSXTENRA_BINARY_MAX;
             return t;
         }},
        {"binary add of different extents", {f23, F32({3, 2})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddBinary(x[0], x[1], 0, s); }, -38, nullptr},
        {"binary add of different ndims", {f23, F32({2, 3, 1})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddBinary(x[0], x[1], 0, s); }, -38, nullptr},
        {"matmul [2,3,4] by [2,4,5]", {F32({2, 3, 4}), F32({2, 4, 5})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddBinary(x[0], x[1], KSXTENRA_BINARY_MATMUL, s); }, 0,
         [](const Ops &x) {
             // The last two axes follow the matrix rule: [3,4] by [4,5] shares the inner 4 and
             // gives [3,5]. The leading 2 is a batch axis.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_BINARY, F32({2, 3, 5})), x[0], x[1]);
             t.params.binary.op = KSXTENRA_BINARY_MATMUL;
             return t;
         }},
        {"matmul batch extents not compared", {F32({7, 3, 4}), F32({2, 4, 5})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddBinary(x[0], x[1], KSXTENRA_BINARY_MATMUL, s); }, 0,
         [](const Ops &x) {
             // The batch extents 7 and 2 disagree and the call still succeeds, with the result
             // taking the left operand's 7. Code that walks the batches cannot assume that both
             // operands have the same number.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_BINARY, F32({7, 3, 5})), x[0], x[1]);
             t.params.binary.op = KSXTENRA_BINARY_MATMUL;
             return t;
         }},
        {"matmul of 1-dimensional operands", {F32({4}), F32({4})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddBinary(x[0], x[1], KSXTENRA_BINARY_MATMUL, s); }, -38,
         nullptr},
        {"matmul inner extents differ", {F32({3, 4}), F32({5, 6})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddBinary(x[0], x[1], KSXTENRA_BINARY_MATMUL, s); }, -38,
         nullptr},
        {"matmul of different ndims", {F32({3, 4}), F32({1, 4, 6})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddBinary(x[0], x[1], KSXTENRA_BINARY_MATMUL, s); }, -38,
         nullptr},
        {"binary right operand none", {f23},
         [](const Ops &x, int *s) { return ksxtenraNodeAddBinary(x[0], nullptr, 0, s); }, -38, nullptr},
        {"binary 7 dimensions", {dims7, dims7},
         [](const Ops &x, int *s) { return ksxtenraNodeAddBinary(x[0], x[1], 0, s); }, -30, nullptr},

        // ---- pooling ------------------------------------------------------------------------------------
        {"max pooling [1,1,5,5] window 2 stride 2", {img},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w1122, w1122, zero4, 0, s); }, 0,
         [](const Ops &x) { return Pool(F32({1, 1, 2, 2}), x[0], 0, {1, 1, 2, 2}, {1, 1, 2, 2}, {}); }},
        {"partial max pooling rounds up, stored as max", {img},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w1122, w1122, zero4, 1, s); }, 0,
         [](const Ops &x) { return Pool(F32({1, 1, 3, 3}), x[0], 0, {1, 1, 2, 2}, {1, 1, 2, 2}, {}); }},
        {"average pooling keeps its op", {img},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w1122, one4, zero4, 2, s); }, 0,
         [](const Ops &x) { return Pool(F32({1, 1, 4, 4}), x[0], 2, {1, 1, 2, 2}, {1, 1, 1, 1}, {}); }},
        {"pooling zero window", {img},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w0, one4, zero4, 0, s); }, -30, nullptr},
        {"pooling zero stride", {img},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w1122, s0, zero4, 0, s); }, -30, nullptr},
        {"pooling window 6 on extent 5", {img},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w1126, one4, zero4, 0, s); }, -30, nullptr},
        {"pooling window 6 on extent 5 with pad 1", {img},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w1126, one4, pad1, 0, s); }, 0,
         [](const Ops &x) { return Pool(F32({1, 1, 4, 2}), x[0], 0, {1, 1, 2, 6}, {1, 1, 1, 1}, {0, 0, 0, 1}); }},
        {"pooling doubled pad formed in 32 bits", {img},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w1126, one4, hugePad, 0, s); }, -30, nullptr},
        {"pooling of an empty extent has no windows", {F32({1, 1, 0, 5})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w1122, w1122, zero4, 0, s); }, 0,
         [](const Ops &x) { return Pool(F32({1, 1, 0, 2}), x[0], 0, {1, 1, 2, 2}, {1, 1, 2, 2}, {}); }},
        {"pooling of an empty extent with padding", {F32({1, 1, 5, 0})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w1122, one4, pad1, 2, s); }, 0,
         [](const Ops &x) { return Pool(F32({1, 1, 4, 1}), x[0], 2, {1, 1, 2, 2}, {1, 1, 1, 1}, {0, 0, 0, 1}); }},
        {"pooling of 3 dimensions fills the fourth", {F32({1, 5, 5})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w122, w122, zero4, 3, s); }, 0,
         [](const Ops &x) { return Pool(F32({1, 2, 2}), x[0], 3, {1, 2, 2}, {1, 2, 2}, {}); }},
        {"pooling of 5 dimensions", {F32({1, 1, 1, 1, 1})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w5, w5, w5, 0, s); }, -30, nullptr},
        {"pooling none", {}, [](const Ops &, int *s) { return ksxtenraNodeAddPooling(nullptr, w1122, w1122, zero4, 0, s); },
         -38, nullptr},
        {"pooling no pad array", {img},
         [](const Ops &x, int *s) { return ksxtenraNodeAddPooling(x[0], w1122, w1122, nullptr, 0, s); }, -30, nullptr},

        // ---- convolution ------------------------------------------------------------------------------------
        {"convolution [1,3,13,13] by [8,3,3,3] pad 1", {F32({1, 3, 13, 13}), F32({8, 3, 3, 3})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddConvolution2d(x[0], x[1], st11, pd11, s); }, 0,
         [](const Ops &x) {
             // The inputs are stored in the reverse order of the call: the filter goes first and
             // the image second. The 8 filters become the channels, and each side is (13 + 2 * 1 -
             // 3) / 1 + 1 = 13.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_CONVOLUTION, F32({1, 8, 13, 13})), x[1], x[0]);
             t.params.convolution.stride[0] = t.params.convolution.stride[1] = 1;
             t.params.convolution.pad[0] = t.params.convolution.pad[1] = 1;
             return t;
         }},
        {"convolution of an empty image has no windows", {F32({1, 3, 0, 4}), F32({8, 3, 3, 3})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddConvolution2d(x[0], x[1], st11, pd00, s); }, 0,
         [](const Ops &x) {
             // With no padding an empty height gives 0 windows and not an error, although the
             // filter's 3 exceeds the extent. The width is worked out as usual: (4 - 3) / 1 + 1 =
             // 2.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_CONVOLUTION, F32({1, 8, 0, 2})), x[1], x[0]);
             t.params.convolution.stride[0] = t.params.convolution.stride[1] = 1;
             return t;
         }},
        {"convolution of no channels", {F32({1, 0, 4, 4}), F32({8, 0, 3, 3})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddConvolution2d(x[0], x[1], st11, pd11, s); }, 0,
         [](const Ops &x) {
             // The channel counts match at 0, so the pair is valid. The result still has 8
             // channels, one per filter, with sides of (4 + 2 - 3) / 1 + 1 = 4.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_CONVOLUTION, F32({1, 8, 4, 4})), x[1], x[0]);
             t.params.convolution.stride[0] = t.params.convolution.stride[1] = 1;
             t.params.convolution.pad[0] = t.params.convolution.pad[1] = 1;
             return t;
         }},
        {"convolution stride 2 no pad, filter type not compared",
         {Desc(KSXTENRA_TYPE_F16, {2, 3, 13, 11}), F32({4, 3, 3, 5})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddConvolution2d(x[0], x[1], st22, pd00, s); }, 0,
         [](const Ops &x) {
             // Different sides catch swapped axes: the height is (13 - 3) / 2 + 1 = 6 and the
             // width (11 - 5) / 2 + 1 = 4. The result takes the f16 type of the image, not the f32
             // of the filter.
             ksxtenraTensor t = WithInputs(
                 Record(KSXTENRA_KIND_CONVOLUTION, Desc(KSXTENRA_TYPE_F16, {2, 4, 6, 4})), x[1], x[0]);
             t.params.convolution.stride[0] = t.params.convolution.stride[1] = 2;
             return t;
         }},
        {"convolution channel counts differ", {F32({1, 3, 13, 13}), F32({8, 4, 3, 3})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddConvolution2d(x[0], x[1], st11, pd11, s); }, -38, nullptr},
        {"convolution zero stride", {F32({1, 3, 13, 13}), F32({8, 3, 3, 3})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddConvolution2d(x[0], x[1], st10, pd11, s); }, -30, nullptr},
        {"convolution filter wider than padded input, before the stride check", {F32({1, 3, 4, 4}), F32({8, 3, 3, 7})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddConvolution2d(x[0], x[1], st10, pd11, s); }, -38, nullptr},
        {"convolution of a 3-dimensional input", {F32({3, 13, 13}), F32({8, 3, 3, 3})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddConvolution2d(x[0], x[1], st11, pd11, s); }, -38, nullptr},
        {"convolution filter none", {F32({1, 3, 13, 13})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddConvolution2d(x[0], nullptr, st11, pd11, s); }, -38,
         nullptr},
        {"convolution no stride array", {F32({1, 3, 13, 13}), F32({8, 3, 3, 3})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddConvolution2d(x[0], x[1], nullptr, pd11, s); }, -30,
         nullptr},

        // ---- LRN -------------------------------------------------------------------------------------------------
        {"LRN across channels", {F32({1, 5, 7, 7})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddLRN(x[0], 0, 5, 1e-4f, 0.75f, s); }, 0,
         [](const Ops &x) {
             // The size of 5 equals the channel extent and is the largest accepted, since the row
             // with 6 is refused. The shape passes through unchanged.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_LRN, F32({1, 5, 7, 7})), x[0]);
             t.params.lrn.size = 5;
             t.params.lrn.alpha = 1e-4f;
             t.params.lrn.beta = 0.75f;
             return t;
         }},
        {"LRN within a channel", {F32({1, 5, 7, 7})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddLRN(x[0], 1, 3, 1, 1, s); }, -30, nullptr},
        {"LRN size above the channel extent", {F32({1, 5, 7, 7})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddLRN(x[0], 0, 6, 1, 1, s); }, -30, nullptr},
        {"LRN of no channels", {F32({1, 0, 2, 2})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddLRN(x[0], 0, 3, 1, 1, s); }, 0,
         [](const Ops &x) {
             // A size of 3 exceeds the 0 channels but is accepted, so the upper limit on the size
             // does not apply when the channel axis is empty.
             ksxtenraTensor t = WithInputs(Record(KSXTENRA_KIND_LRN, F32({1, 0, 2, 2})), x[0]);
             t.params.lrn.size = 3;
             t.params.lrn.alpha = t.params.lrn.beta = 1;
             return t;
         }},
        {"LRN of 3 dimensions", {F32({5, 7, 7})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddLRN(x[0], 0, 3, 1, 1, s); }, -38, nullptr},
        {"LRN region checked before dimensions", {F32({5, 7, 7})},
         [](const Ops &x, int *s) { return ksxtenraNodeAddLRN(x[0], 1, 3, 1, 1, s); }, -30, nullptr},
        {"LRN none", {}, [](const Ops &, int *s) { return ksxtenraNodeAddLRN(nullptr, 0, 3, 1, 1, s); }, -38, nullptr},
    };
}

// Carries one CreatorRow as its parameter, so that a failing row is reported as a test of its own
// and does not stop the others.
class CreatorTable : public ::testing::TestWithParam<CreatorRow> {};

// Makes the row's operands as plain zero-filled input records.
struct Operands {
    // Fills in only the descriptor and takes it as given. This bypasses the creators' checks,
    // which is how a 7-dimensional operand can be offered at all.
    explicit Operands(const std::vector<ksxtenraDescriptor> &shapes)
    {
        for (const ksxtenraDescriptor &d : shapes) {
            auto *t = static_cast<ksxtenraTensor *>(std::calloc(1, sizeof(ksxtenraTensor)));
            t->desc = d;
            records.push_back(t);
        }
    }
    // The records come from calloc and not from the library, so they go back with free and not
    // through ksxtenraTensorDestroy.
    ~Operands()
    {
        for (ksxtenraTensor *t : records)
            std::free(t);
    }
    // Owned by this struct. The expected records store these same pointers, so the operands must
    // live until the comparisons are done.
    Ops records;
};

TEST_P(CreatorTable, StatusAndRecord)
{
    const CreatorRow &row = GetParam();
    // Built before anything else that refers to the operands, and released only when the test body
    // ends.
    Operands ops(row.operands);
    // Copies of the records' contents, not of the pointers, taken so that the last loop can notice
    // a write to an operand.
    std::vector<ksxtenraTensor> before;
    for (ksxtenraTensor *t : ops.records)
        before.push_back(*t);

    // The starting value matches no status in the table, so even a successful call has to write
    // its 0 for the row to pass.
    int status = kUntouched;
    ksxtenraTensor *made = row.call(ops.records, &status);
    EXPECT_EQ(status, row.status);
    if (row.status == 0) {
        ASSERT_NE(made, nullptr);
        // Built from the same operand pointers as the call, so the comparison also covers which
        // operand went into which input slot.
        ksxtenraTensor want = row.expected(ops.records);
        EXPECT_TRUE(SameRecord(*made, want)) << "made " << Describe(*made) << "\nwant " << Describe(want);
    } else {
        EXPECT_EQ(made, nullptr);
    }
    // Rows that expect a failure pass null here, which the destroy call accepts with status 0, as
    // the descriptor test below confirms.
    ksxtenraTensorDestroy(made);

    // Without a status pointer the outcome is the same.
    made = row.call(ops.records, nullptr);
    // Only success or failure is compared this time, as there is no status to read. The call must
    // cope with a null status pointer on both paths.
    EXPECT_EQ(made != nullptr, row.status == 0);
    ksxtenraTensorDestroy(made);

    // No creator writes to its operands.
    for (size_t i = 0; i < ops.records.size(); i++)
        EXPECT_TRUE(SameRecord(*ops.records[i], before[i])) << "operand " << i << " changed";
}

// Names the tests after their rows. GoogleTest allows only letters, digits and underscores in such
// a name and needs it to be unique, so two rows must still differ once their punctuation has been
// replaced.
INSTANTIATE_TEST_SUITE_P(Creators, CreatorTable, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<CreatorRow> &info) {
                             std::string name;
                             // For example, "input f32 [2,3]" becomes input_f32__2_3_. The cast to
                             // unsigned char matters because isalnum is undefined for negative
                             // char values.
                             for (char c : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// ---- descriptor queries --------------------------------------------------------------------

TEST(DescriptorQueries, TotalSize)
{
    // The size is the element size times the extents in use: f16 [2,3] gives 2 * 2 * 3 = 12. For
    // u16, an extent of 2^62 gives 2^63 bytes and fits, while 2^63 gives 2^64 and overflows.
    struct Case {
        const char *name;
        ksxtenraDescriptor desc;
        int status;
        // A size of 0 alone does not signal an error: type 10 gives 0 with status 0, whereas an
        // overflow gives 0 with status -30. Callers need the status to tell them apart.
        uint64_t size;
    } cases[] = {
        {"0-dimensional f32 is one element", Desc(KSXTENRA_TYPE_F32, {}), 0, 4},
        {"negative ndims is one element", RawDesc(-3, KSXTENRA_TYPE_CMPLX_F32, {5}), 0, 8},
        {"f16 [2,3]", Desc(KSXTENRA_TYPE_F16, {2, 3}), 0, 12},
        {"extents past ndims ignored", RawDesc(1, KSXTENRA_TYPE_U8, {3, 100}), 0, 3},
        {"type 10 has size 0", Desc(10, {2, 3}), 0, 0},
        {"overflow at the last extent", Desc(KSXTENRA_TYPE_U16, {1ull << 62, 3}), -30, 0},
        {"2^63 bytes fits", Desc(KSXTENRA_TYPE_U16, {1ull << 62}), 0, 1ull << 63},
        {"2^64 bytes overflows", Desc(KSXTENRA_TYPE_U16, {1ull << 63}), -30, 0},
        {"wrapping product", Desc(KSXTENRA_TYPE_U8, {kHuge, 2}), -30, 0},
        {"7 dimensions", RawDesc(7, KSXTENRA_TYPE_U8, {1, 1, 1, 1, 1, 1}), -30, 0},
    };
    for (const Case &c : cases) {
        // Reset for each case, so that a status left over from the previous one cannot pass for a
        // fresh write.
        int status = kUntouched;
        EXPECT_EQ(ksxtenraDescriptorTotalSize(&c.desc, &status), c.size) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        // Leaving out the status pointer must not change the returned size, not even for the cases
        // that fail.
        EXPECT_EQ(ksxtenraDescriptorTotalSize(&c.desc, nullptr), c.size) << c.name;
    }
    int status = kUntouched;
    // A null descriptor is reported the same way as a bad one, with size 0 and -30. A null tensor
    // gives -38 in the calls that take tensors.
    EXPECT_EQ(ksxtenraDescriptorTotalSize(nullptr, &status), 0u);
    EXPECT_EQ(status, -30);
}

TEST(DescriptorQueries, TensorDescriptor)
{
    // The third extent lies past ndims and is there to show that the stored descriptor is returned
    // in full.
    ksxtenraDescriptor d = RawDesc(2, KSXTENRA_TYPE_I16, {4, 5, 6});
    int status = kUntouched;
    ksxtenraTensor *x = ksxtenraInputCreate(&d, &status);
    ASSERT_NE(x, nullptr);
    // The create call has already written 0, so without this reset the check below could pass even
    // if the query wrote nothing.
    status = kUntouched;
    ksxtenraDescriptor got = ksxtenraTensorDescriptor(x, &status);
    EXPECT_EQ(status, 0);
    // Compares the raw bytes of the two structures, which includes the extent past ndims that a
    // comparison of the shapes would skip.
    EXPECT_EQ(std::memcmp(&got, &d, sizeof d), 0);
    EXPECT_EQ(ksxtenraInputDestroy(x), 0);

    // A null tensor must give both an error and a usable value: the returned descriptor has 0
    // dimensions.
    got = ksxtenraTensorDescriptor(nullptr, &status);
    EXPECT_EQ(status, -38);
    EXPECT_EQ(got.ndims, 0);
    EXPECT_EQ(ksxtenraTensorDestroy(nullptr), 0);
}

// ---- contexts ---------------------------------------------------------------------------------

TEST(ContextCreate, FlagsFromHints)
{
    // Covers the way from hint text to stored flag. A null entry stands for a hint that is not
    // set, and the flag then takes its default, which is 1 for buffer reuse and 0 for the other
    // three.
    struct Case {
        const char *name;
        const char *dump, *spir, *reuse, *print, *failState;
        // Stored flags are 0 or 1 and never the number in the hint: "7", "0x100" and "4294967295"
        // all end up as 1. The hexadecimal text shows that the prefix is understood, while "yes"
        // and "off" fall back to the default.
        uint32_t want[4]; // dumpTensorGraph, dumpSPIR, reuseBuffers, printBuffers
    } cases[] = {
        {"hints unset: defaults", nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 1, 0}},
        {"all hints on", "1", "1", "1", "1", nullptr, {1, 1, 1, 1}},
        {"reuse off", "0", "0", "0", "0", nullptr, {0, 0, 0, 0}},
        {"any non-zero value is on", "7", nullptr, "0x100", "4294967295", nullptr, {1, 0, 1, 1}},
        {"unreadable text takes the default", "yes", nullptr, "off", nullptr, nullptr, {0, 0, 1, 0}},
        {"no hint state: all off", "1", "1", "1", "1", "1", {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // The guards are declared inside the loop so that their settings last for one case only.
        // The fail-state variable overrules the rest: when it is "1", even buffer reuse, whose
        // default is 1, comes out as 0.
        ScopedEnv e1("KSX_APPHINT_DumpTensorGraph", c.dump), e2("KSX_APPHINT_DumpSPIR", c.spir),
            e3("KSX_APPHINT_ReuseBuffers", c.reuse), e4("KSX_APPHINT_PrintBuffers", c.print),
            e5("KSX_APPHINT_FAIL_STATE", c.failState);
        // No OpenCL context stands behind this value. The test only checks that the record holds
        // the same handle.
        cl_context fakeContext = reinterpret_cast<cl_context>(0x1234);
        int status = kUntouched;
        // The third argument has all its bits set, yet the flags checked below still follow the
        // hints alone. The null device avoids needing a real one.
        ksxtenraContext *ctx = ksxtenraContextCreate(fakeContext, nullptr, 0xffffffffu, &status);
        ASSERT_NE(ctx, nullptr) << c.name;
        // Context creation differs from the tensor creators here: on success it leaves the status
        // as it was and does not write 0, so callers have to test the returned pointer.
        EXPECT_EQ(status, kUntouched) << c.name << ": status written on success";
        EXPECT_EQ(ctx->clContext, fakeContext) << c.name;
        EXPECT_EQ(ctx->clDevice, nullptr) << c.name;
        // The order must match the comment on the want field, since the loop below compares the
        // flags by position.
        uint32_t got[4] = {ctx->dumpTensorGraph, ctx->dumpSPIR, ctx->reuseBuffers, ctx->printBuffers};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(got[i], c.want[i]) << c.name << ": flag " << i;
        EXPECT_EQ(ksxtenraContextDestroy(ctx), 0);
    }
}

TEST(ContextCreate, HintFlagReadsEachTime)
{
    // Clears the fail state first, because a value inherited from the environment would force the
    // flags to 0 and spoil the checks that expect 1.
    ScopedEnv fail("KSX_APPHINT_FAIL_STATE", nullptr);
    {
        // Limited to the inner block, so that the reads after it see a changed environment within
        // the same process. A value cached at the first read would still give 1 there.
        ScopedEnv on("KSX_APPHINT_ProfileGraph", "1");
        EXPECT_EQ(ksxtenraGetAppHintFlag("ProfileGraph", 0), 1u);
    }
    ScopedEnv off("KSX_APPHINT_ProfileGraph", nullptr);
    // With the hint unset the second argument decides the result, so 0 and 1 come back as they
    // are.
    EXPECT_EQ(ksxtenraGetAppHintFlag("ProfileGraph", 0), 0u);
    EXPECT_EQ(ksxtenraGetAppHintFlag("ProfileGraph", 1), 1u);
    // A default is reduced to 0 or 1 just like a hint's value, so 5 comes back as 1.
    EXPECT_EQ(ksxtenraGetAppHintFlag("ProfileGraph", 5), 1u);
    ScopedEnv noState("KSX_APPHINT_FAIL_STATE", "1");
    // Without hint state the result is 0 even though the default passed is 1, so the default
    // covers an unset hint but not this failure.
    EXPECT_EQ(ksxtenraGetAppHintFlag("ProfileGraph", 1), 0u);
}

} // namespace
