/*
 * Turns a list of builtin calls into a kernel, runs it on a GPU and copies the results back into
 * the caller's arguments. Both Run overloads reduce to RunCalls, which builds a module that only
 * declares the builtins, has a generator table fill in their bodies, verifies the result and hands
 * its bitcode to the OpenCL driver. The argument list is walked once for the kernel's signature,
 * once for the values inside the kernel and once for the OpenCL arguments, and the three walks
 * must agree on which entries are kernel parameters and in what order. The device, context and
 * queue come from SetUp and serve every run of a test.
 */
#include "builtin_device_harness.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include <memory>

#include "codegen/KernelBuilder.h"
#include "spir_kernel.h"

using namespace llvm;

namespace {

// "-x spir" tells the driver that the program is SPIR bitcode, and the CL2.0 standard agrees with
// the "2.0" version metadata written into the module.
const char kBuildOptions[] = "-cl-std=CL2.0 -x spir -cl-fast-relaxed-math -unroll-threshold 10000";

const char *DataLayoutFor(cl_uint addressBits) {
  return addressBits == 32 ? "e-p:32:32:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-"
                             "f16:16:16-f32:32:32-f64:64:64-n8:16:32"
                           : "e-p:64:64:64-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-"
                             "f16:16:16-f32:32:32-f64:64:64-n8:16:32:64";
}

/// The kernel's own parameters (buffers and scalars; work-group arrays are
/// module globals) with their "opencl.kernels" descriptions.
struct KernelParams {
  SmallVector<Type *, 8> types;
  // Each list opens with its own key string, so it can become a metadata node as it stands; the
  // entry for parameter i is therefore at position i + 1.
  SmallVector<Metadata *, 8> addrSpaces, accessQuals, typeNames, typeQuals, names;

  KernelParams(LLVMContext &c) {
    addrSpaces.push_back(MDString::get(c, "kernel_arg_addr_space"));
    accessQuals.push_back(MDString::get(c, "kernel_arg_access_qual"));
    typeNames.push_back(MDString::get(c, "kernel_arg_type"));
    typeQuals.push_back(MDString::get(c, "kernel_arg_type_qual"));
    names.push_back(MDString::get(c, "kernel_arg_name"));
  }

