// Argument information of kernels built with "-cl-kernel-arg-info", whoever compiled the
// source (the runtime, or the stand-in for sources with half precision): every argument
// of every kernel answers its address and access qualifiers, type name as written, type
// qualifiers and name, as the source says.
#include "ClSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ksxocl_test;

namespace {

// What one argument should answer. A vector of these follows the order of the kernel's parameters,
// because expectArgs compares entry i with argument index i.
struct Arg {
  cl_kernel_arg_address_qualifier address;
  cl_kernel_arg_access_qualifier access;
  // Spelled with the star attached and without address space or qualifiers: "const __global float
  // *restrict in" is expected as "float*".
  std::string type;
  // A bit mask compared for equality, so an extra bit fails just as a missing one does; 0 means no
  // qualifier.
  cl_kernel_arg_type_qualifier qualifiers;
  std::string name;
};

// Found by kernel name, not by position, since OpenCL promises no order for the kernels
// clCreateKernelsInProgram returns.
struct KernelArgs {
  std::string kernel;
  std::vector<Arg> args;
};

constexpr cl_kernel_arg_address_qualifier kGlobal = CL_KERNEL_ARG_ADDRESS_GLOBAL;
constexpr cl_kernel_arg_address_qualifier kLocal = CL_KERNEL_ARG_ADDRESS_LOCAL;
constexpr cl_kernel_arg_address_qualifier kConstant = CL_KERNEL_ARG_ADDRESS_CONSTANT;
constexpr cl_kernel_arg_address_qualifier kPrivate = CL_KERNEL_ARG_ADDRESS_PRIVATE;
constexpr cl_kernel_arg_access_qualifier kNone = CL_KERNEL_ARG_ACCESS_NONE;

// One program to build. Its options must contain "-cl-kernel-arg-info", which the second test cuts
// out by searching for it, and it needs at least one kernel, whose first argument that test
// queries. The first test has room for four kernels.
struct Case {
  const char *what;
  std::string source;
  const char *options;
  std::vector<KernelArgs> kernels;
};

const char kPragma[] = "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n";

// Pointers to every address space with the type qualifiers, a value, a typedef'd type,
// an image and a sampler, in `T`.
std::string qualifiedKernel(const std::string &t) {
  // The typedef lets one parameter be written as element_t, so the answer must keep that name
  // instead of resolving it to the type behind it.
  return "typedef " + t + " element_t;\n"
         "__kernel void qualified(__global " + t + " *out, const __global " + t +
         " *restrict in, __local volatile " + t + " *scratch, __constant element_t *table,\n"
         "                        uint count, read_only image2d_t picture, sampler_t how) {\n"
         "  out[0] = in[0] + table[count];\n"
         "}\n";
}

// Must stay in step with the parameters of qualifiedKernel. Two answers are not spelled out in the
// source: the __constant pointer counts as const, and the image reports the global address space.
// The sampler and the uint are private.
std::vector<Arg> qualifiedArgs(const std::string &t) {
  return {{kGlobal, kNone, t + "*", 0, "out"},
          {kGlobal, kNone, t + "*", CL_KERNEL_ARG_TYPE_CONST | CL_KERNEL_ARG_TYPE_RESTRICT, "in"},
          {kLocal, kNone, t + "*", CL_KERNEL_ARG_TYPE_VOLATILE, "scratch"},
          {kConstant, kNone, "element_t*", CL_KERNEL_ARG_TYPE_CONST, "table"},
          {kPrivate, kNone, "uint", 0, "count"},
          {kGlobal, CL_KERNEL_ARG_ACCESS_READ_ONLY, "image2d_t", 0, "picture"},
          {kPrivate, kNone, "sampler_t", 0, "how"}};
}

std::vector<Case> cases() {
  const std::string halfVectors =
      "__kernel void vectors(__global half2 *two, __global const half4 *four,\n"
      "                      write_only image2d_t target, __global half16 *sixteen) {\n"
      "  two[0] = four[0].xy;\n"
      "}\n";
  // The image is expected as global although its parameter names no address space.
  const std::vector<Arg> halfVectorArgs = {
      {kGlobal, kNone, "half2*", 0, "two"},
      {kGlobal, kNone, "half4*", CL_KERNEL_ARG_TYPE_CONST, "four"},
      {kGlobal, CL_KERNEL_ARG_ACCESS_WRITE_ONLY, "image2d_t", 0, "target"},
      {kGlobal, kNone, "half16*", 0, "sixteen"}};
  // The attribute puts a parenthesised type between __kernel and the function name, ahead of the
  // real parameter list.
  const std::string hinted =
      "__kernel __attribute__((vec_type_hint(half2))) void hinted(__global half2 *data,\n"
      "                                                           half scale) {\n"
      "  data[get_global_id(0)] *= scale;\n"
      "}\n";
  const std::vector<Arg> hintedArgs = {{kGlobal, kNone, "half2*", 0, "data"},
                                       {kPrivate, kNone, "half", 0, "scale"}};
  return {
      {"float, the runtime's", qualifiedKernel("float"), "-cl-kernel-arg-info",
       {{"qualified", qualifiedArgs("float")}}},
      {"float with the pragma", kPragma + qualifiedKernel("float"), "-cl-kernel-arg-info",
       {{"qualified", qualifiedArgs("float")}}},
      {"scalar half with the pragma", kPragma + qualifiedKernel("half"), "-cl-kernel-arg-info",
       {{"qualified", qualifiedArgs("half")}}},
      {"scalar half in OpenCL C 3.0", qualifiedKernel("half"),
       "-cl-std=CL3.0 -cl-kernel-arg-info", {{"qualified", qualifiedArgs("half")}}},
      {"half vectors without the pragma", halfVectors, "-cl-kernel-arg-info",
       {{"vectors", halfVectorArgs}}},
      {"two kernels, one with vec_type_hint, in OpenCL C 3.0", hinted + halfVectors,
       "-cl-kernel-arg-info -cl-std=CL3.0", {{"hinted", hintedArgs}, {"vectors", halfVectorArgs}}},
      // A value's const is no type qualifier (the runtime answers so for its own).
      {"a half type from the options", "__kernel void k(__global T *p, const T v) {}\n",
       "-cl-kernel-arg-info -D T=half8",
       {{"k", {{kGlobal, kNone, "half8*", 0, "p"}, {kPrivate, kNone, "half8", 0, "v"}}}}},
  };
}

// T has to be the type the query returns: OpenCL refuses a size smaller than the answer.
template <typename T> cl_int argValue(cl_kernel kernel, cl_uint index, cl_kernel_arg_info what,
                                      T &value) {
  return clGetKernelArgInfo(kernel, index, what, sizeof(value), &value, nullptr);
}

// Asks for the length first, then for the text. The caller must check status after each call, as a
// failure of the first query gives an empty string.
std::string argText(cl_kernel kernel, cl_uint index, cl_kernel_arg_info what, cl_int &status) {
  size_t size = 0;
  status = clGetKernelArgInfo(kernel, index, what, 0, nullptr, &size);
  if (status != CL_SUCCESS)
    return "";
  std::string text(size, '\0');
  status = clGetKernelArgInfo(kernel, index, what, size, text.data(), nullptr);
  // The reported size counts the terminating null, so "float*" fills 7 characters. Going through
  // c_str() drops the null, without which the comparison with the 6 expected characters would
  // fail.
  return text.c_str();
}

void expectArgs(cl_kernel kernel, const std::vector<Arg> &args) {
  cl_uint count = 0;
  ASSERT_EQ(clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof(count), &count, nullptr),
            CL_SUCCESS);
  // Stops here on a mismatch, as the loop indexes args by the kernel's own count.
  ASSERT_EQ(count, args.size());
  for (cl_uint i = 0; i < count; ++i) {
    SCOPED_TRACE("argument " + std::to_string(i));
    const Arg &want = args[i];
    cl_kernel_arg_address_qualifier address = 0;
    cl_kernel_arg_access_qualifier access = 0;
    // Starts with all bits set because 0 is a valid expected answer, and a query that wrote
    // nothing would otherwise pass.
    cl_kernel_arg_type_qualifier qualifiers = ~cl_kernel_arg_type_qualifier(0);
    EXPECT_EQ(argValue(kernel, i, CL_KERNEL_ARG_ADDRESS_QUALIFIER, address), CL_SUCCESS);
    EXPECT_EQ(address, want.address);
    EXPECT_EQ(argValue(kernel, i, CL_KERNEL_ARG_ACCESS_QUALIFIER, access), CL_SUCCESS);
    EXPECT_EQ(access, want.access);
    EXPECT_EQ(argValue(kernel, i, CL_KERNEL_ARG_TYPE_QUALIFIER, qualifiers), CL_SUCCESS);
    EXPECT_EQ(qualifiers, want.qualifiers);
    cl_int status = CL_SUCCESS;
    EXPECT_EQ(argText(kernel, i, CL_KERNEL_ARG_TYPE_NAME, status), want.type);
    EXPECT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(argText(kernel, i, CL_KERNEL_ARG_NAME, status), want.name);
    EXPECT_EQ(status, CL_SUCCESS);
  }
  // The index just past the last argument must be refused: with 7 arguments, 0 to 6 are valid and
  // 7 is not.
  cl_kernel_arg_address_qualifier address = 0;
  EXPECT_EQ(argValue(kernel, count, CL_KERNEL_ARG_ADDRESS_QUALIFIER, address),
            CL_INVALID_ARG_INDEX);
}

