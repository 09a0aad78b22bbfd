// Programs: creation, build and build information. Programs made from the package's
// kernel modules, and builds of source programs that use half precision, go through
// the stand-in's device compiler front (spir/); all others pass straight on.
#include "DeviceLibraryBitcode.h"
#include "Export.h"
#include "OwnReferences.h"
#include "InfoReply.h"
#include "ProgramRegistry.h"
#include "RealOpenCL.h"
#include "SourcePrograms.h"
#include "spir/BuildOptions.h"
#include "spir/SourceFrontEnd.h"
#include "spir/ModuleRewrite.h"

#include <vector>

using namespace ksxocl;

namespace {

// A created program of the runtime's, no longer mistaken for an earlier program that
// had the same address.
cl_program created(cl_program program, std::shared_ptr<ProgramRecord> record = nullptr,
                   std::shared_ptr<SourceProgram> source = nullptr) {
  // A failed creation leaves both registries alone. For a live program both are told, with null
  // where there is nothing to keep; leaving out the null would let an older entry for the address
  // stand.
  if (program) {
    programRecords().remember(program, std::move(record));
    sourcePrograms().remember(program, std::move(source));
  }
  return program;
}

// The program's source as one text, when the call is well formed.
bool joinedSource(cl_uint count, const char **strings, const size_t *lengths,
                  std::string &text) {
  if (count == 0 || !strings)
    return false;
  for (cl_uint i = 0; i < count; ++i) {
    // The text may already hold earlier strings at this point, so it is to be used only when the
    // result is true.
    if (!strings[i])
      return false;
    // As in the OpenCL call, a null array or a length of 0 means that the string ends at its null
    // byte. The strings "ab" and "cd" with lengths 1 and 0 give "acd".
    if (lengths && lengths[i])
      text.append(strings[i], lengths[i]);
    else
      text.append(strings[i]);
  }
  return true;
}

// Build information of a source program the stand-in compiled last.
cl_int sourceBuildInfo(cl_program program, const SourceProgram::State &state,
                       cl_device_id device, cl_program_build_info param_name,
                       size_t param_value_size, void *param_value,
                       size_t *param_value_size_ret) {
  // Options, log and a failed build are answered from the kept state. The cases that break leave
  // the switch for the runtime query at the end.
  switch (param_name) {
  case CL_PROGRAM_BUILD_STATUS: {
    if (state.built)
      break;
    // Without a built program the compilation here failed, and the runtime cannot know that, as it
    // was not the one compiling the caller's program.
    cl_build_status status = CL_BUILD_ERROR;
    return replyInfo(&status, sizeof(status), param_value_size, param_value,
                     param_value_size_ret);
  }
  case CL_PROGRAM_BUILD_OPTIONS:
    return replyInfo(state.options.c_str(), param_value_size, param_value,
                     param_value_size_ret);
  case CL_PROGRAM_BUILD_LOG:
    return replyInfo(state.log.c_str(), param_value_size, param_value, param_value_size_ret);
  case CL_PROGRAM_BINARY_TYPE:
    if (state.built)
      break;
    {
      cl_program_binary_type none = CL_PROGRAM_BINARY_TYPE_NONE;
      return replyInfo(&none, sizeof(none), param_value_size, param_value,
                       param_value_size_ret);
    }
  default:
    break;
  }
  // The built program is a separate handle from the caller's, and only it knows the outcome of the
  // build; the caller's own serves when there is none.
  return real().clGetProgramBuildInfo(state.built ? state.built : program, device, param_name,
                                      param_value_size, param_value, param_value_size_ret);
}

// Stands in for a module the device compiler rejected: a program of the context that
// builds to nothing, so that the failure shows at build time with its log.
cl_program rejectedProgram(cl_context context, cl_int *errcode_ret) {
  // A lone comment is valid source with no kernels in it. It is never built through
  // clBuildProgram, which returns the failure for a rejected record before it reaches the runtime.
  const char *source = "/* rejected kernel module */";
  return real().clCreateProgramWithSource(context, 1, &source, nullptr, errcode_ret);
}

}  // namespace

