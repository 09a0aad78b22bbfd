// Values and operators of generated builtins: the two readings of a constant
// operand, the instruction and signedness each operator picks, constant
// folding, casts, variables (slots, lifetimes, loads saved within a block) and
// element references.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>

#include "builtin_generator.h"

using namespace llvm;

namespace {

/// f(int s, uint u, float x, global float *p, half h).
struct Args {
  // An LLVM i32 carries no sign, so s and u differ just by the flag in their ValueRef. That flag
  // decides between pairs such as sdiv and udiv.
  ValueRef s, u, x, p, h;
};

// Each test builds its checks inside a live function, because operators on ValueRef emit
// instructions into the generator's current block.
class Values : public ::testing::Test {
protected:
  using Body = std::function<void(PlainGenerator &, Args &)>;

  /// Builds f with `body` (which need not return) and checks it verifies.
  Function *Build(const Body &body) {
    // The type list has to match the codes in the name. It gives I32 twice, so the letters i and j
    // are what tells signed s from unsigned u in this declaration.
    Function *f = m.Declare("_Z1fijfPU8CLglobalfDh",
                            {m.I32(), m.I32(), m.F32(), m.Global(m.F32()), m.F16()});
    bool ok = RunGenerator<PlainGenerator>(f, [&](PlainGenerator &g) {
      // Positions follow the declared parameter order.
      Args a{g.Argument(0, "s"), g.Argument(1, "u"), g.Argument(2, "x"), g.Argument(3, "p"),
             g.Argument(4, "h")};
      body(g, a);
      // Ends whichever block the body left current, such as the one after a loop, since the
      // verifier rejects a block without a terminator.
      g.Return();
    });
    // EXPECT rather than ASSERT: the fatal macros return without a value and so cannot be used in
    // a function returning Function *.
    EXPECT_TRUE(ok);
    EXPECT_EQ(VerifyFunction(*f), "");
    return f;
  }