TEST(KernelArgInfoTest, EveryArgumentOfEveryKernelAnswersAsTheSourceSays) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.what);
    Built built = cl.buildSource(c.source, c.options);
    ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
    cl_kernel kernels[4] = {};
    cl_uint made = 0;
    ASSERT_EQ(clCreateKernelsInProgram(built.program, 4, kernels, &made), CL_SUCCESS);
    // Together with the name lookup below, this shows that no expected kernel is missing: the
    // count matches and each name found is an expected one.
    EXPECT_EQ(made, c.kernels.size());
    for (cl_uint k = 0; k < made; ++k) {
      char name[64] = "";
      ASSERT_EQ(clGetKernelInfo(kernels[k], CL_KERNEL_FUNCTION_NAME, sizeof(name), name,
                                nullptr),
                CL_SUCCESS);
      SCOPED_TRACE(name);
      const KernelArgs *want = nullptr;
      for (const KernelArgs &entry : c.kernels)
        if (entry.kernel == name)
          want = &entry;
      // A failed assertion inside expectArgs returns from that function alone, so the kernel is
      // still released and the remaining ones are still checked.
      if (want)
        expectArgs(kernels[k], want->args);
      else
        ADD_FAILURE() << "unexpected kernel";
      clReleaseKernel(kernels[k]);
    }
    clReleaseProgram(built.program);
  }
}

