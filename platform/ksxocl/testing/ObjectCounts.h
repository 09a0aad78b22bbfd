// Creation and release counts behind ksxocl_testing.h.
#pragma once

namespace ksxocl_testing {

enum class ObjectKind { MemObject, Kernel, Program, Event, CommandQueue, Context };

void countCreated(ObjectKind kind, unsigned long n = 1);
void countReleased(ObjectKind kind);

}  // namespace ksxocl_testing