KSXOCL_EXPORT cl_program CL_API_CALL clCreateProgramWithSource(cl_context context,
                                                              cl_uint count,
                                                              const char **strings,
                                                              const size_t *lengths,
                                                              cl_int *errcode_ret) {
  // The runtime sees the call first, so malformed arguments fail with its own error code and no
  // source is kept for them.
  cl_program program =
      real().clCreateProgramWithSource(context, count, strings, lengths, errcode_ret);
  // Who compiles it is decided by each build, whose options may define half types.
  std::string text;
  // The joined text is a copy, because the caller may free its strings as soon as this call
  // returns.
  if (program && joinedSource(count, strings, lengths, text))
    return created(program, nullptr, std::make_shared<SourceProgram>(std::move(text)));
  return created(program);
}

KSXOCL_EXPORT cl_program CL_API_CALL clCreateProgramWithIL(cl_context context,
                                                          const void *il, size_t length,
                                                          cl_int *errcode_ret) {
  // Registered with neither a record nor a source, so its builds and build queries go straight to
  // the runtime.
  return created(real().clCreateProgramWithIL(context, il, length, errcode_ret));
}

KSXOCL_EXPORT cl_program CL_API_CALL clCreateProgramWithBuiltInKernels(
    cl_context context, cl_uint num_devices, const cl_device_id *device_list,
    const char *kernel_names, cl_int *errcode_ret) {
  return created(real().clCreateProgramWithBuiltInKernels(context, num_devices, device_list,
                                                          kernel_names, errcode_ret));
}

KSXOCL_EXPORT cl_program CL_API_CALL clLinkProgram(
    cl_context context, cl_uint num_devices, const cl_device_id *device_list,
    const char *options, cl_uint num_input_programs, const cl_program *input_programs,
    void(CL_CALLBACK *pfn_notify)(cl_program, void *), void *user_data,
    cl_int *errcode_ret) {
  // Linking returns a new program handle, which may reuse an old address, so it is registered like
  // a created one.
  return created(real().clLinkProgram(context, num_devices, device_list, options,
                                      num_input_programs, input_programs, pfn_notify,
                                      user_data, errcode_ret));
}

// Without a package module the call passes on unchanged. A rejected module turns the whole program
// into a placeholder, and otherwise the rewritten modules take the place of the originals in
// copies of the two arrays, leaving the caller's arrays untouched.
KSXOCL_EXPORT cl_program CL_API_CALL clCreateProgramWithBinary(
    cl_context context, cl_uint num_devices, const cl_device_id *device_list,
    const size_t *lengths, const unsigned char **binaries, cl_int *binary_status,
    cl_int *errcode_ret) {
  // The entries are looked at only when both arrays are given; with either one null the runtime
  // gets the call and judges it.
  bool anyPackageModule = false;
  if (lengths && binaries)
    for (cl_uint i = 0; i < num_devices; ++i)
      anyPackageModule |= spir::isPackageModule(binaries[i], lengths[i]);
  if (!anyPackageModule)
    return created(real().clCreateProgramWithBinary(context, num_devices, device_list,
                                                    lengths, binaries, binary_status,
                                                    errcode_ret));

  auto record = std::make_shared<ProgramRecord>();
  // Owns the bytes that spirBinaries points to, so it has to stay alive until the runtime's create
  // call has returned.
  std::vector<spir::RewrittenModule> rewritten(num_devices);
  // Starts as a copy, so a device whose binary is no package module keeps its original pointer and
  // length. With two devices and a package module only for the second, just index 1 is replaced.
  std::vector<const unsigned char *> spirBinaries(binaries, binaries + num_devices);
  std::vector<size_t> spirLengths(lengths, lengths + num_devices);
  for (cl_uint i = 0; i < num_devices; ++i) {
    if (!spir::isPackageModule(binaries[i], lengths[i]))
      continue;
    rewritten[i] = spir::rewritePackageModule(
        binaries[i], lengths[i], {ksxocl_device_library64, ksxocl_device_library64_size},
        {ksxocl_device_library32, ksxocl_device_library32_size});
    // Added before the check for failure, and a rejection does not end the loop, so the log covers
    // the modules of the other devices as well.
    record->log += rewritten[i].log;
    if (!rewritten[i].ok) {
      record->rejected = true;
      continue;
    }
    spirBinaries[i] = rewritten[i].spir.data();
    spirLengths[i] = rewritten[i].spir.size();
    // The first accepted module that lists kernels supplies the description for the whole program;
    // those of later devices do not replace it.
    if (record->kernels.empty())
      record->kernels = rewritten[i].kernels;
  }

  if (record->rejected) {
    cl_program program = rejectedProgram(context, errcode_ret);
    // Each device is reported as loaded, because the failure is meant to appear in clBuildProgram.
    // The placeholder is made without this array, so nothing else would fill it in.
    if (program && binary_status)
      for (cl_uint i = 0; i < num_devices; ++i)
        binary_status[i] = CL_SUCCESS;
    return created(program, program ? record : nullptr);
  }
  cl_program program = real().clCreateProgramWithBinary(
      context, num_devices, device_list, spirLengths.data(), spirBinaries.data(),
      binary_status, errcode_ret);
  return created(program, record);
}

