// Maps of buffers and images (MapCalls.cpp). The runtime is not safe for maps and
// unmaps of one memory object called from two threads at once, and the stand-in places
// held maps and unmaps on whichever thread decides them; so every map and unmap of an
// object that goes to the runtime goes there under the object's lock here, whoever calls.
// On this runtime a map lands in the object's own memory, at the same place every time:
// where its first byte lands is learnt once, under that lock, and a held map's pointer
// is computed from it. Each map and unmap the runtime is given waits for the one before.
#pragma once

#include <CL/cl.h>

#include <memory>
#include <mutex>
#include <set>

namespace ksxocl {

struct ObjectMaps {
  ObjectMaps() = default;
  ~ObjectMaps();
  ObjectMaps(const ObjectMaps &) = delete;
  ObjectMaps &operator=(const ObjectMaps &) = delete;

  std::mutex calls;  // held around each runtime map or unmap of the object
  // Under `calls`.
  bool known = false;
  unsigned char *first = nullptr;  // where the first byte (buffer) or pixel (image) lands
  size_t pitches[2] = {0, 0};      // an image's row and slice pitch there
  std::multiset<void *> open;      // pointers mapped and not unmapped, held maps included
  cl_event last = nullptr;         // the runtime's last map or unmap of the object
};

// The maps of a memory object the caller made through the stand-in; null for another.
std::shared_ptr<ObjectMaps> objectMaps(cl_mem memory);

}  // namespace ksxocl
