// One compiled graph shared by two queues or several threads. The graph (product, max
// pooling, tanh) owns intermediate buffers, so two of its runs in flight at once would
// overwrite each other's values; each run must still give the host's values, and a run
// whose wait event fails must end failed and leave its output.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFixture.h"

namespace {

constexpr size_t M = 40, K = 33, N = 48;

/// One caller's run: its own queue, inputs and output, and the values it must get.
struct Caller {
  cl_command_queue queue = nullptr;
  cl_mem a = nullptr, b = nullptr, out = nullptr;
  std::vector<float> want;
};

class SharedGraph : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    inputA = Input(Desc(KSXTENRA_TYPE_F32, {M, K}));
    inputB = Input(Desc(KSXTENRA_TYPE_F32, {K, N}));
    ksxtenraTensor *product = Binary(FromInput(inputA), FromInput(inputB), KSXTENRA_BINARY_MATMUL);
    const uint32_t window[] = {2, 1}, stride[] = {1, 1}, pad[] = {0, 0};
    ksxtenraTensor *pooled =
        Keep(ksxtenraNodeAddPooling(product, window, stride, pad, KSXTENRA_POOLING_MAX, nullptr));
    graph = Create({Unary(pooled, KSXTENRA_UNARY_TANH)});
    ASSERT_NE(graph, nullptr);
  }

  void TearDown() override {
    for (cl_command_queue q : queues)
      clReleaseCommandQueue(q);
    DeviceTest::TearDown();
  }

  cl_command_queue NewQueue(cl_command_queue_properties properties = 0) {
    cl_int rc = CL_SUCCESS;
    cl_command_queue q = clCreateCommandQueue(clContext, device, properties, &rc);
    EXPECT_EQ(rc, CL_SUCCESS);
    queues.push_back(q);
    return q;
  }

  /// Inputs that differ with seed, and tanh of the max of neighbouring product rows.
  /// Buffers are made here, on the test's thread.
  void Prepare(Caller &caller, int seed) {
    std::vector<float> ha(M * K), hb(K * N);
    for (size_t i = 0; i < ha.size(); ++i)
      ha[i] = float(int((i + 7 * seed) % 13) - 6) / 8;
    for (size_t i = 0; i < hb.size(); ++i)
      hb[i] = float(int((i * 3 + seed) % 11) - 5) / 8;
    std::vector<double> product(M * N);
    for (size_t i = 0; i < M; ++i)
      for (size_t j = 0; j < N; ++j) {
        double sum = 0;
        for (size_t k = 0; k < K; ++k)
          sum += double(ha[i * K + k]) * hb[k * N + j];
        product[i * N + j] = sum;
      }
    caller.want.resize((M - 1) * N);
    for (size_t i = 0; i + 1 < M; ++i)
      for (size_t j = 0; j < N; ++j)
        caller.want[i * N + j] =
            float(std::tanh(std::max(product[i * N + j], product[(i + 1) * N + j])));
    caller.a = Buffer(ha.data(), ha.size() * 4);
    caller.b = Buffer(hb.data(), hb.size() * 4);
    const std::vector<float> poison(caller.want.size(), -777.0f);
    caller.out = Buffer(poison.data(), poison.size() * 4);
  }

  /// Enqueues the graph for the caller; thread-safe as the library must be.
  int Enqueue(const Caller &caller, cl_event wait = nullptr, cl_event *done = nullptr) {
    ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(nullptr);
    ksxtenraBindingAdd(binding, inputA, caller.a);
    ksxtenraBindingAdd(binding, inputB, caller.b);
    cl_mem outputs[] = {caller.out};
    int status = ksxtenraGraphEnqueue(caller.queue, graph, binding, outputs, wait, done);
    ksxtenraBindingDescriptorDestroy(binding);
    return status;
  }

  /// How many of the caller's output values are off the host's.
  size_t WrongValues(const Caller &caller) {
    std::vector<float> got(caller.want.size());
    EXPECT_EQ(clEnqueueReadBuffer(caller.queue, caller.out, CL_TRUE, 0, got.size() * 4,
                                  got.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i)
      wrong += !(std::fabs(got[i] - caller.want[i]) <= 1e-5f);
    return wrong;
  }

  /// One thread's rounds; what went wrong is counted, and the first problem kept in words.
  struct Tally {
    int bad = 0, completed = 0, ownFailed = 0, failedBehind = 0;
    std::string first;
    void Note(int round, const std::string &what) {
      if (bad++ == 0)
        first = "round " + std::to_string(round) + ": " + what;
    }
  };

  /// A pattern no run writes (a NaN that differs with the thread and round).
  static std::vector<uint32_t> Poison(size_t count, int thread, int round) {
    return std::vector<uint32_t>(count,
                                 0xFFA00000u | uint32_t(thread) << 16 | uint32_t(round & 0xFFFF));
  }

  static bool WritePoison(const Caller &caller, const std::vector<uint32_t> &poison) {
    return clEnqueueWriteBuffer(caller.queue, caller.out, CL_TRUE, 0, poison.size() * 4,
                                poison.data(), 0, nullptr, nullptr) == CL_SUCCESS;
  }

  /// Empty when the caller's output still holds the pattern; else what is wrong.
  static std::string Kept(const Caller &caller, const std::vector<uint32_t> &poison) {
    std::vector<uint32_t> got(poison.size());
    cl_int rc = clEnqueueReadBuffer(caller.queue, caller.out, CL_TRUE, 0, got.size() * 4,
                                    got.data(), 0, nullptr, nullptr);
    if (rc != CL_SUCCESS)
      return "reading the output after the failed run returned " + std::to_string(rc);
    if (std::memcmp(got.data(), poison.data(), got.size() * 4) != 0)
      return "the failed run wrote its output";
    return "";
  }

  ksxtenraTensor *inputA = nullptr, *inputB = nullptr;
  KernelGraph *graph = nullptr;
  std::vector<cl_command_queue> queues;
};