KSXOCL_EXPORT cl_int CL_API_CALL clRetainProgram(cl_program program) {
  cl_int status = real().clRetainProgram(program);
  // The registries follow only references the runtime has granted, or their counts would outlast
  // the program.
  if (status == CL_SUCCESS) {
    programRecords().retain(program);
    sourcePrograms().retain(program);
  }
  return status;
}

KSXOCL_EXPORT cl_int CL_API_CALL clReleaseProgram(cl_program program) {
  // The registries let go before the runtime does. After the last release another thread may be
  // given a new program at the same address, and a late call here would then hit the new program's
  // entry.
  programRecords().release(program);
  sourcePrograms().release(program);
  return real().clReleaseProgram(program);
}

KSXOCL_EXPORT cl_int CL_API_CALL clBuildProgram(
    cl_program program, cl_uint num_devices, const cl_device_id *device_list,
    const char *options, void(CL_CALLBACK *pfn_notify)(cl_program, void *), void *user_data) {
  // A source program is judged anew at every build, so one build may be compiled here and the
  // next, with other options, by the runtime.
  if (std::shared_ptr<SourceProgram> source = sourcePrograms().find(program)) {
    if (!source->compiledHere(options)) {
      // clGetProgramBuildInfo chooses who answers by this object's state, so the state has to
      // learn that the runtime has the build now.
      source->leaveToRuntime();
      return real().clBuildProgram(program, num_devices, device_list, options, pfn_notify,
                                   user_data);
    }
    cl_int status = source->build(program, num_devices, device_list, options);
    // The runtime was not given the callback on this path, so it is called here. The three
    // excluded codes mean that the call was refused before any build; a failed compilation still
    // notifies, since a caller may be waiting for the end of the build.
    if (pfn_notify && status != CL_INVALID_VALUE && status != CL_INVALID_PROGRAM &&
        status != CL_INVALID_DEVICE)
      pfn_notify(program, user_data);
    return status;
  }
  std::shared_ptr<ProgramRecord> record = programRecords().find(program);
  if (!record)
    return real().clBuildProgram(program, num_devices, device_list, options, pfn_notify,
                                 user_data);
  spir::TranslatedOptions translated = spir::translateBuildOptions(options);
  // Kept so that the record can return to it if the runtime refuses the new build.
  ProgramRecord::Build previous = record->build();
  // Set before the runtime is called, because the callback can run before clBuildProgram returns
  // and may ask for the build's options. The caller's own text is stored, not the translated one,
  // so that a query gives back what was passed in.
  record->setBuild({options ? options : "", true, translated.uniformWorkGroups});
  // The placeholder's source would build without error and hide the rejection, so the runtime is
  // not asked.
  if (record->rejected) {
    if (pfn_notify)
      pfn_notify(program, user_data);
    return CL_BUILD_PROGRAM_FAILURE;
  }
  cl_int status = real().clBuildProgram(program, num_devices, device_list,
                                        translated.runtimeOptions.c_str(), pfn_notify,
                                        user_data);
  // A program with kernels (or a build under way) keeps the build it has.
  if (status == CL_INVALID_OPERATION)
    record->setBuild(std::move(previous));
  return status;
}

