// The band pool: pool threads wait for batches of bands; the caller of each batch takes
// bands too, so a batch ends even when every pool thread is busy with another one.
#include "band_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace devsvc {
namespace {

struct Batch {
  const std::function<void(uint32_t)> *band;
  uint32_t count;
  uint32_t helpers;                     // pool threads that may join
  std::atomic<uint32_t> next{0};        // the next band to take
  std::atomic<uint32_t> joined{0};      // pool threads that asked to join
  std::atomic<uint32_t> done{0};        // bands done
  std::mutex lock;
  std::condition_variable finished;

  // Takes and does bands until none is left.
  void Work()
  {
    for (uint32_t i; (i = next.fetch_add(1)) < count;) {
      (*band)(i);
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        std::lock_guard<std::mutex> guard(lock);
        finished.notify_all();
      }
    }
  }
};

class Pool {
public:
  Pool()
  {
    const uint32_t threads = std::min(Processors(), 256u) - 1;
    for (uint32_t i = 0; i < threads; ++i)
      std::thread([this] { Serve(); }).detach();
    threads_ = threads;
  }
  uint32_t Threads() const { return threads_; }

  void Run(const std::shared_ptr<Batch> &batch)
  {
    if (batch->helpers != 0 && threads_ != 0) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        batches_.push_back(batch);
      }
      wake_.notify_all();
    }
    batch->Work();
    std::unique_lock<std::mutex> guard(batch->lock);
    batch->finished.wait(guard, [&] { return batch->done.load(std::memory_order_acquire) == batch->count; });
  }

private:
  void Serve()
  {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait(guard, [&] { return !batches_.empty(); });
      std::shared_ptr<Batch> batch = batches_.front();
      // A batch leaves the queue once its helpers have joined or its bands are all taken.
      if (batch->joined.fetch_add(1) + 1 >= batch->helpers || batch->next.load() >= batch->count)
        batches_.pop_front();
      guard.unlock();
      batch->Work();
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> batches_;
  uint32_t threads_ = 0;
};

// Never destroyed: a job thread may still be drawing while the process exits, and the pool
// threads wait for work until then.
Pool &ThePool()
{
  static Pool *pool = new Pool;
  return *pool;
}

}  // namespace

uint32_t Processors()
{
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0)
    return uint32_t(CPU_COUNT(&mask));
  return std::max(1u, std::thread::hardware_concurrency());
}

uint32_t BandPoolThreads() { return ThePool().Threads(); }

void RunBands(uint32_t count, uint32_t helpers, const std::function<void(uint32_t)> &band)
{
  if (count == 0)
    return;
  auto batch = std::make_shared<Batch>();
  batch->band = &band;
  batch->count = count;
  batch->helpers = std::min(helpers, count - 1);
  ThePool().Run(batch);
}

}  // namespace devsvc
