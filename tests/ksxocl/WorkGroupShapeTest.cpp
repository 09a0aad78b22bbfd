// Which kernels the device compiler front judges able to tell their work-group shape:
// those keep the caller's work-group size, all others may run in larger groups.
#include "DeviceLibraryBitcode.h"
#include "PackageModule.h"
#include "spir/ModuleRewrite.h"

#include <llvm/IR/InlineAsm.h>

#include <gtest/gtest.h>

#include <functional>

using namespace ksxocl_test;
using namespace ksxocl::spir;

namespace {

// Each body ends by storing its global id at its index of parameter 0 (an int buffer).
struct ShapeCase {
  const char *what;
  bool observes;
  std::function<void(PackageModule &)> body;
  // One entry per kernel parameter, and the number of entries sets the number of parameters. 1 is
  // global memory and 3 is local memory.
  std::vector<unsigned> addressSpaces = {1};
};

void callBuiltin(PackageModule &m, const char *name, llvm::Type *result,
                 std::vector<llvm::Type *> params, std::vector<llvm::Value *> args) {
  m.builder().CreateCall(m.builtin(name, result, params), args);
}

// A query at pointer width with one dimension parameter, its result kept in memory.
std::function<void(PackageModule &)> query(const char *name) {
  // The returned function keeps only the pointer, so name must outlive it; the string literals in
  // the table do.
  return [name](PackageModule &m) {
    llvm::Value *value = m.builder().CreateTrunc(m.workItem(name, 0), m.i32());
    m.builder().CreateStore(value, m.param(0));
  };
}

// A query without parameters, its int result kept in memory.
std::function<void(PackageModule &)> plainQuery(const char *name) {
  return [name](PackageModule &m) {
    llvm::Value *value = m.builder().CreateCall(m.builtin(name, m.i32(), {}));
    m.builder().CreateStore(value, m.param(0));
  };
}

// A kernel wrongly marked false could run in larger groups and notice, while one wrongly marked
// true merely keeps the caller's size. So what cannot be resolved, such as an unknown query, an
// indirect call or inline assembly, is expected to be true.
const ShapeCase kCases[] = {
    {"global id only", false, [](PackageModule &) {}},
    {"global queries", false,
     [](PackageModule &m) {
       auto &b = m.builder();
       // Every result is added to the stored sum, so none of the calls is dead code. None of these
       // values depends on how the items are split into groups.
       llvm::Value *sum = b.CreateCall(m.builtin("_Z20get_global_linear_id", m.i64(), {}));
       for (const char *name : {"_Z15get_global_sizej", "_Z17get_global_offsetj",
                                "_Z13get_global_idj"})
         sum = b.CreateAdd(sum, m.workItem(name, 1));
       sum = b.CreateAdd(sum, b.CreateZExt(b.CreateCall(m.builtin("_Z12get_work_dimv",
                                                                  m.i32(), {})),
                                           m.i64()));
       b.CreateStore(b.CreateTrunc(sum, m.i32()), m.param(0));
     }},
    {"maths builtins", false,
     [](PackageModule &m) {
       auto &b = m.builder();
       llvm::Value *x = b.CreateSIToFP(m.globalId32(0), b.getFloatTy());
       // Each call feeds the next and the last result is stored, so both calls stay live; an
       // ordinary call must not count as observing groups.
       x = b.CreateCall(m.builtin("_Z4fabsf", b.getFloatTy(), {b.getFloatTy()}), {x});
       x = b.CreateCall(m.builtin("_Z3expf", b.getFloatTy(), {b.getFloatTy()}), {x});
       b.CreateStore(b.CreateFPToSI(x, m.i32()), m.param(0));
     }},
    {"barrier", true,
     [](PackageModule &m) { callBuiltin(m, "_Z7barrierj", m.builder().getVoidTy(), {m.i32()},
                                        {m.builder().getInt32(1)}); }},
    {"work_group_barrier", true,
     [](PackageModule &m) {
       callBuiltin(m, "_Z18work_group_barrierj", m.builder().getVoidTy(), {m.i32()},
                   {m.builder().getInt32(2)});
     }},
    {"memory fence", true,
     [](PackageModule &m) { callBuiltin(m, "_Z9mem_fencej", m.builder().getVoidTy(),
                                        {m.i32()}, {m.builder().getInt32(2)}); }},
    {"local array", true,
     [](PackageModule &m) {
       // The array is written once and never read, with no barrier or group query, so its mere use
       // has to mark the kernel.
       llvm::GlobalVariable *tile = m.localArray("tile", m.i32(), 64);
       auto &b = m.builder();
       b.CreateStore(m.globalId32(0),
                     b.CreateConstInBoundsGEP2_32(tile->getValueType(), tile, 0, 3));
     }},
    {"local pointer parameter", true,
     [](PackageModule &m) { m.builder().CreateStore(m.globalId32(0), m.param(1)); },
     {1, 3}},
    {"get_local_id", true, query("_Z12get_local_idj")},
    {"get_local_size", true, query("_Z14get_local_sizej")},
    {"get_group_id", true, query("_Z12get_group_idj")},
    {"get_num_groups", true, query("_Z14get_num_groupsj")},
    {"get_enqueued_local_size", true, query("_Z23get_enqueued_local_sizej")},
    {"get_local_linear_id", true, plainQuery("_Z19get_local_linear_idv")},
    {"get_sub_group_id", true, plainQuery("_Z16get_sub_group_idv")},
    {"a work-item query of no known meaning", true, query("_Z17get_shape_of_thingj")},
    {"work_group_reduce_add", true,
     [](PackageModule &m) {
       // The sum depends on which items share a group: ids 0 to 3 give 6 in one group of four but
       // 1 and 5 in groups of two.
       llvm::Value *sum = m.builder().CreateCall(
           m.builtin("_Z21work_group_reduce_addi", m.i32(), {m.i32()}), {m.globalId32(0)});
       m.builder().CreateStore(sum, m.param(0));
     }},
    {"sub_group_broadcast", true,
     [](PackageModule &m) {
       llvm::Value *value = m.builder().CreateCall(
           m.builtin("_Z19sub_group_broadcastij", m.i32(), {m.i32(), m.i32()}),
           {m.globalId32(0), m.builder().getInt32(0)});
       m.builder().CreateStore(value, m.param(0));
     }},
    {"wait_group_events", true,
     [](PackageModule &m) {
       auto *events = llvm::PointerType::get(m.builder().getInt8PtrTy(), 0);
       // With no events and a null list there is nothing to wait for; the call alone must mark the
       // kernel.
       callBuiltin(m, "_Z17wait_group_eventsiP9ocl_event", m.builder().getVoidTy(),
                   {m.i32(), events},
                   {m.builder().getInt32(0), llvm::ConstantPointerNull::get(events)});
     }},
    {"group query in a called function", true,
     [](PackageModule &m) {
       auto *type = llvm::FunctionType::get(m.i64(), {}, false);
       auto *helper = llvm::Function::Create(type, llvm::GlobalValue::InternalLinkage,
                                             "helper", m.module());
       // A builder of its own leaves the kernel's insertion point where it is. The kernel's own
       // body holds no group query, so it is found only by looking into the helper.
       llvm::IRBuilder<> inner(llvm::BasicBlock::Create(m.context(), "entry", helper));
       inner.CreateRet(inner.CreateCall(m.builtin("_Z12get_group_idj", m.i64(), {m.i32()}),
                                        {inner.getInt32(0)}));
       m.builder().CreateStore(m.builder().CreateTrunc(m.builder().CreateCall(helper), m.i32()),
                               m.param(0));
     }},
    {"call through a pointer", true,
     [](PackageModule &m) {
       auto &b = m.builder();
       auto *type = llvm::FunctionType::get(b.getVoidTy(), {}, false);
       // The target address is read from the buffer, so nothing at compile time can name the
       // function called. The module is rewritten but not run here, so the address needs no
       // meaning.
       llvm::Value *address = b.CreateZExt(b.CreateLoad(m.i32(), m.param(0)), m.i64());
       b.CreateCall(type, b.CreateIntToPtr(address, llvm::PointerType::get(type, 0)));
     }},
    {"inline assembly", true,
     [](PackageModule &m) {
       auto *type = llvm::FunctionType::get(m.builder().getVoidTy(), {}, false);
       // The text is empty, but the last argument declares side effects, which keeps the call from
       // being dropped as dead.
       m.builder().CreateCall(type, llvm::InlineAsm::get(type, "", "", true));
     }},
};

TEST(WorkGroupShapeTest, KernelsThatCanTellTheirGroupsAreMarked) {
  for (const ShapeCase &c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<llvm::Type *(*)(llvm::LLVMContext &)> params(c.addressSpaces.size(), intType);
    PackageModule m("k", params, 64, c.addressSpaces);
    c.body(m);
    // Comes after the body, so that all kernels share one ending, and before finish, which turns
    // the module into bytes.
    m.storeGlobalIdAtItsIndex();
    std::vector<unsigned char> bytes = m.finish(false);
    RewrittenModule rewritten = rewritePackageModule(
        bytes.data(), bytes.size(), {ksxocl_device_library64, ksxocl_device_library64_size},
        {ksxocl_device_library32, ksxocl_device_library32_size});
    // This check and the next stop the whole test, since kernels[0] needs a kernel to exist; the
    // comparison after them only records a failure, so the remaining cases still run.
    ASSERT_TRUE(rewritten.ok) << rewritten.log;
    ASSERT_EQ(rewritten.kernels.size(), 1u);
    EXPECT_EQ(rewritten.kernels[0].observesWorkGroups, c.observes);
  }
}

}  // namespace