KSXOCL_EXPORT cl_int CL_API_CALL clGetProgramBuildInfo(cl_program program,
                                                       cl_device_id device,
                                                       cl_program_build_info param_name,
                                                       size_t param_value_size,
                                                       void *param_value,
                                                       size_t *param_value_size_ret) {
  std::shared_ptr<ProgramRecord> record = programRecords().find(program);
  std::shared_ptr<SourceProgram> source = sourcePrograms().find(program);
  // A copy, so the answers below describe one build even if another thread starts a new one
  // meanwhile.
  SourceProgram::State sourceState = source ? source->state() : SourceProgram::State();
  if (!record && !sourceState.compiledHere)
    return real().clGetProgramBuildInfo(program, device, param_name, param_value_size,
                                        param_value, param_value_size_ret);
  // Let the runtime judge the handles first.
  cl_int status = real().clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_STATUS,
                                               0, nullptr, nullptr);
  // The replies made here do not look at the device, so without this check a wrong handle would
  // get an answer instead of an error.
  if (status != CL_SUCCESS)
    return status;
  if (sourceState.compiledHere)
    return sourceBuildInfo(program, sourceState, device, param_name, param_value_size,
                           param_value, param_value_size_ret);

  ProgramRecord::Build build = record->build();
  switch (param_name) {
  case CL_PROGRAM_BUILD_OPTIONS:
    return replyInfo(build.options.c_str(), param_value_size, param_value,
                     param_value_size_ret);
  case CL_PROGRAM_BUILD_LOG: {
    std::string log = record->log;
    // A rejected program has only the log of the rewriting. For others the runtime's log follows
    // it, so both stages can be read in one text.
    if (!record->rejected) {
      // The first query gives the size with the ending null byte, the second fills a buffer of
      // that size.
      size_t size = 0;
      status = real().clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0,
                                            nullptr, &size);
      if (status != CL_SUCCESS)
        return status;
      std::string runtimeLog(size, '\0');
      status = real().clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size,
                                            runtimeLog.data(), nullptr);
      if (status != CL_SUCCESS)
        return status;
      // Taking the text through c_str stops at the null byte, which keeps it out of the joined
      // log: "warn" arrives with size 5 and adds 4 characters.
      log += runtimeLog.c_str();
    }
    return replyInfo(log.c_str(), param_value_size, param_value, param_value_size_ret);
  }
  case CL_PROGRAM_BUILD_STATUS:
    if (record->rejected) {
      // Until clBuildProgram has been called the program counts as not built, as a fresh program
      // of the runtime's would; after that, it counts as failed.
      cl_build_status failed = build.attempted ? CL_BUILD_ERROR : CL_BUILD_NONE;
      return replyInfo(&failed, sizeof(failed), param_value_size, param_value,
                       param_value_size_ret);
    }
    break;
  case CL_PROGRAM_BINARY_TYPE:
    // The placeholder never has a binary, so the answer is the same before and after a build.
    if (record->rejected) {
      cl_program_binary_type none = CL_PROGRAM_BINARY_TYPE_NONE;
      return replyInfo(&none, sizeof(none), param_value_size, param_value,
                       param_value_size_ret);
    }
    break;
  default:
    break;
  }
  return real().clGetProgramBuildInfo(program, device, param_name, param_value_size,
                                      param_value, param_value_size_ret);
}

KSXOCL_EXPORT cl_int CL_API_CALL clGetProgramInfo(cl_program program,
                                                  cl_program_info param_name,
                                                  size_t param_value_size, void *param_value,
                                                  size_t *param_value_size_ret) {
  // A source program the stand-in built: its kernels and binaries are the built
  // program's; everything else (context, devices, source, references) the caller's.
  if (std::shared_ptr<SourceProgram> source = sourcePrograms().find(program)) {
    // Null unless a build here succeeded; the caller's own program then answers for its kernels
    // and binaries too.
    cl_program built = source->state().built;
    if (built && (param_name == CL_PROGRAM_NUM_KERNELS ||
                  param_name == CL_PROGRAM_KERNEL_NAMES ||
                  param_name == CL_PROGRAM_BINARY_SIZES || param_name == CL_PROGRAM_BINARIES))
      return real().clGetProgramInfo(built, param_name, param_value_size, param_value,
                                     param_value_size_ret);
  }
  cl_int status = real().clGetProgramInfo(program, param_name, param_value_size, param_value,
                                          param_value_size_ret);
  // A null param_value is a query for the size alone and leaves no number to correct. Own
  // references, such as that of a placing kernel, are taken out so that the caller sees only its
  // share.
  if (status == CL_SUCCESS && param_value && param_name == CL_PROGRAM_REFERENCE_COUNT)
    *static_cast<cl_uint *>(param_value) =
        callersReferences(program, *static_cast<cl_uint *>(param_value));
  return status;
}
