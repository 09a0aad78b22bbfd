// Kernel modules as the device compiler receives them: identifiers, triple and
// data layout, the kernel function and its parameters, the "opencl.kernels"
// tuple, the builtin declarations, dropped parameters and the bitcode bytes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>

#include "codegen/KernelBuilder.h"
#include "codegen_nodes.h"
#include "verify_module.h"

using namespace llvm;

namespace {

// Falls back to a marker string, not a failure, so a null or non-string operand shows up as
// readable text in the caller's EXPECT_EQ.
std::string Text(const Metadata *md) {
  auto *s = dyn_cast_or_null<MDString>(md);
  return s ? s->getString().str() : "<not a string>";
}

// Null or non-constant metadata gives all ones, which matches no value the tests expect. A
// constant that is not an integer is a caller error, because the inner cast asserts.
uint64_t Int(const Metadata *md) {
  auto *c = dyn_cast_or_null<ConstantAsMetadata>(md);
  return c ? cast<ConstantInt>(c->getValue())->getZExtValue() : ~0ull;
}

/// The strings of one kernel_arg_* list after its name.
std::vector<std::string> Strings(const MDNode *list) {
  std::vector<std::string> out;
  // Operand 0 holds the list's name, so the entries start at 1. A list for three parameters has
  // four operands and yields three strings.
  for (unsigned i = 1; i < list->getNumOperands(); ++i)
    out.push_back(Text(list->getOperand(i)));
  return out;
}

/// The single "opencl.kernels" tuple of a module.
const MDNode *KernelTuple(const Module &module) {
  // A missing tuple and a count other than one both give nullptr, so callers assert on the result
  // before they read operands.
  const NamedMDNode *kernels = module.getNamedMetadata("opencl.kernels");
  if (!kernels || kernels->getNumOperands() != 1)
    return nullptr;
  return kernels->getOperand(0);
}

/// One exported argument of a builder, as ExportArguments lists it.
struct ExportedArgument {
  const UopNode *node;
  bool used;
  uint64_t offset;
  // Lets EXPECT_EQ compare whole argument lists. Nodes are compared by address, so two inputs of
  // the same type and shape still count as different arguments.
  bool operator==(const ExportedArgument &o) const {
    return node == o.node && used == o.used && offset == o.offset;
  }
};
using Arguments = std::vector<ExportedArgument>;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExportedArgument. Without it a mismatch would print as raw bytes.
void PrintTo(const ExportedArgument &a, std::ostream *os) {
  *os << "{" << static_cast<const void *>(a.node) << (a.used ? " used" : " unread") << " at "
      << a.offset << "}";
}

/// The builder's arguments in parameter order, the output last.
Arguments Exported(const KernelBuilder &kb) {
  UopNode **nodes = nullptr;
  bool *used = nullptr;
  uint64_t *offsets = nullptr;
  uint32_t count = 0;
  Arguments arguments;
  // ExportArguments fills three parallel arrays of count entries, which this function then owns.
  // ADD_FAILURE is used because the ASSERT macros need a function returning void; the caller goes
  // on with an empty list.
  if (!kb.ExportArguments(&nodes, &used, &offsets, &count)) {
    ADD_FAILURE() << "ExportArguments ran out of memory";
    return arguments;
  }
  for (uint32_t i = 0; i < count; ++i)
    arguments.push_back({nodes[i], used[i], offsets[i]});
  // The node array is released with free and the other two with delete[], so these calls are not
  // interchangeable.
  std::free(nodes);
  delete[] used;
  delete[] offsets;
  return arguments;
}

TEST(KernelModules, FusedKernelShape) {
  NodeFactory f;
  UopNode *x = f.Input(DT_F32, {1000});
  UopNode *y = f.Input(DT_F32, {1000});
  UopNode *sum = f.Binary(0, x, y);
  UopNode *tanhNode = NodeFactory::Root(f.Unary(3, sum));

  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(tanhNode, nullptr, 0), 0);
  ASSERT_EQ(kb.kernelCount, 1u);
  Module &m = *kb.modules[0];
  EXPECT_EQ(Verify(m), "");
  EXPECT_EQ(m.getModuleIdentifier(), "  main");
  EXPECT_EQ(m.getTargetTriple(), "vbk64");
  EXPECT_EQ(m.getDataLayoutStr(),
            "e-p:64:64:64-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-f16:16:16-f32:32:"
            "32-f64:64:64-n8:16:32:64");

