//===- GraphCompiler.cpp - genKSXTENRAGraph: the compiler's phase order ---===//
//
// lower every requested output (one memo map for the call) -> fold constants ->
// fuse matrix products into their additions -> mark materialised nodes ->
// compile each output's node into kernel records -> plan and bind the
// intermediate buffers. The node graph lives in a UopArena for the length of
// the call; the kernel records and OpenCL objects go to the caller's graph.
//
//===----------------------------------------------------------------------===//

#include <cstdlib>
#include <map>
#include <new>
#include <set>
#include <vector>

#include "driver/CompileNode.h"
#include "dumps/GraphDump.h"
#include "folding/Folding.h"
#include "lowering/Lowering.h"
#include "fusion/MatMulFusion.h"
#include "model/UopArena.h"
#include "model/UopNode.h"
#include "lowering/ConvolutionSizes.h"
#include "fusion/InPlaceJoins.h"

namespace {

void SetStatus(int *status, int code) {
  if (status)
    *status = code;
}

/// A whole-tensor copy of `source`, materialised as a requested output of its own.
UopNode *NewOutputCopy(UopArena &arena, UopNode *source) {
  UopNode *copy = arena.NewNode();
  if (!copy)
    return nullptr;
  copy->kind = UOP_COPY;
  copy->layout = source->layout;
  for (int32_t d = 0; d < source->layout.ndims && d < 6; ++d) {
    copy->params.copy.start[d] = 0;
    copy->params.copy.end[d] = source->layout.dims[d].size - 1;
    copy->params.copy.step[d] = 1;
  }
  copy->inputs[0] = source;
  copy->materialized = true;
  copy->graphOutput = true;
  return copy;
}

class GraphCompiler {
public:
  GraphCompiler(const ksxtenraContext *context, uint32_t count, ksxtenraTensor *const outputs[],
                int *status)
      : context(context), count(count), requested(outputs), status(status), lowering(arena) {
    session.context = context;
    session.outputCount = count;
  }

  KernelGraph *Run();

private:
  bool Lower();
  void Prepare();
  bool CompileOutputs();
  KernelNode *CompileOutput(uint32_t i);
  bool NeedsOwnCopy(const UopNode *root, const KernelNode *record) const;
  void AssignOutputIndex(KernelNode *record, uint32_t i, std::set<const KernelNode *> &seen);
  bool PlanBuffers();
  bool RecordBufferSizes();
  bool EveryKernelHasABuffer();
  KernelGraph *Fail(int code);

  const ksxtenraContext *context;
  uint32_t count;
  ksxtenraTensor *const *requested;
  int *status;

