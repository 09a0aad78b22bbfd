// The stand-in's own references of the caller's programs and contexts: a held launch's
// snapshot holds its program, the kernel held launches are placed with holds it too, and
// a held command's event is a user event of the runtime's, which holds the context where
// the runtime's own command events do not. Reference counts the caller reads leave them
// out.
#pragma once

#include <CL/cl.h>

namespace ksxocl {

void addOwnReference(const void *object);
void dropOwnReference(const void *object);
// The reference count the runtime gives for `object`, less the stand-in's own.
cl_uint callersReferences(const void *object, cl_uint runtimeCount);

}  // namespace ksxocl