  Function *kernel = kb.functions[0];
  // The kernel is named by a single space. The name changes only when parameters are dropped, as
  // UnreadParametersAreDropped shows.
  EXPECT_EQ(kernel->getName(), " ");
  EXPECT_EQ(kernel->getCallingConv(), CallingConv::C);
  EXPECT_EQ(kernel->getLinkage(), GlobalValue::ExternalLinkage);
  EXPECT_TRUE(kernel->getReturnType()->isVoidTy());
  ASSERT_EQ(kernel->arg_size(), 3u);
  for (Argument &arg : kernel->args()) {
    auto *type = cast<PointerType>(arg.getType());
    EXPECT_EQ(type->getAddressSpace(), 1u);
    // Reading the element type works only with typed pointers; on an opaque pointer this call
    // asserts.
    EXPECT_TRUE(type->getNonOpaquePointerElementType()->isFloatTy());
  }
  EXPECT_EQ(kernel->getEntryBlock().getName(), "KERNEL_ENTRY");

  // The root is the last parameter; arguments in post-order of first visit.
  EXPECT_EQ(Exported(kb), (Arguments{{x, true, 0}, {y, true, 0}, {tanhNode, true, 0}}));

  // The inputs are not listed as fused nodes, and an operand comes before the node that uses it:
  // first the sum, then the tanh.
  ASSERT_EQ(kb.fusedNodes.size(), 2u);
  EXPECT_EQ(kb.fusedNodes[0], sum);
  EXPECT_EQ(kb.fusedNodes[1], tanhNode);
  // The global size is the element count itself, not rounded up to whole work-groups: 1000 is 31
  // groups of 32 with 8 items left over.
  const uint64_t global[3] = {1000, 1, 1}, local[3] = {32, 1, 1};
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(kb.globalSize[0][d], global[d]);
    EXPECT_EQ(kb.localSize[0][d], local[d]);
  }

  const MDNode *tuple = KernelTuple(m);
  ASSERT_NE(tuple, nullptr);
  // Nine operands: the function, six kernel_arg_* lists at 1 to 6, and the two work-size lists at
  // 7 and 8.
  ASSERT_EQ(tuple->getNumOperands(), 9u);
  auto *fn = dyn_cast<ValueAsMetadata>(tuple->getOperand(0).get());
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->getValue(), kernel);
  const char *names[] = {"kernel_arg_addr_space", "kernel_arg_access_qual", "kernel_arg_type",
                         "kernel_arg_base_type", "kernel_arg_type_qual", "kernel_arg_name"};
  for (int i = 0; i < 6; ++i) {
    auto *list = cast<MDNode>(tuple->getOperand(1 + i));
    EXPECT_EQ(Text(list->getOperand(0)), names[i]);
    // One name plus one entry for each of the three parameters.
    EXPECT_EQ(list->getNumOperands(), 4u) << names[i];
  }
  auto *addr = cast<MDNode>(tuple->getOperand(1));
  for (unsigned i = 1; i < 4; ++i)
    EXPECT_EQ(Int(addr->getOperand(i)), 1u);
  using Texts = std::vector<std::string>;
  EXPECT_EQ(Strings(cast<MDNode>(tuple->getOperand(2))), Texts(3, "none"));
  EXPECT_EQ(Strings(cast<MDNode>(tuple->getOperand(3))), Texts(3, "float*"));
  EXPECT_EQ(Strings(cast<MDNode>(tuple->getOperand(4))), Texts(3, "float*"));
  EXPECT_EQ(Strings(cast<MDNode>(tuple->getOperand(5))), Texts(3, "const"));
  EXPECT_EQ(Strings(cast<MDNode>(tuple->getOperand(6))), (Texts{"arg0", "arg1", "arg2"}));
  // k = 0 reads operand 7, the local size, and k = 1 reads operand 8, the global size. Each list
  // is its name followed by three extents.
  for (int k = 0; k < 2; ++k) {
    auto *dims = cast<MDNode>(tuple->getOperand(7 + k));
    ASSERT_EQ(dims->getNumOperands(), 4u);
    EXPECT_EQ(Text(dims->getOperand(0)), k ? "reqd_global_work_group_size" : "reqd_work_group_size");
    for (int d = 0; d < 3; ++d)
      EXPECT_EQ(Int(dims->getOperand(1 + d)), (k ? global : local)[d]);
  }
  const NamedMDNode *version = m.getNamedMetadata("opencl.ocl.version");
  ASSERT_NE(version, nullptr);
  ASSERT_EQ(version->getNumOperands(), 1u);
  ASSERT_EQ(version->getOperand(0)->getNumOperands(), 1u);
  EXPECT_EQ(Text(version->getOperand(0)->getOperand(0)), "2.0");

  // Declarations: the linear id with no parameters, tanh under its
  // mangled name; nothing else.
  std::vector<std::string> declared;
  // Names are collected in the module's function order, so the comparison below pins the order of
  // the declarations as well as their set.
  for (Function &fn : m)
    if (fn.isDeclaration())
      declared.push_back(fn.getName().str());
  EXPECT_EQ(declared, (std::vector<std::string>{"_Z20get_global_linear_id", "_Z4tanhf"}));
  Function *linear = m.getFunction("_Z20get_global_linear_id");
  EXPECT_EQ(linear->arg_size(), 0u);
  EXPECT_TRUE(linear->getReturnType()->isIntegerTy(32));
  Function *tanhf = m.getFunction("_Z4tanhf");
  EXPECT_EQ(tanhf->arg_size(), 1u);
  EXPECT_TRUE(tanhf->getReturnType()->isFloatTy());
  EXPECT_TRUE(tanhf->hasFnAttribute(Attribute::NoUnwind));
}