// Without the option, neither compiler's programs keep the information.
TEST(KernelArgInfoTest, ProgramsBuiltWithoutTheOptionHaveNoArgumentInformation) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.what);
    std::string options = c.options;
    // The literal's sizeof includes its null, hence the 1 taken off: 20 - 1 = 19 characters go.
    // The other options stay, so "-cl-kernel-arg-info -D T=half8" still defines T.
    options.erase(options.find("-cl-kernel-arg-info"), sizeof("-cl-kernel-arg-info") - 1);
    Built built = cl.buildSource(c.source, options.c_str());
    ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
    cl_int status = CL_SUCCESS;
    // One kernel stands for the program, the first listed: "hinted" in the case with two.
    cl_kernel kernel = clCreateKernel(built.program, c.kernels[0].kernel.c_str(), &status);
    ASSERT_EQ(status, CL_SUCCESS);
    // Roomy enough for the type names used here, so a short buffer cannot be the reason the query
    // fails.
    char text[64];
    EXPECT_EQ(clGetKernelArgInfo(kernel, 0, CL_KERNEL_ARG_TYPE_NAME, sizeof(text), text, nullptr),
              CL_KERNEL_ARG_INFO_NOT_AVAILABLE);
    clReleaseKernel(kernel);
    clReleaseProgram(built.program);
  }
}

}  // namespace