constexpr int kRounds = 4;

TEST_F(SharedGraph, TwoQueuesEnqueuedBeforeEitherIsWaitedFor) {
  Caller first, second;
  first.queue = NewQueue();
  second.queue = NewQueue();
  for (int round = 0; round < kRounds; ++round) {
    Prepare(first, 2 * round);
    Prepare(second, 2 * round + 1);
    ASSERT_EQ(Enqueue(first), CL_SUCCESS);
    ASSERT_EQ(Enqueue(second), CL_SUCCESS);
    clFinish(first.queue);
    clFinish(second.queue);
    EXPECT_EQ(WrongValues(first), 0u) << "round " << round;
    EXPECT_EQ(WrongValues(second), 0u) << "round " << round;
  }
}

TEST_F(SharedGraph, TwoThreadsEachOnItsOwnQueue) {
  Caller callers[2][kRounds];
  for (int t = 0; t < 2; ++t) {
    cl_command_queue q = NewQueue();
    for (int round = 0; round < kRounds; ++round) {
      callers[t][round].queue = q;
      Prepare(callers[t][round], 2 * round + t);
    }
  }
  int statuses[2] = {-1, -1};
  size_t wrong[2] = {0, 0};
  auto serve = [&](int t) {
    statuses[t] = CL_SUCCESS;
    for (int round = 0; round < kRounds; ++round) {
      int status = Enqueue(callers[t][round]);
      if (status != CL_SUCCESS)
        statuses[t] = status;
      clFinish(callers[t][round].queue);
      wrong[t] += WrongValues(callers[t][round]);
    }
  };
  std::thread other(serve, 1);
  serve(0);
  other.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(statuses[t], CL_SUCCESS) << "thread " << t;
    EXPECT_EQ(wrong[t], 0u) << "thread " << t;
  }
}