  UopArena arena; // owns every node of the call; destroyed last
  LoweringState lowering;
  std::vector<UopNode *> roots;
  CompileSession session;
  ExcludedBufferSet excluded;
  std::set<const KernelNode *> outputRecords;
  std::set<const KernelNode *> outputWriters; ///< records that write a caller's buffer
  BufferGroupList groups;
  KernelGraph *graph = nullptr;
};

bool GraphCompiler::Lower() {
  roots.assign(count, nullptr);
  // A network beyond the kernels (-59) is still checked to its last output: a
  // malformed record in any of them is reported instead, with -30.
  int unbuilt = CL_SUCCESS;
  for (uint32_t i = 0; i < count; ++i) {
    int code = CL_SUCCESS;
    roots[i] = LowerTensor(requested[i], lowering, &code);
    if (!roots[i]) {
      code = code != CL_SUCCESS ? code : CL_INVALID_VALUE;
      if (code != CL_INVALID_OPERATION) {
        SetStatus(status, code);
        return false;
      }
      unbuilt = code;
      continue;
    }
    auto found = lowering.memo.find(requested[i]);
    (found != lowering.memo.end() ? found->second : roots[i])->graphOutput = true;
  }
  if (unbuilt != CL_SUCCESS) {
    SetStatus(status, unbuilt);
    return false;
  }
  return true;
}

void GraphCompiler::Prepare() {
  for (UopNode *root : roots)
    FoldConstants(root);
  FuseMatMulAdditions(roots.data(), roots.size());
  ChooseJoinPlacement(roots);
  if (context->dumpTensorGraph)
    WriteUopGraphDot(roots.data(), count);
}

/// A requested output gets a kernel of its own that copies the value into its
/// buffer when its record cannot write that buffer itself: a graph input or a
/// constant has no kernel, a record already writes another requested output's
/// buffer, or a record writes into the buffer of an in-place join.
bool GraphCompiler::NeedsOwnCopy(const UopNode *root, const KernelNode *record) const {
  if (root->kind == UOP_INPUT || root->kind == UOP_FIXED)
    return true;
  if (!record)
    return false;
  if (outputRecords.count(record))
    return true;
  return session.entries[record->kernelIndex].joinTarget != nullptr;
}

KernelNode *GraphCompiler::CompileOutput(uint32_t i) {
  UopNode *root = roots[i];
  if (root->ElementCount() == 0)
    return CompileEmptyResult(session, status);
  KernelNode *record = nullptr;
  auto found = session.nodeToRecord.find(root);
  if (found != session.nodeToRecord.end() && root->kind != UOP_FIXED)
    record = static_cast<KernelNode *>(found->second);

  if (NeedsOwnCopy(root, record)) {
    UopNode *copy = NewOutputCopy(arena, root);
    if (!copy) {
      SetStatus(status, CL_OUT_OF_HOST_MEMORY);
      return nullptr;
    }
    return CompileNode(session, copy, status, true, 0);
  }
  if (record)
    return record;
  return CompileNode(session, root, status, true, 0);
}

/// The record writes requested output i's buffer, and so do the records it stands
/// for (the main and stripe kernels behind a kernel-less record) and the parts
/// that write into its buffer in place.
void GraphCompiler::AssignOutputIndex(KernelNode *record, uint32_t i,
                                      std::set<const KernelNode *> &seen) {
  if (!record || !seen.insert(record).second)
    return;
  record->outputIndex = i;
  if (!record->kernel)
    for (uint32_t a = 0; a < record->argCount; ++a)
      if (record->argKinds[a] == KERNEL_ARG_PRODUCER)
        AssignOutputIndex(reinterpret_cast<KernelNode *>(record->argValues[a]), i, seen);
  for (const KernelPlanEntry &entry : session.entries)
    if (entry.joinTarget == record)
      AssignOutputIndex(entry.kernel, i, seen);
}

bool GraphCompiler::CompileOutputs() {
  for (uint32_t i = 0; i < count; ++i) {
    KernelNode *record = CompileOutput(i);
    if (!record)
      return false;
    excluded.insert(session.entries[record->kernelIndex].bufferId);
    graph->outputs[i] = record;
    outputRecords.insert(record);
    std::set<const KernelNode *> seen;
    AssignOutputIndex(record, i, seen);
    outputWriters.insert(seen.begin(), seen.end());
  }
  return true;
}

bool GraphCompiler::PlanBuffers() {
  int code;
  if (context->reuseBuffers) {
    ComputeBufferInterference(session.buffers, session.entries);
    code = AllocateSharedBuffers(groups, session.buffers, context, excluded);
  } else {
    code = AllocateBuffers(groups, session.buffers, context, excluded);
  }
  if (code != CL_SUCCESS) {
    SetStatus(status, code);
    return false;
  }
  BindBuffersToKernels(session.entries, session.buffers, groups, excluded);
  return true;
}

/// What enqueue checks the caller's buffers against: the context, the bytes each
/// requested output holds and the bytes the kernels read from each graph input.
bool GraphCompiler::RecordBufferSizes() {
  graph->context = context->clContext;
  graph->outputBytes = static_cast<uint64_t *>(std::calloc(count ? count : 1, sizeof(uint64_t)));
  const size_t inputs = session.inputBytes.size();
  graph->inputs = static_cast<const ksxtenraTensor **>(
      std::calloc(inputs ? inputs : 1, sizeof(ksxtenraTensor *)));
  graph->inputBytes = static_cast<uint64_t *>(std::calloc(inputs ? inputs : 1, sizeof(uint64_t)));
  if (!graph->outputBytes || !graph->inputs || !graph->inputBytes) {
    SetStatus(status, CL_OUT_OF_HOST_MEMORY);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i)
    graph->outputBytes[i] = roots[i]->ByteSize();
  for (const auto &input : session.inputBytes) {
    graph->inputs[graph->inputCount] = input.first;
    graph->inputBytes[graph->inputCount++] = input.second;
  }
  return true;
}

/// A kernel without a buffer of its own would write into the caller's output
/// buffer of its output index at enqueue; that is right only for the records that
/// write a requested output.
bool GraphCompiler::EveryKernelHasABuffer() {
  for (const KernelPlanEntry &entry : session.entries) {
    const KernelNode *record = entry.kernel;
    if (record && record->kernel && !record->output && !outputWriters.count(record)) {
      SetStatus(status, CL_INVALID_OPERATION);
      return false;
    }
  }
  return true;
}

KernelGraph *GraphCompiler::Fail(int code) {
  if (code != CL_SUCCESS)
    SetStatus(status, code);
  DiscardSession(session);
  if (graph) {
    std::free(graph->outputs);
    std::free(graph->outputBytes);
    std::free(graph->inputs);
    std::free(graph->inputBytes);
    std::free(graph);
    graph = nullptr;
  }
  return nullptr;
}

KernelGraph *GraphCompiler::Run() {
  if (context->reuseBuffers)
    SetWinogradFlag();
  if (!Lower())
    return nullptr; // the arena frees every node made so far
  Prepare();

  graph = static_cast<KernelGraph *>(std::calloc(1, sizeof(KernelGraph)));
  if (!graph)
    return Fail(CL_OUT_OF_HOST_MEMORY);
  graph->outputs = static_cast<KernelNode **>(std::calloc(count ? count : 1, sizeof(KernelNode *)));
  if (!graph->outputs)
    return Fail(CL_OUT_OF_HOST_MEMORY);

  if (!CompileOutputs() || !PlanBuffers() || !EveryKernelHasABuffer() || !RecordBufferSizes())
    return Fail(CL_SUCCESS); // the status is already set
  graph->outputCount = count;
  graph->kernelCount = session.kernelCounter;

  if (context->printBuffers)
    PrintBufferMap(groups, session.buffers);
  if (context->dumpTensorGraph)
    WriteKernelGraphDot(graph, session.entries, session.buffers);
  if (pthread_mutex_init(&graph->runs.lock, nullptr) != 0)
    return Fail(CL_OUT_OF_HOST_MEMORY);
  SetStatus(status, CL_SUCCESS);
  KernelGraph *result = graph;
  graph = nullptr;
  return result;
}

} // namespace

extern "C" KernelGraph *genKSXTENRAGraph(const ksxtenraContext *context, uint32_t count,
                                         ksxtenraTensor *const outputs[], int *status) {
  if (!context || (count > 0 && !outputs)) {
    SetStatus(status, CL_INVALID_VALUE);
    return nullptr;
  }
  try {
    GraphCompiler compiler(context, count, outputs, status);
    return compiler.Run();
  } catch (const std::bad_alloc &) {
    SetStatus(status, CL_OUT_OF_HOST_MEMORY);
    return nullptr;
  }
}
