#include "RealOpenCL.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace ksxocl {
namespace {

RealOpenCL load() {
  RealOpenCL table;
  // RTLD_LOCAL keeps the loader's symbols out of the global scope, where they would
  // compete with this library's own exports.
  void *handle = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "libKSXOCL: cannot open the OpenCL loader libOpenCL.so.1: %s\n",
                 dlerror());
    std::abort();
  }
#define KSXOCL_ENTRY(ret, name, params, args) \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, #name));
#include "ClApiEntries.def"
  return table;
}

}  // namespace

const RealOpenCL &real() {
  static const RealOpenCL table = load();
  return table;
}

}  // namespace ksxocl