// A run on another queue behind a run whose dependency fails fails with it, and leaves
// its output as it was; once the failed run has ended, the next run runs.
TEST_F(SharedGraph, ARunBehindAFailingRunFailsWithItAndTheNextRuns) {
  Caller failing, behind, after;
  failing.queue = NewQueue();
  behind.queue = after.queue = NewQueue();
  Prepare(failing, 1);
  Prepare(behind, 2);
  Prepare(after, 3);
  cl_int rc = CL_SUCCESS;
  cl_event dependency = clCreateUserEvent(clContext, &rc);
  ASSERT_EQ(rc, CL_SUCCESS);
  cl_event done[3] = {};
  ASSERT_EQ(Enqueue(failing, dependency, &done[0]), CL_SUCCESS);
  ASSERT_EQ(Enqueue(behind, nullptr, &done[1]), CL_SUCCESS);
  clSetUserEventStatus(dependency, -1);
  EXPECT_EQ(clWaitForEvents(1, &done[0]), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_EQ(clWaitForEvents(1, &done[1]), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_EQ(WrongValues(failing), failing.want.size()) << "the failed run wrote its output";
  EXPECT_EQ(WrongValues(behind), behind.want.size()) << "the run behind it wrote its output";

  ASSERT_EQ(Enqueue(after, nullptr, &done[2]), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &done[2]), CL_SUCCESS);
  EXPECT_EQ(WrongValues(after), 0u);
  for (cl_event event : done)
    clReleaseEvent(event);
  clReleaseEvent(dependency);
}

// Runs that failed may end before the earlier runs they waited for (those held behind a
// user event not set yet); a later run still waits for those. R1 waits for a user event
// left unset; the runs between, on a second queue, wait for events that fail, and have
// ended; then R3, with no wait event of its own, waits for R1: it fails when R1's event
// fails, and both give the host's values when it completes.
struct HeldBehindFailedRow {
  const char *name;
  int failedBetween;
  bool thirdOutOfOrder; // R3 on a queue of its own, out of order; else on the second
  bool firstCompletes;
};

class SharedGraphHeldBehindFailed : public SharedGraph,
                                    public ::testing::WithParamInterface<HeldBehindFailedRow> {};

TEST_P(SharedGraphHeldBehindFailed, ALaterRunStillWaitsForTheHeldRun) {
  const HeldBehindFailedRow &row = GetParam();
  Caller first, between, third;
  first.queue = NewQueue();
  between.queue = NewQueue();
  third.queue = row.thirdOutOfOrder ? NewQueue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE)
                                    : between.queue;
  Prepare(first, 1);
  Prepare(between, 2);
  Prepare(third, 3);
  cl_int rc = CL_SUCCESS;
  cl_event firstGate = clCreateUserEvent(clContext, &rc), firstDone = nullptr,
           thirdDone = nullptr;
  ASSERT_EQ(rc, CL_SUCCESS);
  ASSERT_EQ(Enqueue(first, firstGate, &firstDone), CL_SUCCESS);
  for (int k = 0; k < row.failedBetween; ++k) {
    cl_event gate = clCreateUserEvent(clContext, &rc), done = nullptr;
    ASSERT_EQ(rc, CL_SUCCESS);
    ASSERT_EQ(Enqueue(between, gate, &done), CL_SUCCESS);
    ASSERT_EQ(clSetUserEventStatus(gate, -1), CL_SUCCESS);
    EXPECT_EQ(clWaitForEvents(1, &done), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    clReleaseEvent(done);
    clReleaseEvent(gate);
  }
  EXPECT_EQ(ExecutionStatus(firstDone), CL_QUEUED) << "R1 did not wait for its event";
  ASSERT_EQ(Enqueue(third, nullptr, &thirdDone), CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(firstGate, row.firstCompletes ? CL_COMPLETE : -1), CL_SUCCESS);

  const cl_int waited =
      row.firstCompletes ? CL_SUCCESS : CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
  EXPECT_EQ(clWaitForEvents(1, &firstDone), waited);
  EXPECT_EQ(clWaitForEvents(1, &thirdDone), waited) << "R3 did not wait for R1";
  EXPECT_EQ(WrongValues(first), row.firstCompletes ? 0u : first.want.size());
  EXPECT_EQ(WrongValues(third), row.firstCompletes ? 0u : third.want.size())
      << (row.firstCompletes ? "R3's values" : "R3 ran although R1, which it waits for, failed");
  clReleaseEvent(thirdDone);
  clReleaseEvent(firstDone);
  clReleaseEvent(firstGate);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SharedGraphHeldBehindFailed,
    ::testing::Values(HeldBehindFailedRow{"OneFailedRun_FirstFails", 1, false, false},
                      HeldBehindFailedRow{"ThreeFailedRuns_OutOfOrder_FirstFails", 3, true, false},
                      HeldBehindFailedRow{"OneFailedRun_FirstCompletes", 1, false, true},
                      HeldBehindFailedRow{"ThreeFailedRuns_OutOfOrder_FirstCompletes", 3, true,
                                          true}),
    [](const ::testing::TestParamInfo<HeldBehindFailedRow> &info) {
      return std::string(info.param.name);
    });

// Two threads, each on its own queue, enqueue the shared graph round after round, every
// run waiting for a user event that its thread then sets: to -1, or (in some rows) now
// and then to CL_COMPLETE. Before each round the output is filled with a pattern of that
// round; a failed run must leave it, and must not take the process down or hang it.
struct FailingWaitsRow {
  const char *name;
  int completeEvery; // a thread's round completes when (round + thread) % this == 0; 0: never
};

class SharedGraphFailingWaits : public SharedGraph,
                                public ::testing::WithParamInterface<FailingWaitsRow> {
protected:
  /// The thread's rounds, alternating between its two callers (inputs of their own).
  void Serve(int thread, const Caller (&callers)[2], Tally &tally) {
    const int every = GetParam().completeEvery;
    for (int round = 0; round < kFailingRounds; ++round) {
      const Caller &caller = callers[round % 2];
      const bool completes = every != 0 && (round + thread) % every == 0;
      const std::vector<uint32_t> poison = Poison(caller.want.size(), thread, round);
      if (!WritePoison(caller, poison)) {
        tally.Note(round, "the poison write failed");
        continue;
      }
      cl_int rc = CL_SUCCESS;
      cl_event gate = clCreateUserEvent(clContext, &rc), done = nullptr;
      if (rc != CL_SUCCESS) {
        tally.Note(round, "no user event: " + std::to_string(rc));
        continue;
      }
      int status = Enqueue(caller, gate, &done);
      // Lets the other thread's commands reach the runtime before the event is set.
      std::this_thread::sleep_for(std::chrono::microseconds(100 + 50 * (round % 4)));
      if (clSetUserEventStatus(gate, completes ? CL_COMPLETE : -1) != CL_SUCCESS)
        tally.Note(round, "setting the user event failed");
      clReleaseEvent(gate);
      if (status != CL_SUCCESS || done == nullptr) {
        tally.Note(round, "enqueue returned " + std::to_string(status));
        continue;
      }
      cl_int waited = clWaitForEvents(1, &done);
      cl_int ended = ExecutionStatus(done);
      clReleaseEvent(done);
      if (completes && waited == CL_SUCCESS) {
        // A completing round gives the host's values...
        if (size_t wrong = WrongValues(caller))
          tally.Note(round, std::to_string(wrong) + " values wrong after a completed run");
        ++tally.completed;
        continue;
      }
      // ...unless the graph's last run was the other thread's, still waiting for the
      // event that thread then failed: a run on another queue waits for it, and fails
      // with it.
      if (waited != CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST)
        tally.Note(round, "waiting for done returned " + std::to_string(waited));
      if (ended >= 0)
        tally.Note(round, "done ended with " + std::to_string(ended));
      std::string kept = Kept(caller, poison);
      if (!kept.empty())
        tally.Note(round, kept);
    }
    if (clFinish(callers[0].queue) != CL_SUCCESS)
      tally.Note(kFailingRounds, "clFinish failed");
  }

  // Enough rounds that the threads' enqueues and failing events meet in every order.
  static constexpr int kFailingRounds = 200;
};

TEST_P(SharedGraphFailingWaits, EveryFailedRunEndsFailedAndLeavesItsOutput) {
  Caller callers[2][2];
  for (int t = 0; t < 2; ++t) {
    cl_command_queue q = NewQueue();
    for (int c = 0; c < 2; ++c) {
      callers[t][c].queue = q;
      Prepare(callers[t][c], 2 * t + c);
    }
  }
  Tally tallies[2];
  std::thread other([&] { Serve(1, callers[1], tallies[1]); });
  Serve(0, callers[0], tallies[0]);
  other.join();
  for (int t = 0; t < 2; ++t)
    EXPECT_EQ(tallies[t].bad, 0) << "thread " << t << ", first at " << tallies[t].first;
  if (GetParam().completeEvery != 0) {
    EXPECT_GT(tallies[0].completed + tallies[1].completed, 0)
        << "no round completed, so none showed the host's values";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SharedGraphFailingWaits,
                         ::testing::Values(FailingWaitsRow{"EveryRunFails", 0},
                                           FailingWaitsRow{"EveryThirdRunCompletes", 3}),
                         [](const ::testing::TestParamInfo<FailingWaitsRow> &info) {
                           return std::string(info.param.name);
                         });

} // namespace

namespace {

// Four threads share the graph for a fixed time, each on a queue of its own (two of them
// out of order), each round on one of three callers of its own: a third of a thread's
// runs wait for a user event the thread fails, a third for one it completes, a third for
// nothing. Every run ends complete with the host's values or, when it waited for a
// failed event (its own, or through the graph's order another thread's), negative with
// its output as it was; a run whose own event failed never runs. Then, with no failure
// left, every run of every thread gives the host's values.
class SharedGraphManyThreads : public SharedGraph {
protected:
  static constexpr int kThreads = 4, kCallers = 3;
  static constexpr auto kFailingPhase = std::chrono::seconds(18);

  void Serve(int thread, Caller (&callers)[kCallers], bool failures,
             std::chrono::steady_clock::time_point deadline, Tally &tally) {
    for (int round = 0; failures ? std::chrono::steady_clock::now() < deadline : round < 4;
         ++round) {
      Caller &caller = callers[round % kCallers];
      // 0: fails, 1: completes, 2: waits for nothing
      const int kind = failures ? (round + thread) % 3 : 2;
      const std::vector<uint32_t> poison = Poison(caller.want.size(), thread, round);
      if (!WritePoison(caller, poison)) {
        tally.Note(round, "the poison write failed");
        continue;
      }
      cl_int rc = CL_SUCCESS;
      cl_event gate = kind == 2 ? nullptr : clCreateUserEvent(clContext, &rc), done = nullptr;
      int status = Enqueue(caller, gate, &done);
      if (gate) {
        // Lets the other threads' enqueues meet this one's set.
        std::this_thread::sleep_for(std::chrono::microseconds(100 + 50 * (round % 5)));
        if (clSetUserEventStatus(gate, kind == 0 ? -1 : CL_COMPLETE) != CL_SUCCESS)
          tally.Note(round, "setting the user event failed");
        clReleaseEvent(gate);
      }
      if (status != CL_SUCCESS || done == nullptr) {
        tally.Note(round, "enqueue returned " + std::to_string(status));
        continue;
      }
      const cl_int waited = clWaitForEvents(1, &done);
      const cl_int ended = ExecutionStatus(done);
      clReleaseEvent(done);
      if (waited == CL_SUCCESS && ended == CL_COMPLETE) {
        if (kind == 0)
          tally.Note(round, "a run whose own wait event failed ran");
        else if (size_t wrong = WrongValues(caller))
          tally.Note(round, std::to_string(wrong) + " values wrong after a completed run");
        ++tally.completed;
      } else if (waited == CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST && ended < 0) {
        std::string kept = Kept(caller, poison);
        if (!kept.empty())
          tally.Note(round, kept);
        ++(kind == 0 ? tally.ownFailed : tally.failedBehind);
      } else {
        tally.Note(round, "the wait returned " + std::to_string(waited) + ", done ended with " +
                              std::to_string(ended));
      }
    }
    if (clFinish(callers[0].queue) != CL_SUCCESS)
      tally.Note(-1, "clFinish failed");
  }
};

TEST_F(SharedGraphManyThreads, EveryRunRightOrFailedWithItsOutputKept) {
  Caller callers[kThreads][kCallers];
  for (int t = 0; t < kThreads; ++t) {
    cl_command_queue q = NewQueue(t % 2 ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0);
    for (int c = 0; c < kCallers; ++c) {
      callers[t][c].queue = q;
      Prepare(callers[t][c], kCallers * t + c);
    }
  }
  for (bool failures : {true, false}) {
    SCOPED_TRACE(failures ? "with failures" : "after the failures");
    const auto deadline = std::chrono::steady_clock::now() + kFailingPhase;
    Tally tallies[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] { Serve(t, callers[t], failures, deadline, tallies[t]); });
    for (std::thread &thread : threads)
      thread.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(tallies[t].bad, 0)
          << "thread " << t << " (" << tallies[t].completed << " runs completed, "
          << tallies[t].ownFailed << " failed by their own wait, " << tallies[t].failedBehind
          << " behind another's), first at " << tallies[t].first;
      EXPECT_GT(tallies[t].completed, 0) << "thread " << t << ": no run completed";
      if (failures) {
        EXPECT_GT(tallies[t].ownFailed, 0) << "thread " << t << ": no run failed";
      } else {
        EXPECT_EQ(tallies[t].completed, 4) << "thread " << t;
      }
    }
  }
}

} // namespace
