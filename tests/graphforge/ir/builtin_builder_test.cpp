// The builder of generated builtins: block names and order of ifs and loops,
// what closing a scope and finishing fold away, argument signedness from the
// mangled name, fast-math flags, the OpenCL work-item declarations, calls, and
// the refusals when a declaration clashes or a call does not fit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>

#include "builtin_generator.h"
#include "ir/BuiltinMangling.h"

using namespace llvm;

namespace {

// Generates small function bodies through the builder and inspects the LLVM IR that results. Most
// tests declare a function in the fixture's module and pass a body to RunGenerator, whose boolean
// result tells whether everything the body asked for could be built. Checks inside a body see the
// IR while it is being written, and checks after the call see it once finishing has folded empty
// blocks away. Both views matter, since an empty if has a conditional branch in the first and a
// plain branch in the second. The helpers here read blocks in layout order or find them by name.
std::vector<std::string> BlockNames(const Function &function) {
  std::vector<std::string> names;
  for (const BasicBlock &block : function)
    names.push_back(block.getName().str());
  return names;
}

// Returns null when no block has the name, which is also what happens to a block that finishing
// has folded away.
BasicBlock *Block(Function *function, StringRef name) {
  for (BasicBlock &block : *function)
    if (block.getName() == name)
      return &block;
  return nullptr;
}

class Builder : public ::testing::Test {
protected:
  // f(int a, global float *p) under a plain name.
  Function *Declare(StringRef name = "__TSL_Test") {
    return m.Declare(name, {m.I32(), m.Global(m.F32())});
  }