// Builds the same small kernel at both address widths. The tails start at "-n" so that they tell
// the layouts apart: a layout ending in "-n8:16:32:64" does not end in "-n8:16:32".
TEST(KernelModules, AddressBitsChooseTripleLayoutAndIndexWidth) {
  struct Case {
    uint32_t bits;
    const char *triple;
    const char *tail;
  } cases[] = {{32, "vbk", "-n8:16:32"}, {64, "vbk64", "-n8:16:32:64"}};
  for (const Case &c : cases) {
    NodeFactory f;
    UopNode *root = NodeFactory::Root(f.Unary(5, f.Input(DT_F32, {64})));
    KernelBuilder kb;
    // Set before SetupModules, which creates the module whose triple, layout and index type depend
    // on it.
    kb.addressBits = c.bits;
    ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
    Module &m = *kb.modules[0];
    EXPECT_EQ(m.getTargetTriple(), c.triple);
    EXPECT_TRUE(StringRef(m.getDataLayoutStr()).endswith(c.tail)) << m.getDataLayoutStr();
    EXPECT_TRUE(StringRef(m.getDataLayoutStr()).startswith(c.bits == 32 ? "e-p:32:32:32" : "e-p:64:64:64"));
    EXPECT_EQ(kb.indexType->getBitWidth(), c.bits);
    EXPECT_EQ(Verify(m), "");
  }
}

TEST(KernelModules, OutputOffsetAdvancesTheStore) {
  NodeFactory f;
  UopNode *root = NodeFactory::Root(f.Unary(5, f.Input(DT_F32, {16})));
  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(root, nullptr, 24), 0);
  // The store goes through a pointer 24 elements past the output parameter.
  bool found = false;
  // With one input, parameter 0 is that input and parameter 1 the output. Operand 1 of the
  // instruction is its first index, which must be the constant 24 in 64 bits, the default index
  // width. Results are or-ed together because other address computations may start from the same
  // parameter.
  for (Instruction &inst : instructions(kb.functions[0])) {
    auto *gep = dyn_cast<GetElementPtrInst>(&inst);
    if (gep && gep->getPointerOperand() == kb.functions[0]->getArg(1))
      if (auto *c = dyn_cast<ConstantInt>(gep->getOperand(1)))
        found |= c->getZExtValue() == 24 && c->getType()->isIntegerTy(64);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(Verify(*kb.modules[0]), "");
}