  void Add(LLVMContext &c, Type *type, unsigned addrSpace, const char *typeName) {
    types.push_back(type);
    addrSpaces.push_back(ConstantAsMetadata::get(ConstantInt::get(Type::getInt32Ty(c), addrSpace)));
    accessQuals.push_back(MDString::get(c, "none"));
    typeNames.push_back(MDString::get(c, typeName));
    typeQuals.push_back(MDString::get(c, ""));
    // The type was pushed above, so size() - 1 is this parameter's index: the first one added is
    // named "arg0".
    names.push_back(MDString::get(c, "arg" + std::to_string(types.size() - 1)));
  }
};

/// Builds the kernel module: its parameters are the buffers and scalars of
/// `args`, and it makes `calls` in order.
std::unique_ptr<Module> BuildKernelModule(LLVMContext &c, const std::vector<HarnessCall> &calls,
                                          const std::vector<HarnessArg> &args, cl_uint addressBits,
                                          const HarnessLaunch &launch) {
  auto module = std::make_unique<Module>("  main", c);
  module->setTargetTriple(addressBits == 32 ? "vbk" : "vbk64");
  module->setDataLayout(DataLayoutFor(addressBits));
  Type *f32 = Type::getFloatTy(c), *i32 = Type::getInt32Ty(c), *f16 = Type::getHalfTy(c);
  Type *pair = FixedVectorType::get(i32, 2);

  KernelParams params(c);
  // Work-group arrays, private arrays and half constants match no branch and add no parameter,
  // because the kernel creates them itself.
  for (const HarnessArg &arg : args) {
    if (arg.kind == HarnessArg::GlobalFloats)
      params.Add(c, PointerType::get(f32, 1), 1, "float*");
    else if (arg.kind == HarnessArg::GlobalInts)
      params.Add(c, PointerType::get(i32, 1), 1, "int*");
    else if (arg.kind == HarnessArg::GlobalHalves)
      params.Add(c, PointerType::get(f16, 1), 1, "half*");
    else if (arg.kind == HarnessArg::Int)
      params.Add(c, i32, 0, "int");
  }
  auto *kernelType = FunctionType::get(Type::getVoidTy(c), params.types, false);
  Function *kernel = Function::Create(kernelType, GlobalValue::ExternalLinkage, " ", *module);
  IRBuilder<> ir(BasicBlock::Create(c, "KERNEL_ENTRY", kernel));

  // What each argument is inside the kernel.
  std::vector<Value *> values;
  // Counts kernel parameters rather than harness arguments. For floats, floats, a local array and
  // two scalars, the values are parameters 0 and 1, the array, then parameters 2 and 3.
  unsigned next = 0;
  for (const HarnessArg &arg : args) {
    switch (arg.kind) {
    case HarnessArg::LocalFloats:
    case HarnessArg::LocalPairs: {
      // Work-group memory is a module global in address space 3 with an undefined initialiser, so
      // a builtin must write an element before reading it. The GEP turns the array into a pointer
      // to its first element.
      auto *arrayType = ArrayType::get(arg.kind == HarnessArg::LocalFloats ? f32 : pair, arg.localCount);
      auto *array = new GlobalVariable(*module, arrayType, false, GlobalValue::InternalLinkage,
                                       UndefValue::get(arrayType), "workgroup", nullptr,
                                       GlobalValue::NotThreadLocal, 3);
      values.push_back(ir.CreateConstInBoundsGEP2_32(arrayType, array, 0, 0));
      break;
    }
    case HarnessArg::PrivatePairs: {
      auto *arrayType = ArrayType::get(pair, arg.localCount);
      // Allocated and zeroed once, ahead of all the calls, so a later call sees what an earlier
      // one left in the array.
      Value *array = ir.CreateAlloca(arrayType);
      ir.CreateStore(Constant::getNullValue(arrayType), array);
      values.push_back(ir.CreateConstInBoundsGEP2_32(arrayType, array, 0, 0));
      break;
    }
    case HarnessArg::HalfConstant:
      // The value carries raw bits, not a number: its low 16 bits are reinterpreted as a half, so
      // 0x3C00 becomes 1.0.
      values.push_back(ConstantFP::get(c, APFloat(APFloat::IEEEhalf(), APInt(16, uint16_t(arg.value)))));
      break;
    default:
      values.push_back(kernel->getArg(next++));
    }
  }
  // The index in dimension 2 is computed at most once, before the first call, and only if some
  // argument has a stride; kernels without strides get no such call.
  Value *batch = nullptr;
  for (const HarnessCall &call : calls)
    for (const HarnessCall::Arg &arg : call.args)
      if (arg.batchStride && !batch) {
        // get_global_id returns a size_t, which is as wide as a device address, so the result is
        // declared at that width and then truncated for the 32-bit offset arithmetic.
        Type *size = Type::getIntNTy(c, addressBits);
        FunctionCallee globalId = module->getOrInsertFunction(
            "_Z13get_global_idj", FunctionType::get(size, {i32}, false));
        batch = ir.CreateTrunc(ir.CreateCall(globalId, {ir.getInt32(2)}), i32);
      }
  for (const HarnessCall &call : calls) {
    SmallVector<Value *, 16> callArgs;
    SmallVector<Type *, 16> callTypes;
    for (const HarnessCall::Arg &arg : call.args) {
      Value *value = values[arg.index];
      // A bitcast cannot change the address space, so this works only for private arrays (address
      // space 0). Each pair of 32-bit integers is then seen as four halves.
      if (arg.asHalves)
        value = ir.CreateBitCast(value, PointerType::get(f16, 0));
      if (arg.batchStride) {
        // The stride counts elements of the pointer's current type: with a stride of 12, the work
        // item at index 3 in dimension 2 gets a pointer 36 elements further on.
        Type *element = value->getType()->getNonOpaquePointerElementType();
        value = ir.CreateInBoundsGEP(element, value, ir.CreateMul(batch, ir.getInt32(arg.batchStride)));
      }
      callArgs.push_back(value);
      callTypes.push_back(value->getType());
    }
    // The signature is taken from the values actually passed, so it must match what the generator
    // for that builtin expects.
    auto *builtinType = FunctionType::get(Type::getVoidTy(c), callTypes, false);
    ir.CreateCall(module->getOrInsertFunction(call.builtin, builtinType), callArgs);
  }
  ir.CreateRetVoid();

  // Dimensions the launch does not use stay 1, and at most three may be used. The sizes become
  // part of the module, so a kernel is built for one particular launch.
  uint64_t localSize[3] = {1, 1, 1}, globalSize[3] = {1, 1, 1};
  for (cl_uint d = 0; d < launch.dimensions; ++d) {
    localSize[d] = launch.local[d];
    globalSize[d] = launch.global[d];
  }
  Metadata *tuple[] = {
      ValueAsMetadata::get(kernel),
      MDNode::get(c, params.addrSpaces),
      MDNode::get(c, params.accessQuals),
      MDNode::get(c, params.typeNames),
      MDNode::get(c, params.typeNames),
      MDNode::get(c, params.typeQuals),
      MDNode::get(c, params.names),
      MakeDimsMetadata(c, "reqd_work_group_size", localSize),
      MakeDimsMetadata(c, "reqd_global_work_group_size", globalSize),
  };
  module->getOrInsertNamedMetadata("opencl.kernels")->addOperand(MDNode::get(c, tuple));
  Metadata *version[] = {MDString::get(c, "2.0")};
  module->getOrInsertNamedMetadata("opencl.ocl.version")->addOperand(MDNode::get(c, version));
  return module;
}

} // namespace

// Takes the first GPU of the first platform. Its address width later selects the module's triple
// and data layout, so it has to be known before anything is built.
void BuiltinDeviceHarness::SetUp() {
  cl_platform_id platform;
  ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
  ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_ADDRESS_BITS, sizeof addressBits, &addressBits,
                            nullptr),
            CL_SUCCESS);
  cl_int status;
  context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
  ASSERT_NE(context, nullptr);
  queue = clCreateCommandQueueWithProperties(context, device, nullptr, &status);
  ASSERT_NE(queue, nullptr);
}

