/*
 * Ties runtime program and kernel handles to what is known of their modules. rememberKernel
 * resolves a name to its entry once, so findKernel needs only the handle. Each recorded kernel
 * holds one counted reference on its program's entry, which releaseKernelRecord gives back when
 * the kernel's record is dropped.
 */
#include "ProgramRegistry.h"

namespace ksxocl {

// The result points into `kernels`, so it holds only while the record lives and that vector is
// unchanged.
const ProgramRecord::Kernel *ProgramRecord::kernel(const std::string &name) const {
  for (const Kernel &entry : kernels)
    if (entry.name == name)
      return &entry;
  return nullptr;
}

ProgramRecord::Build ProgramRecord::build() const {
  std::lock_guard<std::mutex> lock(buildMutex_);
  return build_;
}

void ProgramRecord::setBuild(Build build) {
  std::lock_guard<std::mutex> lock(buildMutex_);
  build_ = std::move(build);
}

HandleRegistry<cl_program, ProgramRecord> &programRecords() {
  static HandleRegistry<cl_program, ProgramRecord> registry;
  return registry;
}

HandleRegistry<cl_kernel, const KernelRecord> &kernelRecords() {
  static HandleRegistry<cl_kernel, const KernelRecord> registry;
  return registry;
}

void rememberKernel(cl_kernel kernel, cl_program program, const std::string *name) {
  std::shared_ptr<ProgramRecord> record = name ? programRecords().find(program) : nullptr;
  const ProgramRecord::Kernel *entry = record ? record->kernel(*name) : nullptr;
  if (!entry) {
    kernelRecords().remember(kernel, nullptr);
    return;
  }
  programRecords().retain(program);
  // `entry` points into `record`; storing the shared pointer beside it keeps it valid for the
  // kernel's life.
  kernelRecords().remember(kernel, std::make_shared<const KernelRecord>(KernelRecord{
                                       program, record, entry,
                                       record->build().uniformWorkGroups}));
}

void rememberClone(cl_kernel clone, cl_kernel source) {
  std::shared_ptr<const KernelRecord> record = kernelRecords().find(source);
  // Retain before the move below, which empties `record`.
  if (record)
    programRecords().retain(record->program);
  kernelRecords().remember(clone, std::move(record));
}

void releaseKernelRecord(cl_kernel kernel) {
  auto released = kernelRecords().release(kernel);
  if (released.dropped)
    programRecords().release(released.dropped->program);
}

std::shared_ptr<const KernelRecord> findKernel(cl_kernel kernel) {
  return kernelRecords().find(kernel);
}

}  // namespace ksxocl