TEST(KernelModules, UnreadParametersAreDropped) {
  // relu(join(a', b')) with both parts materialised: the kernel reads the join
  // from its own output buffer (the parts write there), so a' and b' are
  // listed but no parameter of the built kernel.
  NodeFactory f;
  UopNode *a = f.Unary(5, f.Input(DT_F32, {4}));
  UopNode *b = f.Unary(5, f.Input(DT_F32, {6}));
  a->materialized = b->materialized = true;
  UopNode *join = f.Join(a, b, /*partsInPlace=*/true);
  UopNode *root = NodeFactory::Root(f.Unary(4, join));

  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
  Module &m = *kb.modules[0];
  EXPECT_EQ(Verify(m), "");
  // Dropping parameters changes the function's signature, so the kernel lives on under another
  // name, and the one named by a space must be gone from the module.
  EXPECT_EQ(m.getFunction(" "), nullptr);
  Function *kernel = m.getFunction("opt_kernel");
  ASSERT_NE(kernel, nullptr);
  // The builder's own pointer has to follow the replacement, or later users would hold a function
  // that is no longer in the module.
  EXPECT_EQ(kb.functions[0], kernel);
  EXPECT_EQ(kernel->arg_size(), 1u);
  EXPECT_FALSE(join->params.join.joinNeedsKernel);
  ASSERT_NE(join->params.join.parts, nullptr);
  ASSERT_EQ(join->params.join.parts->size(), 2u);
  EXPECT_EQ((*join->params.join.parts)[1].part, b);
  // The range is inclusive at both ends: b has 6 elements after the 4 of a, so it covers 4 to 4 +
  // 6 - 1 = 9.
  EXPECT_EQ((*join->params.join.parts)[1].first, 4u);
  EXPECT_EQ((*join->params.join.parts)[1].last, 9u);

  // Neither part is read (the join comes back from the output buffer); b writes
  // its result at element 4 of the join.
  EXPECT_EQ(Exported(kb), (Arguments{{a, false, 0}, {b, false, 4}, {root, true, 0}}));

  const MDNode *tuple = KernelTuple(m);
  ASSERT_NE(tuple, nullptr);
  // The metadata must name the replacement function too, with its lists cut down to the name and
  // one entry.
  EXPECT_EQ(cast<ValueAsMetadata>(tuple->getOperand(0).get())->getValue(), kernel);
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(cast<MDNode>(tuple->getOperand(i))->getNumOperands(), 2u);
  // Names are numbered afresh after the drop: the surviving output was the third parameter and is
  // now "arg0", not "arg2".
  EXPECT_EQ(Strings(cast<MDNode>(tuple->getOperand(6))), std::vector<std::string>{"arg0"});
}

TEST(KernelModules, TypeNamesOfParameters) {
  LLVMContext context;
  // The pointer mode has to be chosen before the context creates its first pointer type. The type
  // names below are derived from the pointee, which an opaque pointer does not carry.
  context.setOpaquePointers(false);
  struct Case {
    int32_t type;
    const char *name;
  } cases[] = {{DT_I8, "char*"},  {DT_U8, "char*"},   {DT_I16, "short*"},       {DT_U16, "short*"},
               {DT_I32, "int*"},  {DT_U32, "int*"},   {DT_F16, "float*"},       {DT_F32, "float*"},
               {DT_CMPLX_F16, "float2*"}, {DT_CMPLX_F32, "float2*"}};
  for (const Case &c : cases) {
    Type *element = LlvmTypeForDataType(context, c.type);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(KernelArgTypeName(PointerType::get(element, 1)), c.name) << c.type;
  }
  // A type number with no LLVM counterpart gives nullptr, so callers must check before building a
  // pointer from it.
  EXPECT_EQ(LlvmTypeForDataType(context, 10), nullptr);
  EXPECT_EQ(KernelArgTypeName(PointerType::get(Type::getInt64Ty(context), 1)), "long*");
}

TEST(KernelModules, BitcodeReadsBackAsTheSameModule) {
  NodeFactory f;
  UopNode *root = NodeFactory::Root(f.Binary(2, f.Input(DT_F32, {100}), f.Input(DT_F32, {100})));
  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
  kb.modules[0]->setModuleIdentifier("0 Main");
  uint8_t *bytes = nullptr;
  size_t size = 0;
  ASSERT_EQ(WriteModuleBitcode(kb, 0, &bytes, &size), CL_SUCCESS);
  // Stops the test before the byte checks below could read past a buffer that is too short.
  ASSERT_GT(size, 4u);
  EXPECT_EQ(bytes[0], 'B'); // raw bitcode, no wrapper header
  EXPECT_EQ(bytes[1], 'C');

  // A separate context shares no types with the builder's, so the module is rebuilt from the bytes
  // alone. It needs typed pointers as well, to match what was written.
  LLVMContext context;
  context.setOpaquePointers(false);
  // The buffer refers to bytes without copying them, so they must outlive the parse. The final
  // false says that no terminating zero follows the data.
  auto buffer = MemoryBuffer::getMemBuffer(StringRef(reinterpret_cast<char *>(bytes), size), "",
                                           false);
  Expected<std::unique_ptr<Module>> read = parseBitcodeFile(buffer->getMemBufferRef(), context);
  ASSERT_TRUE(bool(read));
  Module &m = **read;
  EXPECT_EQ(m.getTargetTriple(), "vbk64");
  ASSERT_NE(m.getFunction(" "), nullptr);
  EXPECT_NE(m.getNamedMetadata("opencl.kernels"), nullptr);
  EXPECT_EQ(Verify(m), "");
  // parseBitcodeFile reads the whole module eagerly, and the bytes are not needed after that. The
  // caller owns them and releases them with free.
  std::free(bytes);

  // bytes still holds the freed address here, so the null check after this call shows that a
  // failing call clears the output pointer.
  EXPECT_EQ(WriteModuleBitcode(kb, 1, &bytes, &size), CL_INVALID_VALUE); // no second kernel
  EXPECT_EQ(bytes, nullptr);
}