// gtest calls this even after a fatal failure in SetUp, when either handle may still be null.
void BuiltinDeviceHarness::TearDown() {
  if (queue)
    clReleaseCommandQueue(queue);
  if (context)
    clReleaseContext(context);
}

bool BuiltinDeviceHarness::Run(const char *builtin, const BuiltinGeneratorTable &table,
                               std::vector<HarnessArg> &args, size_t global, size_t local) {
  return Run(builtin, table, args, HarnessLaunch{{global, 1, 1}, {local, 1, 1}, 1});
}

bool BuiltinDeviceHarness::Run(const char *builtin, const BuiltinGeneratorTable &table,
                               std::vector<HarnessArg> &args, const HarnessLaunch &launch) {
  // Passes each argument once, in list order, with neither a halves view nor a stride.
  HarnessCall call{builtin, {}};
  for (unsigned i = 0; i < args.size(); ++i)
    call.args.push_back({i});
  return RunCalls({call}, table, args, launch);
}

bool BuiltinDeviceHarness::RunCalls(const std::vector<HarnessCall> &calls,
                                    const BuiltinGeneratorTable &table,
                                    std::vector<HarnessArg> &args, const HarnessLaunch &launch) {
  LLVMContext c;
  // Must come before any type is created: the module is built with typed pointers, and the stride
  // code asks a pointer for its element type.
  c.setOpaquePointers(false);
  std::unique_ptr<Module> module = BuildKernelModule(c, calls, args, addressBits, launch);
  // Starts out true, so the check below passes only if materialisation clears it.
  bool failed = true;
  const BuiltinGeneratorTable *tables[] = {&table};
  EXPECT_TRUE(MaterializeBuiltinsFrom(*module, tables, &failed));
  EXPECT_FALSE(failed);
  // Every called builtin must have gained a body. A miss is recorded without stopping, so the
  // verifier still gets to report on the module.
  for (const HarnessCall &call : calls) {
    Function *generated = module->getFunction(call.builtin);
    EXPECT_TRUE(generated && !generated->isDeclaration()) << call.builtin;
  }
  // The text is captured before verification, so that a broken module can be printed along with
  // its errors.
  generatedIR.clear();
  raw_string_ostream text(generatedIR);
  module->print(text, nullptr);
  std::string errors;
  raw_string_ostream errorText(errors);
  // verifyModule returns true when the module is broken.
  if (verifyModule(*module, &errorText)) {
    ADD_FAILURE() << "module does not verify: " << errorText.str() << text.str();
    return false;
  }

  SmallVector<char, 0> bitcode;
  raw_svector_ostream stream(bitcode);
  WriteBitcodeToFile(*module, stream);
  const size_t size = bitcode.size();
  const auto *binary = reinterpret_cast<const unsigned char *>(bitcode.data());
  cl_kernel kernel = BuildSpirKernel(context, device, binary, size, kBuildOptions, generatedIR);
  if (!kernel)
    return false;

  cl_int status = CL_SUCCESS;
  // Runs parallel to the arguments and stays null for those that are not buffers, while the index
  // below advances only for kernel parameters, in the order the kernel declares them.
  std::vector<cl_mem> buffers(args.size(), nullptr);
  cl_uint index = 0;
  bool ok = true;
  for (size_t i = 0; i < args.size(); ++i) {
    HarnessArg &arg = args[i];
    if (arg.kind == HarnessArg::Int) {
      ok &= clSetKernelArg(kernel, index++, sizeof arg.value, &arg.value) == CL_SUCCESS;
      continue;
    }
    if (!arg.IsBuffer())
      continue;
    // The host data is copied when the buffer is created, so the caller's vectors stay unchanged
    // until the read back. A failure here does not leave the loop; it clears the flag, which skips
    // the launch but still reaches the releases below.
    buffers[i] = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, arg.Bytes(),
                                arg.Data(), &status);
    ok &= status == CL_SUCCESS;
    ok &= clSetKernelArg(kernel, index++, sizeof(cl_mem), &buffers[i]) == CL_SUCCESS;
  }
  EXPECT_TRUE(ok) << "kernel arguments";
  if (ok) {
    EXPECT_EQ(clEnqueueNDRangeKernel(queue, kernel, launch.dimensions, nullptr, launch.global,
                                     launch.local, 0, nullptr, nullptr),
              CL_SUCCESS);
    for (size_t i = 0; i < args.size(); ++i) {
      if (!buffers[i])
        continue;
      // The read blocks, and the queue is in order by default, so the kernel has finished by then.
      // Input buffers are read back too, which lets a test check that they were not modified.
      ok &= clEnqueueReadBuffer(queue, buffers[i], CL_TRUE, 0, args[i].Bytes(), args[i].Data(), 0,
                                nullptr, nullptr) == CL_SUCCESS;
    }
    EXPECT_TRUE(ok) << "reading back";
  }
  for (cl_mem buffer : buffers)
    if (buffer)
      clReleaseMemObject(buffer);
  clReleaseKernel(kernel);
  return ok;
}
