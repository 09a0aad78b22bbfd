/*
 * Counts, per object address and under one mutex, the references taken on the library's own
 * behalf, and subtracts them from the count that clGetContextInfo reports.
 */
#include "OwnReferences.h"

#include <mutex>
#include <unordered_map>

namespace ksxocl {
namespace {

struct Own {
  std::mutex mutex;
  std::unordered_map<const void *, cl_uint> counts;
};

Own &own() {
  // Allocated once and never deleted, so a reference dropped during static destruction at exit
  // still finds the map and its mutex.
  static auto &references = *new Own;
  return references;
}

}  // namespace

void addOwnReference(const void *object) {
  Own &references = own();
  std::lock_guard<std::mutex> lock(references.mutex);
  ++references.counts[object];
}

void dropOwnReference(const void *object) {
  Own &references = own();
  std::lock_guard<std::mutex> lock(references.mutex);
  auto found = references.counts.find(object);
  // The entry goes at zero, so a later object at the same address starts with none; an unknown
  // object is ignored.
  if (found != references.counts.end() && --found->second == 0)
    references.counts.erase(found);
}

cl_uint callersReferences(const void *object, cl_uint runtimeCount) {
  Own &references = own();
  std::lock_guard<std::mutex> lock(references.mutex);
  auto found = references.counts.find(object);
  cl_uint ours = found == references.counts.end() ? 0 : found->second;
  // A runtime count of 3 with 1 of ours gives 2. With 1 and 1 the runtime's number is returned as
  // it is, so the result neither drops to zero nor wraps around.
  return runtimeCount > ours ? runtimeCount - ours : runtimeCount;
}

}  // namespace ksxocl

#include "Export.h"
#include "RealOpenCL.h"

using namespace ksxocl;

KSXOCL_EXPORT cl_int CL_API_CALL clGetContextInfo(cl_context context, cl_context_info param_name,
                                                  size_t param_value_size, void *param_value,
                                                  size_t *param_value_size_ret) {
  cl_int status = real().clGetContextInfo(context, param_name, param_value_size, param_value,
                                          param_value_size_ret);
  if (status == CL_SUCCESS && param_value && param_name == CL_CONTEXT_REFERENCE_COUNT)
    *static_cast<cl_uint *>(param_value) =
        callersReferences(context, *static_cast<cl_uint *>(param_value));
  return status;
}