TEST(KernelModules, ModuleThatFailsVerificationIsNeverWritten) {
  NodeFactory f;
  UopNode *root = NodeFactory::Root(f.Unary(10, f.Input(DT_F32, {64})));
  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
  // The module is broken after setup because the builder's own result verifies.
  StoreThroughMistypedPointer(*kb.functions[0]);
  // Makes sure the damage took effect; otherwise the refusal below would prove nothing.
  ASSERT_NE(Verify(*kb.modules[0]), "");
  uint8_t *bytes = nullptr;
  // Starts at a nonzero value so that the later check for 0 shows the failing call reset it.
  size_t size = 7;
  std::string reason;
  EXPECT_EQ(WriteModuleBitcode(kb, 0, &bytes, &size, &reason), KERNEL_STATUS_UNSUPPORTED);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(size, 0u);
  // The reason handed back is the verifier's own text, and verifying again must give the same
  // text.
  EXPECT_EQ(reason, Verify(*kb.modules[0]));
}

TEST(KernelModules, DeadInstructionSweep) {
  LLVMContext context;
  context.setOpaquePointers(false);
  Module m("m", context);
  Type *i32 = Type::getInt32Ty(context);
  Function *fn = Function::Create(FunctionType::get(i32, {i32}, false),
                                  GlobalValue::ExternalLinkage, "f", &m);
  BasicBlock *entry = BasicBlock::Create(context, "entry", fn);
  BasicBlock *loop = BasicBlock::Create(context, "loop", fn);
  BasicBlock *exit = BasicBlock::Create(context, "exit", fn);
  IRBuilder<> b(entry);
  Value *x = fn->getArg(0);
  // Read by dead2 in this block and by phi in the next, so it can go only after both of them. A
  // single forward pass that tests for uses would leave it behind.
  Value *dead1 = b.CreateMul(x, b.getInt32(3), "dead1");
  b.CreateAdd(dead1, x, "dead2"); // a dead chain
  Value *live = b.CreateAdd(x, b.getInt32(1), "live");
  b.CreateBr(loop);
  b.SetInsertPoint(loop);
  PHINode *phi = b.CreatePHI(i32, 1, "phi"); // dead, and the only reader of dead1
  phi->addIncoming(dead1, entry);
  b.CreateBr(exit);
  b.SetInsertPoint(exit);
  b.CreateRet(live);

  EraseDeadInstructions(fn);
  std::vector<std::string> left;
  // The branches and the return have no names and are skipped; they must survive anyway, or the
  // module would not verify.
  for (Instruction &inst : instructions(fn))
    if (inst.hasName())
      left.push_back(inst.getName().str());
  EXPECT_EQ(left, std::vector<std::string>{"live"});
  EXPECT_EQ(Verify(m), "");
}

TEST(KernelModules, GlobalsAreSharedByName) {
  LLVMContext context;
  context.setOpaquePointers(false);
  Module m("m", context);
  Type *table = ArrayType::get(Type::getFloatTy(context), 4);
  GlobalVariable *constant =
      GetOrCreateGlobal(&m, "twiddles", table, 2, ConstantAggregateZero::get(table));
  EXPECT_TRUE(constant->isConstant());
  EXPECT_EQ(constant->getAddressSpace(), 2u);
  EXPECT_EQ(constant->getLinkage(), GlobalValue::LinkOnceAnyLinkage);
  // The second request passes no initializer and must return the first global, not create another
  // or replace its contents.
  EXPECT_EQ(GetOrCreateGlobal(&m, "twiddles", table, 2, nullptr), constant);
  GlobalVariable *local = GetOrCreateGlobal(&m, "tile", table, 3, UndefValue::get(table));
  // Address space 2 gave a constant global, while address space 3 must stay writable, so it gets
  // an undefined initializer.
  EXPECT_FALSE(local->isConstant());
  EXPECT_EQ(local->getAddressSpace(), 3u);
}

} // namespace