  // Owns the built function, which lets a test inspect the result, or instructions it remembered,
  // after Build has returned.
  GeneratorModule m;
};

// Gives integers and floating constants one form to compare: 1.0 at half precision is 0x3c00. It
// takes scalars of up to 64 bits; a vector must first be reduced to its splat element.
uint64_t Bits(Value *constant) {
  if (auto *fp = dyn_cast<ConstantFP>(constant))
    return fp->getValueAPF().bitcastToAPInt().getZExtValue();
  return cast<ConstantInt>(constant)->getValue().getZExtValue();
}

TEST_F(Values, ConstantOperandReadings) {
  Build([&](PlainGenerator &, Args &a) {
    // Both are i64 and keep their source's sign. That sign is what makes the constant -1 widen to
    // 64 ones beside s64 but to 0xffffffff beside u64.
    ValueRef s64 = CastTo(a.s, m.I64());
    ValueRef u64 = CastTo(a.u, m.I64());
    // ToValue is given a type, ToValueLike another value whose type and sign guide the reading.
    // Between integer and float the bits are kept, so 2 beside a float is a tiny number, not 2.0.
    // Between float widths the number is kept, so 1.0f becomes half 0x3c00. Narrowing an integer
    // drops high bits: 0x12345 becomes 0x2345 at 16 bits.
    const struct {
      const char *what;
      Value *value;
      Type *type;
      uint64_t bits;
    } cases[] = {
        {"2 meeting a float is the float whose bits are 2", Operand(2).ToValueLike(a.x), m.F32(), 2},
        {"1.0f meeting an i32 is its bit pattern", Operand(1.0f).ToValueLike(a.s), m.I32(), 0x3f800000},
        {"0 meeting a float is 0.0", Operand(0).ToValueLike(a.x), m.F32(), 0},
        {"-1 to i64 is zero-extended", Operand(-1).ToValue(m.I64()), m.I64(), 0xffffffffull},
        {"-1 like a signed i64 is -1", Operand(-1).ToValueLike(s64), m.I64(), ~0ull},
        {"-1 like an unsigned i64", Operand(-1).ToValueLike(u64), m.I64(), 0xffffffffull},
        {"1.0f at half", Operand(1.0f).ToValue(m.F16()), m.F16(), 0x3c00},
        {"1.0f like a half", Operand(1.0f).ToValueLike(a.h), m.F16(), 0x3c00},
        {"wide integer truncated to i16", Operand(0x12345).ToValue(Type::getInt16Ty(m.context)),
         Type::getInt16Ty(m.context), 0x2345},
        {"unsigned 7 at i32", Operand(7u).ToValue(m.I32()), m.I32(), 7},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // Bits would fail its cast on an instruction, so a value that did not fold has to stop the
      // test first.
      ASSERT_TRUE(isa<Constant>(c.value));
      EXPECT_EQ(c.value->getType(), c.type);
      EXPECT_EQ(Bits(c.value), c.bits);
    }
    // Vectors splat, pointers take null whatever the constant.
    auto *v4 = FixedVectorType::get(m.I32(), 4);
    // Bits cannot read a vector, so the element shared by the four lanes is taken out.
    auto *splat = cast<Constant>(Operand(7).ToValue(v4));
    EXPECT_EQ(Bits(splat->getSplatValue()), 7u);
    EXPECT_TRUE(cast<Constant>(Operand(5).ToValueLike(a.p))->isNullValue());
    // A value operand is cast by its own signedness, or left alone without a type.
    EXPECT_EQ(Operand(a.s).ToValue(nullptr), a.s.value);
    EXPECT_TRUE(isa<SExtInst>(Operand(a.s).ToValue(m.I64())));
    EXPECT_TRUE(isa<ZExtInst>(Operand(a.u).ToValue(m.I64())));
  });
}

TEST_F(Values, OperatorsPickInstructionAndSignedness) {
  Build([&](PlainGenerator &, Args &a) {
    const struct {
      const char *what;
      // The initialisers run the operators, so the instructions are already in the block before
      // the loop looks at them. An argument takes part in each expression, which keeps it from
      // folding to a constant.
      ValueRef result;
      unsigned opcode;
      // The sign of the result follows the left operand: u ^ s is unsigned although s is signed.
      bool isSigned;
    } cases[] = {
        {"s + 1", a.s + 1, Instruction::Add, true},
        {"u - 1", a.u - 1, Instruction::Sub, false},
        {"x * 2.0", a.x * 2.0f, Instruction::FMul, true},
        {"s / 3", a.s / 3, Instruction::SDiv, true},
        {"u / 3", a.u / 3, Instruction::UDiv, false},
        {"x / 3.0", a.x / 3.0f, Instruction::FDiv, true},
        {"s % 3", a.s % 3, Instruction::SRem, true},
        {"u % 3", a.u % 3, Instruction::URem, false},
        {"x % 3.0", a.x % 3.0f, Instruction::FRem, true},
        {"s >> 1 is logical", a.s >> 1, Instruction::LShr, true},
        {"u << 2", a.u << 2, Instruction::Shl, false},
        {"u & 7", a.u & 7, Instruction::And, false},
        {"s | 8", a.s | 8, Instruction::Or, true},
        {"u ^ s", a.u ^ a.s, Instruction::Xor, false},
        {"-s", -a.s, Instruction::Sub, true},
        {"-x", -a.x, Instruction::FSub, true},
        {"~u", ~a.u, Instruction::Xor, false},
        {"h + x converts x to half", a.h + a.x, Instruction::FAdd, true},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      auto *inst = dyn_cast<Instruction>(c.result.value);
      // Null here means the expression gave something other than an instruction, for example a
      // folded constant.
      ASSERT_NE(inst, nullptr);
      EXPECT_EQ(inst->getOpcode(), c.opcode);
      EXPECT_EQ(c.result.isSigned, c.isSigned);
    }
    // Negation subtracts from 0 and from -0.0.
    EXPECT_TRUE(cast<Constant>(cast<Instruction>((-a.s).value)->getOperand(0))->isNullValue());
    // Subtracting from -0.0 keeps the sign of zero right: -0.0 - 0.0 is -0.0, while 0.0 - 0.0
    // would be +0.0.
    EXPECT_TRUE(cast<ConstantFP>(cast<Instruction>((-a.x).value)->getOperand(0))->isNegativeZeroValue());
    // Mixed types: the right side is cast to the left side's type first.
    EXPECT_TRUE(isa<FPTruncInst>(cast<Instruction>((a.h + a.x).value)->getOperand(1)));
  });
}

TEST_F(Values, ComparisonsPickPredicates) {
  Build([&](PlainGenerator &, Args &a) {
    const struct {
      const char *what;
      Condition result;
      // The integer order predicates follow the left operand's sign. The float ones are ordered,
      // thus false for NaN, except "not equal", which is unordered: NaN != 1 holds, and NaN used
      // as a condition counts as true.
      CmpInst::Predicate predicate;
    } cases[] = {
        {"s < 3", a.s < 3, CmpInst::ICMP_SLT},   {"u < 3", a.u < 3, CmpInst::ICMP_ULT},
        {"s > 3", a.s > 3, CmpInst::ICMP_SGT},   {"u > 3", a.u > 3, CmpInst::ICMP_UGT},
        {"s <= 3", a.s <= 3, CmpInst::ICMP_SLE}, {"u >= 3", a.u >= 3, CmpInst::ICMP_UGE},
        {"s == 3", a.s == 3, CmpInst::ICMP_EQ},  {"u != 3", a.u != 3, CmpInst::ICMP_NE},
        {"x == 1", a.x == 1.0f, CmpInst::FCMP_OEQ}, {"x != 1", a.x != 1.0f, CmpInst::FCMP_UNE},
        {"x < 1", a.x < 1.0f, CmpInst::FCMP_OLT},   {"x > 1", a.x > 1.0f, CmpInst::FCMP_OGT},
        {"x <= 1", a.x <= 1.0f, CmpInst::FCMP_OLE}, {"x >= 1", a.x >= 1.0f, CmpInst::FCMP_OGE},
        {"s as a condition", Condition(a.s), CmpInst::ICMP_NE},
        {"x as a condition", Condition(a.x), CmpInst::FCMP_UNE},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      auto *compare = dyn_cast<CmpInst>(c.result.value);
      ASSERT_NE(compare, nullptr);
      EXPECT_EQ(compare->getPredicate(), c.predicate);
      // The flag of a comparison's result does not come from its operands; it is true for u < 3 as
      // well.
      EXPECT_TRUE(c.result.isSigned);
    }
    Condition below = a.s < 3;
    EXPECT_EQ(Condition(below).value, below.value); // a 1-bit value is kept
    // These operators combine two finished 1-bit values with and/or instructions. There is no
    // short circuit: the comparison on the right is emitted and evaluated whatever the left one
    // gives.
    Condition both = below && (a.u > 1);
    Condition either = below || (a.u > 1);
    Condition negated = !below;
    EXPECT_EQ(cast<Instruction>(both.value)->getOpcode(), Instruction::And);
    EXPECT_EQ(cast<Instruction>(either.value)->getOpcode(), Instruction::Or);
    EXPECT_EQ(cast<Instruction>(negated.value)->getOpcode(), Instruction::Xor);
  });
}

TEST_F(Values, ConstantsFoldWithoutInstructions) {
  Build([&](PlainGenerator &g, Args &a) {
    // Widening through int64_t repeats the sign bit, so -2 reaches ConstantInt as a proper 64-bit
    // -2 before it is cut to 32 bits.
    auto si = [&](int v) { return ValueRef(&g, true, ConstantInt::get(m.I32(), uint64_t(int64_t(v)), true)); };
    auto ui = [&](unsigned v) { return ValueRef(&g, false, ConstantInt::get(m.I32(), v)); };
    auto fl = [&](float v) { return ValueRef(&g, true, ConstantFP::get(m.F32(), v)); };
    // Must be taken before the table, whose initialisers do the folding. The size is compared
    // again at the end, which also catches an instruction emitted beside a constant result.
    size_t before = g.CurrentBlock()->size();
    const struct {
      const char *what;
      ValueRef result;
      // Expected bits after folding. Shifting -2, or 0xfffffffe, right by one brings in a zero and
      // gives 0x7fffffff. Signed division rounds towards zero, so -7 / 2 is -3 with remainder -1,
      // whereas the same bits 0xfffffff9 divided as unsigned give 0x7ffffffc.
      uint64_t bits;
    } cases[] = {
        {"-2 >> 1 is logical on a signed value", si(-2) >> 1, 0x7fffffff},
        {"-7 / 2 signed", si(-7) / 2, uint32_t(-3)},
        {"0xfffffff9 / 2 unsigned", ui(0xfffffff9u) / 2, 0x7ffffffc},
        {"7 % 3 unsigned", ui(7) % 3, 1},
        {"-7 % 3 signed", si(-7) % 3, uint32_t(-1)},
        {"5 * 6 + 1", si(5) * 6 + 1, 31},
        {"1.5 + 2.25", fl(1.5f) + 2.25f, 0x40700000}, // 3.75f
        {"1 / 4.0", fl(1.0f) / 4.0f, 0x3e800000},     // 0.25f
        {"-(1.5)", -fl(1.5f), 0xbfc00000},
        {"~0", ~ui(0), 0xffffffff},
        {"3 < 5", si(3) < 5, 1},
        {"2.0 > 3.0", fl(2.0f) > 3.0f, 0},
        {"cast of a constant", CastTo(si(-1), m.I64()), ~0ull},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(isa<Constant>(c.result.value));
      EXPECT_EQ(Bits(c.result.value), c.bits);
    }
    // x & -1 and x | 0 are x itself.
    EXPECT_EQ((a.s & -1).value, a.s.value);
    EXPECT_EQ((a.u | 0).value, a.u.value);
    // Covers the two identities above too: they return the operand without emitting an and or an
    // or.
    EXPECT_EQ(g.CurrentBlock()->size(), before);
  });
}

// CastTo changes width but keeps the bits between integers and floats of equal size, so integer 1
// becomes a tiny float. ConvertTo keeps the number, so 1 becomes 1.0.
TEST_F(Values, CastsByKindAndSignedness) {
  Build([&](PlainGenerator &g, Args &a) {
    auto *v4 = FixedVectorType::get(m.F32(), 4);
    const struct {
      const char *what;
      // ConvertTo's last argument is the sign wanted for an integer result. From integer to float
      // the source's own sign decides instead: s gives SIToFP although false is passed, and u
      // gives UIToFP although true is.
      ValueRef result;
      unsigned opcode;
    } cases[] = {
        {"signed i32 to i64", CastTo(a.s, m.I64()), Instruction::SExt},
        {"unsigned i32 to i64", CastTo(a.u, m.I64()), Instruction::ZExt},
        {"i64 to i16", CastTo(CastTo(a.s, m.I64()), Type::getInt16Ty(m.context)), Instruction::Trunc},
        {"i32 to float keeps the bits", CastTo(a.s, m.F32()), Instruction::BitCast},
        {"float to i32 keeps the bits", CastTo(a.x, m.I32()), Instruction::BitCast},
        {"half to float", CastTo(a.h, m.F32()), Instruction::FPExt},
        {"float to half", CastTo(a.x, m.F16()), Instruction::FPTrunc},
        {"pointer to pointer", CastTo(a.p, m.Global(m.I32())), Instruction::BitCast},
        {"signed to float converts", ConvertTo(a.s, m.F32(), false), Instruction::SIToFP},
        {"unsigned to float converts", ConvertTo(a.u, m.F32(), true), Instruction::UIToFP},
        {"float to signed", ConvertTo(a.x, m.I32(), true), Instruction::FPToSI},
        {"float to unsigned", ConvertTo(a.x, m.I32(), false), Instruction::FPToUI},
        {"float bits as an integer", BitcastToInt(a.x, false), Instruction::BitCast},
        {"integer bits as a float", BitcastToFloat(a.s), Instruction::BitCast},
        {"i16 bits as a half", BitcastToFloat(CastTo(a.s, Type::getInt16Ty(m.context))),
         Instruction::BitCast},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      auto *inst = dyn_cast<Instruction>(c.result.value);
      ASSERT_NE(inst, nullptr);
      EXPECT_EQ(inst->getOpcode(), c.opcode);
    }
    EXPECT_FALSE(CastTo(a.u, m.I64()).isSigned); // the source's signedness stays
    // A float result is marked signed even though false was asked for.
    EXPECT_TRUE(ConvertTo(a.u, m.F32(), false).isSigned);
    EXPECT_FALSE(ConvertTo(a.u, m.I32(), false).isSigned); // unchanged: as wanted
    // A value that is already of the wanted kind is handed back itself, with no instruction.
    EXPECT_EQ(BitcastToInt(a.s, false).value, a.s.value);
    EXPECT_EQ(BitcastToFloat(a.x).value, a.x.value);
    // The integer's width picks the float type, so 16 bits become a half.
    EXPECT_EQ(BitcastToFloat(CastTo(a.s, Type::getInt16Ty(m.context))).GetType(), m.F16());

    // A scalar value splats into a vector by four insertions; a constant splats as one.
    ValueRef spread = CastTo(a.x, v4);
    int inserts = 0;
    // Operand 0 of an insertion is the vector before it. The walk therefore goes from the finished
    // vector back to its starting value and stops at the first thing that is not an insertion.
    for (Value *v = spread.value; auto *insert = dyn_cast<InsertElementInst>(v);
         v = insert->getOperand(0))
      ++inserts;
    EXPECT_EQ(inserts, 4);
    Value *constant = CastTo(ValueRef(&g, true, ConstantFP::get(m.F32(), 2.0)), v4).value;
    ASSERT_TRUE(isa<Constant>(constant));
    EXPECT_TRUE(cast<Constant>(constant)->getSplatValue() != nullptr);
  });
}

TEST_F(Values, VariablesLoadOncePerBlock) {
  // Set inside the body and examined after Build; it stays valid because the fixture's module
  // still owns the function.
  Instruction *lifetimeStart = nullptr;
  Function *f = Build([&](PlainGenerator &g, Args &a) {
    // The slot takes this name, and count() below finds loads by it. Names differ from those of
    // the arguments, since LLVM adds a suffix when two values in a function clash.
    Variable v(&g, "v", m.I32(), true);
    v = a.s;
    ValueRef r0 = v + 1; // right after the store: no load
    // The stored value is remembered for the rest of the block, so the addition uses s directly.
    EXPECT_EQ(cast<Instruction>(r0.value)->getOperand(0), a.s.value);
    Variable w(&g, "w", m.F32(), true);
    w = 2.0f;
    // Both products reuse the remembered value too, which is why the entry block is expected to
    // hold no load of v.
    ValueRef r1 = v * 2, r2 = v * 3;
    (void)r1;
    (void)r2;
    Variable i = g.IntVariable("i");
    i = 0;
    // "L0" starts the names of the loop's blocks; L0Body is looked up below.
    g.BeginFor(i, a.u, 1, "L0");
    {
      // The braces end this variable's scope before EndFor, while the loop body is still being
      // built.
      Variable inner(&g, "inner", m.F32(), true);
      // Has to be read straight after the constructor, while the lifetime marker is still the last
      // instruction of the body. The slot itself goes to the entry block.
      lifetimeStart = &g.CurrentBlock()->back();
      // The value of w remembered in the entry block is not used in this new block, so w is loaded
      // again, once for both operands.
      inner = w + w; // one load of w in the body
      a.p[i] = inner;
    }
    g.EndFor();
  });
  // Counts loads in one block whose address is the slot of the given name; the comparison adds 1
  // or 0.
  auto count = [](const BasicBlock &block, const char *slot) {
    int loads = 0;
    for (const Instruction &inst : block)
      if (auto *load = dyn_cast<LoadInst>(&inst))
        loads += load->getPointerOperand()->getName() == slot;
    return loads;
  };
  for (const BasicBlock &block : *f) {
    if (block.getName() == "entry") {
      EXPECT_EQ(count(block, "v"), 0);
      // Slots gather at the top of the entry block, the inner one too.
      int allocas = 0;
      // Stops at the first other instruction, so a slot placed further down would be missed and
      // the total would fall short of four: v, w, i and inner.
      for (const Instruction &inst : block) {
        if (!isa<AllocaInst>(inst))
          break;
        ++allocas;
      }
      EXPECT_EQ(allocas, 4);
    }
    // A missing L0Body would skip these checks silently; the check of the marker's parent block
    // below makes sure that it exists.
    if (block.getName() == "L0Body") {
      EXPECT_EQ(count(block, "w"), 1);
      EXPECT_EQ(count(block, "i"), 1);
    }
  }
  // The inner variable's lifetime starts in the body and ends there.
  auto *start = cast<IntrinsicInst>(lifetimeStart);
  EXPECT_EQ(start->getIntrinsicID(), Intrinsic::lifetime_start);
  EXPECT_EQ(start->getParent()->getName(), "L0Body");
  // A size of -1 means that the marker states no particular size. The operand is read as signed to
  // get -1 back rather than a huge number.
  EXPECT_EQ(cast<ConstantInt>(start->getArgOperand(0))->getSExtValue(), -1);
}

TEST_F(Values, ElementReferences) {
  auto *v4 = FixedVectorType::get(m.F32(), 4);
  // A literal struct type, identified by its members rather than by a name.
  StructType *pair = StructType::get(m.context, {m.I32(), m.F32()});
  Build([&](PlainGenerator &g, Args &a) {
    // Through a pointer: in-bounds element address, load and store.
    ValueRef three = a.p[3];
    auto *load = cast<LoadInst>(three.value);
    // The load's address leads back to the element computation, which shows that indexing and
    // reading are separate instructions.
    auto *gep = cast<GetElementPtrInst>(load->getPointerOperand());
    EXPECT_TRUE(gep->isInBounds());
    EXPECT_EQ(three.GetType(), m.F32());
    // Assigning to an element stores it. The index may be a run-time value, and the store is the
    // last instruction emitted, which the next check relies on.
    a.p[a.u] = three * 2.0f;
    EXPECT_TRUE(isa<StoreInst>(g.CurrentBlock()->back()));
    // Address yields the element's pointer with the type of p, so the global address space is
    // kept.
    EXPECT_EQ(a.p[0].Address().GetType(), a.p.GetType());

    // A vector variable: written element by element, read back without a load.
    Variable vec(&g, "vec", v4, true);
    vec = 0.0f;
    // Replaces one lane of the vector: the new element is inserted into the current value and the
    // whole vector is stored back.
    vec[2] = a.x;
    ValueRef second = vec[2];
    // The element comes out of the remembered vector rather than from a new load.
    EXPECT_TRUE(isa<ExtractElementInst>(second.value));
    // A position known only at run time is written at that position.
    vec[a.u] = 1.0f;
    auto *store = cast<StoreInst>(&g.CurrentBlock()->back());
    // The stored value is the insertion, whose operand 2 is the lane. A constant there would mean
    // that the run-time index was lost.
    auto *insert = cast<InsertElementInst>(store->getValueOperand());
    EXPECT_FALSE(isa<Constant>(insert->getOperand(2)));

    // A struct variable starts undefined; constant writes fold.
    Variable record(&g, "record", pair, true);
    record[0] = 5;
    // Putting 5 into an undefined struct involves constants alone, so the stored struct is itself
    // a constant and no insertion is needed.
    auto *folded = cast<StoreInst>(&g.CurrentBlock()->back());
    EXPECT_TRUE(isa<Constant>(folded->getValueOperand()));
    // Here x is known only at run time, so the struct is no longer constant and reading the member
    // takes a real extraction.
    record[1] = a.x;
    ValueRef member = record[1];
    EXPECT_TRUE(isa<ExtractValueInst>(member.value));
    EXPECT_EQ(member.GetType(), m.F32());
    // Gives the type an index leads to without emitting code. A struct needs a constant index
    // because its members differ in type; a pointer leads to the same element type for a run-time
    // index too.
    EXPECT_EQ(IndexedType(pair, {Operand(1)}), m.F32());
    EXPECT_EQ(IndexedType(a.p.GetType(), {Operand(a.u)}), m.F32());

    // Element to element.
    a.p[1] = a.p[2];
    // The assignment copies the element in memory, a load followed by a store, instead of making
    // the left side refer to another element.
    auto *copy = cast<StoreInst>(&g.CurrentBlock()->back());
    EXPECT_TRUE(isa<LoadInst>(copy->getValueOperand()));
  });
}

} // namespace
