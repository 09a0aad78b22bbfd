// What the stand-in keeps about some of the runtime's objects, by handle, for as long
// as the application holds them. The registry counts the application's references
// (creation, clRetain*, clRelease*) and forgets an object with its last one, before
// the runtime may reuse the address for a new object. Safe for concurrent use.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace ksxocl {

template <typename Handle, typename Record> class HandleRegistry {
public:
  // Tracks a newly created object with one reference, replacing whatever a released
  // object at the same address left behind; a null record just forgets the address.
  void remember(Handle handle, std::shared_ptr<Record> record) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (record)
      entries_[handle] = Entry{std::move(record), 1};
    else
      entries_.erase(handle);
  }

  std::shared_ptr<Record> find(Handle handle) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto found = entries_.find(handle);
    return found == entries_.end() ? nullptr : found->second.record;
  }

  // One more reference to a tracked object; untracked handles are ignored.
  void retain(Handle handle) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto found = entries_.find(handle);
    if (found != entries_.end())
      ++found->second.references;
  }

  // One reference fewer. Call it before passing the release on, so that the address
  // is free here before the runtime can hand it out again.
  struct Released {
    bool tracked = false;
    std::shared_ptr<Record> dropped;  // the record, when that was the last reference
  };
  Released release(Handle handle) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    Released result;
    auto found = entries_.find(handle);
    if (found == entries_.end())
      return result;
    result.tracked = true;
    if (--found->second.references == 0) {
      result.dropped = std::move(found->second.record);
      entries_.erase(found);
    }
    return result;
  }

  size_t size() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return entries_.size();
  }

private:
  struct Entry {
    std::shared_ptr<Record> record;
    unsigned long references = 0;
  };
  mutable std::shared_mutex mutex_;
  std::unordered_map<Handle, Entry> entries_;
};

}  // namespace ksxocl