  // googletest builds a new fixture for each test, so declarations made in this module, clashing
  // ones included, do not carry over to the next test.
  GeneratorModule m;
};

struct Shape {
  const char *name;
  PlainGenerator::Body body;
  std::vector<std::string> blocks; // after Finish
};

// Each body is a small arrangement of scopes and each list gives the blocks that remain, in layout
// order. A block left empty is folded into its successor, so its name disappears from the list.
TEST_F(Builder, ScopesLeaveTheseBlocks) {
  const Shape shapes[] = {
      {"empty if without else: both edges to IfExit, then one branch",
       [](PlainGenerator &g) {
         ValueRef a = g.Argument(0, "a");
         g.BeginIf(a < 5);
         g.EndIf();
         // Looked at before finishing, when the branch is still conditional and both of its edges
         // lead to the same block. The list below shows that no IfBranch survives even so.
         auto *branch = cast<BranchInst>(g.GetFunction()->getEntryBlock().getTerminator());
         EXPECT_TRUE(branch->isConditional());
         EXPECT_EQ(branch->getSuccessor(0), branch->getSuccessor(1));
         EXPECT_EQ(branch->getSuccessor(0)->getName(), "IfExit");
         g.Return();
       },
       {"entry", "IfExit"}},
      {"branch ending in a return: no branch added, false edge to IfExit",
       [](PlainGenerator &g) {
         ValueRef a = g.Argument(0, "a");
         ValueRef p = g.Argument(1, "p");
         g.BeginIf(a < 5);
         // The return already ends the block, and a block can have only one terminator, so closing
         // the if must not add a branch after it.
         g.Return();
         g.EndIf();
         p[0] = 1.0f;
         g.Return();
       },
       {"entry", "IfBranch", "IfExit"}},
      {"if and else",
       [](PlainGenerator &g) {
         ValueRef a = g.Argument(0, "a");
         ValueRef p = g.Argument(1, "p");
         g.BeginIf(a < 5);
         p[0] = 1.0f;
         g.Else();
         p[0] = 2.0f;
         g.EndIf();
         g.Return();
       },
       {"entry", "IfBranch", "ElseBranch", "IfExit"}},
      {"empty else part folds into IfExit",
       [](PlainGenerator &g) {
         ValueRef a = g.Argument(0, "a");
         ValueRef p = g.Argument(1, "p");
         g.BeginIf(a < 5);
         p[0] = 1.0f;
         // Closing the scope directly after Else leaves that part without instructions, so the
         // false edge of the test goes straight to IfExit.
         g.Else();
         g.EndIf();
         g.Return();
       },
       {"entry", "IfBranch", "IfExit"}},
      {"loop named j1 with an empty body",
       [](PlainGenerator &g) {
         ValueRef a = g.Argument(0, "a");
         Variable i = g.IntVariable("i");
         // The caller sets the starting value, because BeginFor is given only the counter, the
         // bound, the step and the name prefix of the blocks.
         i = 0;
         g.BeginFor(i, a, 1, "j1");
         g.EndFor();
         g.Return();
       },
       {"entry", "j1Entry", "j1Increment", "j1Exit"}},
      {"if and else inside a loop: the empty IfExit becomes the increment",
       [](PlainGenerator &g) {
         ValueRef a = g.Argument(0, "a");
         ValueRef p = g.Argument(1, "p");
         Variable i = g.IntVariable("i");
         i = 0;
         g.BeginFor(i, a, 1, "L0");
         g.BeginIf(i < 3);
         p[i] = 1.0f;
         g.Else();
         p[i] = 2.0f;
         // Nothing is emitted between the end of the if and the end of the loop, so IfExit would
         // be empty and both branches go directly to L0Increment.
         g.EndIf();
         g.EndFor();
         g.Return();
       },
       {"entry", "L0Entry", "L0Body", "IfBranch", "ElseBranch", "L0Increment", "L0Exit"}},
      {"nested loops",
       [](PlainGenerator &g) {
         ValueRef a = g.Argument(0, "a");
         ValueRef p = g.Argument(1, "p");
         Variable i = g.IntVariable("i");
         Variable j = g.IntVariable("j");
         i = 0;
         g.BeginFor(i, a, 1, "Outer");
         // Belongs to the body of the outer loop, so the inner counter starts again on every outer
         // pass. With a = 4 and i = 1 the inner loop then writes p[4] and p[6].
         j = 0;
         g.BeginFor(j, a, 2, "Inner");
         p[i * a + j] = 3.0f;
         g.EndFor();
         g.EndFor();
         g.Return();
       },
       {"entry", "OuterEntry", "OuterBody", "InnerEntry", "InnerBody", "InnerIncrement",
        "OuterIncrement", "OuterExit"}}, // the empty InnerExit became OuterIncrement
  };
  for (const Shape &shape : shapes) {
    SCOPED_TRACE(shape.name);
    Function *f = Declare();
    EXPECT_TRUE(RunGenerator<PlainGenerator>(f, shape.body));
    EXPECT_EQ(BlockNames(*f), shape.blocks);
    EXPECT_EQ(VerifyFunction(*f), "");
    // Erasing the function frees its name, so the next shape is declared in the same module under
    // the same one.
    f->eraseFromParent();
  }
}

TEST_F(Builder, EmptyBranchesFoldAway) {
  // The finished counterpart of the first shape above: the same body, but the branch is examined
  // after finishing has replaced it.
  Function *f = Declare();
  RunGenerator<PlainGenerator>(f, [](PlainGenerator &g) {
    ValueRef a = g.Argument(0, "a");
    g.BeginIf(a < 5);
    g.EndIf();
    g.Return();
  });
  auto *branch = cast<BranchInst>(f->getEntryBlock().getTerminator());
  EXPECT_TRUE(branch->isUnconditional());
  EXPECT_EQ(branch->getSuccessor(0)->getName(), "IfExit");

  Function *loop = Declare();
  RunGenerator<PlainGenerator>(loop, [](PlainGenerator &g) {
    ValueRef a = g.Argument(0, "a");
    Variable i = g.IntVariable("i");
    i = 0;
    g.BeginFor(i, a, 1, "L");
    g.EndFor();
    g.Return();
  });
  auto *test = cast<BranchInst>(Block(loop, "LEntry")->getTerminator());
  ASSERT_TRUE(test->isConditional());
  // The body was empty, so the true edge skips it and enters the increment.
  EXPECT_EQ(test->getSuccessor(0)->getName(), "LIncrement");
  EXPECT_EQ(test->getSuccessor(1)->getName(), "LExit");
  // The counter is tested unsigned, at the top.
  auto *compare = cast<ICmpInst>(test->getCondition());
  // The argument of a plainly named function counts as signed, yet the loop test does not follow
  // that. A bound of -1 is therefore compared as 4294967295.
  EXPECT_EQ(compare->getPredicate(), CmpInst::ICMP_ULT);
}

// LLVM integer types carry no sign, and every case declares the same parameter types, so the
// mangled name is the only source of the difference: i makes the first argument signed and j
// unsigned. An argument that the name does not cover counts as signed.
TEST_F(Builder, ArgumentSignednessComesFromTheName) {
  struct Case {
    const char *name;
    bool first, second;
  };
  const Case cases[] = {
      {"__TSL_MatMul16_Real_StoreResult", true, true}, // plain: all signed
      {"_Z3fooiPU8CLglobalf", true, true},
      {"_Z3foojPU8CLglobalf", false, true},
      {"_Z3fooj", false, true}, // past the demangled parameters: signed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Function *f = Declare(c.name);
    RunGenerator<PlainGenerator>(f, [&](PlainGenerator &g) {
      ValueRef a = g.Argument(0, "first");
      ValueRef p = g.Argument(1, "second");
      EXPECT_EQ(a.isSigned, c.first);
      EXPECT_EQ(p.isSigned, c.second);
      // The reference wraps the function's own argument, with no conversion in between.
      EXPECT_EQ(a.value, f->getArg(0));
      g.Return();
    });
    // Argument also names the parameter in the IR, and the name is still there after finishing.
    EXPECT_EQ(f->getArg(0)->getName(), "first");
    EXPECT_EQ(f->getArg(1)->getName(), "second");
    f->eraseFromParent();
  }
}

// The rows combine: finiteMath alone gives 0x06, fpContract 2 alone gives 0x20, and unsafeMath
// with finiteMath gives 0x1f. Unsafe math with contraction is then 0x1f | 0x20 = 0x3f, which
// already contains 0x06. An fpContract of 0 or 1 adds nothing.
TEST_F(Builder, FastMathFlagsFromTheOptions) {
  struct Case {
    bool unsafeMath, finiteMath;
    uint8_t fpContract;
    unsigned flags;
  };
  const Case cases[] = {
      {true, false, 2, 0x3f}, {false, true, 0, 0x06}, {false, false, 0, 0x00},
      {false, false, 1, 0x00}, {false, false, 2, 0x20}, {true, true, 0, 0x1f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    Function *f = m.Declare("__TSL_Flags", {m.F32(), m.Global(m.F32())});
    BuiltinBuildOptions options;
    options.unsafeMath = c.unsafeMath;
    options.finiteMath = c.finiteMath;
    options.fpContract = c.fpContract;
    Instruction *sum = nullptr, *compare = nullptr;
    RunGenerator<PlainGenerator>(
        f,
        [&](PlainGenerator &g) {
          ValueRef x = g.Argument(0, "x");
          ValueRef p = g.Argument(1, "p");
          // x is a function argument, so the sum cannot fold to a constant and the cast to
          // Instruction holds. The comparison uses s for the same reason.
          ValueRef s = x + x;
          sum = cast<Instruction>(s.value);
          compare = cast<Instruction>((x < s).value);
          p[0] = s;
          g.Return();
        },
        &options);
    // Reads all the flag bits as one number, so an extra flag fails the row just as a missing one
    // does. The comparison must carry the same set as the addition.
    EXPECT_EQ(sum->getRawSubclassOptionalData(), c.flags);
    EXPECT_EQ(compare->getRawSubclassOptionalData(), c.flags);
    f->eraseFromParent();
  }
}

TEST_F(Builder, OpenCLWorkItemDeclarations) {
  // The width of size_t in the target module. The work-item functions return that type, while the
  // builder hands out 32-bit ids in both cases.
  for (unsigned bits : {64u, 32u}) {
    SCOPED_TRACE(bits);
    GeneratorModule local(bits);
    Function *f = local.Declare("__TSL_WorkItems", {local.Global(local.I32())});
    Instruction *barrierCall = nullptr;
    Value *id = nullptr;
    ASSERT_TRUE(RunGenerator<OpenCLGenerator>(f, [&](OpenCLGenerator &g) {
      ValueRef out = g.Argument(0, "out");
      ValueRef gid = g.GlobalId(0);
      id = gid.value;
      EXPECT_TRUE(gid.isSigned);
      EXPECT_EQ(gid.GetType(), g.int32Type);
      out[gid] = gid;
      g.Barrier();
      // Taken right after Barrier, while the call is still the last instruction of the block.
      // After Return, back() would be the terminator.
      barrierCall = &g.CurrentBlock()->back();
      g.Return();
    }));
    Module &module = *local.module;
    Type *size = IntegerType::get(local.context, bits);
    // The body asks only for the global id, so finding the other four shows that they are declared
    // whether or not they are used.
    const struct {
      const char *name;
      unsigned params;
    } declared[] = {{"_Z13get_global_idj", 1}, {"_Z15get_global_sizej", 1},
                    {"_Z20get_global_linear_id", 0}, {"_Z12get_group_idj", 1},
                    {"_Z12get_local_idj", 1}};
    for (const auto &d : declared) {
      Function *function = module.getFunction(d.name);
      ASSERT_NE(function, nullptr) << d.name;
      EXPECT_EQ(function->getReturnType(), size) << d.name;
      EXPECT_EQ(function->arg_size(), d.params) << d.name;
      EXPECT_TRUE(function->hasFnAttribute(Attribute::NoUnwind)) << d.name;
    }
    Function *barrier = module.getFunction("_Z7barrierj");
    ASSERT_NE(barrier, nullptr);
    EXPECT_TRUE(barrier->getReturnType()->isVoidTy());
    // Copying a barrier onto separate control paths could make work-items of one group wait at
    // different calls, so the declaration forbids duplication.
    EXPECT_TRUE(barrier->hasFnAttribute(Attribute::NoDuplicate));
    EXPECT_TRUE(barrier->hasFnAttribute(Attribute::NoUnwind));
    // Local and global fence.
    auto *call = cast<CallInst>(barrierCall);
    EXPECT_EQ(call->getCalledFunction(), barrier);
    EXPECT_EQ(cast<ConstantInt>(call->getArgOperand(0))->getZExtValue(), 3u);
    // The id is the call's result truncated to 32 bits (nothing to do at 32).
    if (bits == 64)
      EXPECT_TRUE(isa<TruncInst>(id));
    else
      EXPECT_TRUE(isa<CallInst>(id));
    EXPECT_EQ(VerifyFunction(*f), "");
  }
}

TEST_F(Builder, WorkItemFunctionDeclaredAtAnotherTypeFailsTheBody) {
  // A kernel body may declare "_Z13get_global_idj" itself at a type of its own.
  auto *clashType = FunctionType::get(m.I32(), {m.I32()}, false);
  // Created before the generator runs, so the builder finds the name already taken.
  Function::Create(clashType, GlobalValue::ExternalLinkage, "_Z13get_global_idj", *m.module);
  Function *f = Declare();
  EXPECT_FALSE(RunGenerator<OpenCLGenerator>(f, [](OpenCLGenerator &g) {
    // The clashing function stays null while the others are still set up, so one bad declaration
    // does not disable the rest.
    EXPECT_EQ(g.get_global_id, nullptr);
    EXPECT_NE(g.get_local_id, nullptr);
    ValueRef p = g.Argument(1, "p");
    // The call still yields a value of the usual type, so the body can run to its end. The failure
    // shows only in the result of RunGenerator.
    ValueRef id = g.GlobalId(0);
    EXPECT_EQ(id.GetType(), g.int32Type);
    p[id] = 1.0f;
    g.Return();
  }));
}

// No failing call aborts generation. It returns an undefined value in place of the result, the
// body goes on, and RunGenerator reports false at the end, so callers have to look at that result
// before they use the function.
TEST_F(Builder, CallsThatCannotBeMadeFailTheBody) {
  // "max" at float already declared with a double result.
  auto *clashType = FunctionType::get(Type::getDoubleTy(m.context), {m.F32(), m.F32()}, false);
  // Takes the mangled name that CallBuiltin forms for max on two floats, but with a double result
  // where the first case asks for float.
  Function::Create(clashType, GlobalValue::ExternalLinkage, "_Z3maxff", *m.module);
  Function *twoArgs = m.Declare("_Z3twoii", {m.I32(), m.I32()});

  const struct {
    const char *name;
    // A std::function, since a case that captures twoArgs cannot be held in a plain function
    // pointer.
    std::function<ValueRef(PlainGenerator &, ValueRef)> call;
  } cases[] = {
      {"clashing builtin", [](PlainGenerator &g, ValueRef x) {
         return g.CallBuiltin("max", {x, x}, x.GetType());
       }},
      {"constant operand has no type to mangle", [](PlainGenerator &g, ValueRef x) {
         return g.CallBuiltin("min", {x, 1.0f}, x.GetType());
       }},
      {"too few operands", [&](PlainGenerator &g, ValueRef) { return g.Call(twoArgs, {1}); }},
      {"no callee", [](PlainGenerator &g, ValueRef) { return g.Call(nullptr, {}); }},
      {"cast no instruction can make", [&](PlainGenerator &g, ValueRef x) {
         // A float cannot be turned into a pointer by one LLVM cast instruction.
         return CastTo(x, PointerType::get(Type::getInt64Ty(g.Context()), 0));
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Function *f = m.Declare("__TSL_Calls", {m.F32(), m.Global(m.F32())});
    EXPECT_FALSE(RunGenerator<PlainGenerator>(f, [&](PlainGenerator &g) {
      ValueRef x = g.Argument(0, "x");
      ValueRef result = c.call(g, x);
      EXPECT_TRUE(isa<UndefValue>(result.value));
      g.Return();
    }));
    f->eraseFromParent();
  }
}

TEST_F(Builder, CallBuiltinManglesTheOperands) {
  // The name makes u unsigned and x a float, which decides the suffixes jj and ff expected below.
  Function *f = m.Declare("_Z4testjf", {m.I32(), m.F32()});
  ASSERT_TRUE(RunGenerator<PlainGenerator>(f, [](PlainGenerator &g) {
    ValueRef u = g.Argument(0, "u");
    ValueRef x = g.Argument(1, "x");
    ValueRef m1 = g.CallBuiltin("max", {u, u}, u.GetType());
    ValueRef m2 = g.CallBuiltin("max", {x, x}, x.GetType());
    ValueRef m3 = g.CallBuiltin("max", {x, x}, x.GetType()); // found, not redeclared
    EXPECT_EQ(cast<CallInst>(m1.value)->getCalledFunction()->getName(), "_Z3maxjj");
    EXPECT_EQ(cast<CallInst>(m2.value)->getCalledFunction()->getName(), "_Z3maxff");
    EXPECT_EQ(cast<CallInst>(m3.value)->getCalledFunction(),
              cast<CallInst>(m2.value)->getCalledFunction());
    // The result type is passed as an LLVM type, which has no sign, so the result counts as signed
    // even though both operands are unsigned.
    EXPECT_TRUE(m1.isSigned);
    // Call converts each operand to its parameter: 2 at float reads its bits.
    ValueRef m4 = g.Call(cast<CallInst>(m2.value)->getCalledFunction(), {x, 2});
    // The integer 2 becomes the float whose bits are 2, which is 2^-148 and not 2.0f. A caller who
    // wants the number has to pass a float constant.
    auto *two = cast<ConstantFP>(cast<CallInst>(m4.value)->getArgOperand(1));
    EXPECT_EQ(two->getValueAPF().bitcastToAPInt().getZExtValue(), 2u);
    g.Return();
  }));
  EXPECT_EQ(VerifyFunction(*f), "");
}

TEST_F(Builder, IntrinsicsAndPrintf) {
  Function *f = m.Declare("__TSL_Print", {m.F32(), m.I32()});
  ASSERT_TRUE(RunGenerator<PlainGenerator>(f, [](PlainGenerator &g) {
    ValueRef x = g.Argument(0, "x");
    ValueRef i = g.Argument(1, "i");
    // Only the intrinsic and its operands are given. The overload, f32 here, follows from the type
    // of x.
    ValueRef a = g.CallIntrinsic(Intrinsic::fabs, {x});
    ValueRef b = g.CallIntrinsic(Intrinsic::fma, {x, a, x});
    EXPECT_EQ(cast<CallInst>(a.value)->getCalledFunction()->getName(), "llvm.fabs.f32");
    EXPECT_EQ(cast<CallInst>(b.value)->getCalledFunction()->getName(), "llvm.fma.f32");
    ValueRef p = g.Printf("%f %d\n", {b, i});
    auto *call = cast<CallInst>(p.value);
    EXPECT_EQ(call->getCalledFunction()->getName(), "_Z6printfPU10CLconstantcz");
    EXPECT_TRUE(call->getCalledFunction()->isVarArg());
    // The format string is itself an operand, so two values make three arguments.
    EXPECT_EQ(call->arg_size(), 3u);
    g.Return();
  }));
  EXPECT_EQ(VerifyFunction(*f), "");
  GlobalVariable *text = nullptr;
  for (GlobalVariable &global : m.module->globals())
    text = &global;
  ASSERT_NE(text, nullptr);
  // The format text has to live in the constant address space, since the printf declared above
  // takes a pointer to constant there.
  EXPECT_EQ(text->getAddressSpace(), 2u);
  EXPECT_TRUE(text->isConstant());
  EXPECT_TRUE(text->hasPrivateLinkage());
  // The text has 6 characters and the closing zero makes 7 bytes. The length is written out
  // because a StringRef made from the literal alone would stop at the first zero and leave the
  // terminator unchecked.
  EXPECT_EQ(cast<ConstantDataArray>(text->getInitializer())->getAsString(), StringRef("%f %d\n\0", 7));
}

// A generator whose member variable outlives Generate: its lifetime ends in
// front of the return that ends the last block.
class MemberVariableGenerator : public BuiltinBuilder {
public:
  // The base class is constructed before the members, so context is already set when it is used to
  // form the type of kept.
  explicit MemberVariableGenerator(const BuiltinBuildOptions &options)
      : BuiltinBuilder(options), kept(this, "kept", Type::getInt32PtrTy(*context, 1), true) {}
  void Generate() override {
    ValueRef a = Argument(0, "a");
    // The argument is a global int pointer, which is why the variable was given that pointer type
    // in address space 1.
    kept = a;
    Return();
  }
  // As a member it is still alive when Generate returns, unlike a variable local to the body, so
  // its end cannot be emitted at the point where the body stops.
  Variable kept;
};

TEST_F(Builder, MemberVariablesEndBeforeTheLastReturn) {
  Function *f = m.Declare("__TSL_Member", {m.Global(m.I32())});
  {
    // The inner scope destroys the generator, and its member with it, before the function is
    // examined.
    BuiltinBuildOptions options;
    options.function = f;
    MemberVariableGenerator generator(options);
    generator.Generate();
    // Finish has to follow Generate, since it works on the body that Generate has written.
    generator.Finish();
  }
  BasicBlock &last = f->back();
  // With a lone terminator getPrevNode would return null, which dyn_cast does not accept, so the
  // test stops here in that case.
  ASSERT_GE(last.size(), 2u);
  auto *end = dyn_cast<IntrinsicInst>(last.getTerminator()->getPrevNode());
  ASSERT_NE(end, nullptr);
  // Nothing may follow the terminator of a block, so the end of the lifetime has to be placed in
  // front of the return that the body has already emitted.
  EXPECT_EQ(end->getIntrinsicID(), Intrinsic::lifetime_end);
  EXPECT_EQ(VerifyFunction(*f), "");
}

} // namespace
