//===- CompileNode.cpp - One materialised node into kernel records --------===//
//
// The records of one node: the main kernel, a stripe kernel when the node's
// matrix product is split, and then a kernel-less " Wait" record that stands for
// both. Producers are compiled first (recursively), so kernel indices run from
// producers to consumers.
//
//===----------------------------------------------------------------------===//

#include "driver/CompileNode.h"

#include <cstdio>
#include <algorithm>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codegen/KernelBuilder.h"
#include "model/UopNode.h"
#include "planning/JoinAliases.h"

namespace {

/// A join of the kernel whose parts write into its buffer (and get no buffer of
/// their own): the kernel only reads the join back.
bool IsJoinRealisedInPlace(const UopNode *fused) {
  return fused->IsInPlaceJoin() && !fused->params.join.joinNeedsKernel;
}

bool IsProducerKind(KernelArgKind kind) {
  return kind == KERNEL_ARG_PRODUCER || kind == KERNEL_ARG_DEPENDENCY;
}

char *CopyText(const std::string &text) {
  auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy)
    std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

/// An emitted module that fails verification is a fault of this compiler, not
/// of the caller's network: say which kernel and why, since the status alone
/// cannot.
void ReportInvalidModule(const std::string &head, const std::string &reason) {
  std::fprintf(stderr, "graphforge: kernel \"%s\" is not valid IR and was not built:\n%s",
               head.c_str(), reason.c_str());
}

/// Allocates a record's argument arrays of exactly n entries (zero-filled).
bool AllocateArguments(KernelNode *record, uint32_t n) {
  record->argKinds = static_cast<KernelArgKind *>(std::calloc(n ? n : 1, sizeof(KernelArgKind)));
  record->argValues = static_cast<uint64_t *>(std::calloc(n ? n : 1, sizeof(uint64_t)));
  record->argCount = n;
  return record->argKinds && record->argValues;
}

/// The plan entry of a record added after the main one (a stripe or the wait):
/// the main entry's buffer, type and ancestors, sized to the new record's index.
KernelPlanEntry EntryAfterMain(const KernelPlanEntry &main, KernelNode *record) {
  KernelPlanEntry entry;
  entry.bufferId = main.bufferId;
  entry.kernel = record;
  entry.ancestors = main.ancestors;
  entry.ancestors.resize(record->kernelIndex, false);
  entry.allElementWise = main.allElementWise;
  entry.dataType = main.dataType;
  return entry;
}

/// The reshapes between an argument and the node compiled for it hold that node's
/// elements in the same order: they share its record, so that no later kernel
/// evaluates the node a second time.
void ShareRecordWithReshapes(UopNode *view, const UopNode *holder, KernelNode *record,
                             NodeRecordMap &nodeToRecord) {
  for (; view && view != holder; view = view->inputs[0])
    nodeToRecord[view] = record;
}

/// The compilation of one node. Holds what this call allocated so that a
/// failure can give back exactly that.
class NodeCompiler {
public:
  NodeCompiler(CompileSession &session, UopNode *node, int *status, bool planBuffer,
               uint64_t outputOffset)
      : session(session), node(node), status(status), planBuffer(planBuffer),
        outputOffset(outputOffset) {}

  ~NodeCompiler() {
    std::free(argNodes);
    delete[] argUsed;
    delete[] argOffsets;
  }

  /// What Resolve stopped at: every argument resolved, a producer that must be
  /// compiled first (described by pending*), or a failure with *status set.
  enum class Step { Resolved, NeedsProducer, Failed };

  bool SetUp();
  /// Frees this compilation's IR while producers compile.
  void Suspend();
  Step Resolve();
  /// Takes the producer compiled for the pending argument and moves past it.
  void ProducerCompiled(KernelNode *producer);
  KernelNode *Finish();
  void Fail();

  UopNode *pendingNode = nullptr;
  bool pendingPlansBuffer = true;
  uint64_t pendingOffset = 0;

private:
  bool ResolveArgument(uint32_t j);
  bool EmitModules();
  bool Rebuild();
  bool IsPartOfJoinInPlace(const UopNode *arg) const;
  void PlanFirstKernel();
  bool CopyStripeKernel();
  bool BuildKernels();
  bool BuildKernel(unsigned i);
  bool MakeWaitRecord();
  void RealiseInPlaceJoins();
  void AddConsumer(KernelNode *producer, KernelNode *consumer);
  bool Error(int code) {
    *status = code;
    return false;
  }

  CompileSession &session;
  UopNode *node;
  int *status;
  bool planBuffer;
  uint64_t outputOffset;

  KernelBuilder builder;
  UopNode **argNodes = nullptr;
  bool *argUsed = nullptr;
  uint64_t *argOffsets = nullptr;
  uint32_t argTotal = 0;
  uint32_t nextArg = 0;
  bool suspended = false;
  std::vector<UopNode *> fusedNodes;
  KernelNode *records[3] = {nullptr, nullptr, nullptr}; ///< main, stripe, wait
  KernelNode *result = nullptr;
};

bool NodeCompiler::EmitModules() {
  int rc = builder.SetupModules(node, session.context->clDevice, outputOffset);
  if (rc != CL_SUCCESS)
    return Error(rc);
  if (builder.kernelCount < 1 || builder.kernelCount > 2)
    return Error(KERNEL_STATUS_UNSUPPORTED);
  return true;
}

bool NodeCompiler::SetUp() {
  if (!EmitModules())
    return false;
  if (!builder.ExportArguments(&argNodes, &argUsed, &argOffsets, &argTotal))
    return Error(CL_OUT_OF_HOST_MEMORY);
  if (argTotal < 1) // every kernel writes at least its own output
    return Error(KERNEL_STATUS_UNSUPPORTED);
  fusedNodes.assign(builder.fusedNodes.begin(), builder.fusedNodes.end());

  for (unsigned i = 0; i < builder.kernelCount; ++i) {
    records[i] = static_cast<KernelNode *>(std::calloc(1, sizeof(KernelNode)));
    if (!records[i])
      return Error(CL_OUT_OF_HOST_MEMORY);
  }
  // The output entry (last) is the kernel's own buffer, not a listed argument.
  if (!AllocateArguments(records[0], argTotal - 1))
    return Error(CL_OUT_OF_HOST_MEMORY);
  return true;
}

bool NodeCompiler::IsPartOfJoinInPlace(const UopNode *arg) const {
  for (const UopNode *fused : fusedNodes) {
    if (!IsJoinRealisedInPlace(fused) || !fused->params.join.parts)
      continue;
    for (const JoinPart &part : *fused->params.join.parts)
      if (SkipReshapes(part.part) == arg)
        return true;
  }
  return false;
}

void NodeCompiler::AddConsumer(KernelNode *producer, KernelNode *consumer) {
  if (producer->kernelIndex < session.entries.size())
    session.entries[producer->kernelIndex].consumers.push_back(consumer);
}

bool NodeCompiler::ResolveArgument(uint32_t j) {
  KernelNode *first = records[0];
  UopNode *arg = ResolveRecordNode(argNodes[j], session.nodeToRecord);
  const KernelArgKind producerKind = argUsed[j] ? KERNEL_ARG_PRODUCER : KERNEL_ARG_DEPENDENCY;

  if (arg->kind == UOP_INPUT) {
    first->argKinds[j] = KERNEL_ARG_INPUT;
    first->argValues[j] = reinterpret_cast<uint64_t>(arg->InputRecord());
    uint64_t &bytes = session.inputBytes[arg->InputRecord()];
    bytes = std::max(bytes, arg->ByteSize());
    return true;
  }

  auto found = session.nodeToRecord.find(arg);
  if (found != session.nodeToRecord.end()) {
    first->argValues[j] = reinterpret_cast<uint64_t>(found->second);
    if (arg->kind == UOP_FIXED) {
      first->argKinds[j] = KERNEL_ARG_CONSTANT;
    } else {
      first->argKinds[j] = producerKind;
      AddConsumer(static_cast<KernelNode *>(found->second), first);
      ShareRecordWithReshapes(argNodes[j], arg, static_cast<KernelNode *>(found->second),
                              session.nodeToRecord);
    }
    return true;
  }

  if (arg->kind == UOP_FIXED) {
    cl_int rc = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(
        session.context->clContext,
        CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR | CL_MEM_HOST_NO_ACCESS, arg->ByteSize(),
        const_cast<void *>(arg->params.fixed.data), &rc);
    if (!buffer)
      return Error(rc != CL_SUCCESS ? rc : CL_OUT_OF_RESOURCES);
    // Entered at once: from here on the map owns the buffer until the graph does.
    session.nodeToRecord[arg] = buffer;
    first->argKinds[j] = KERNEL_ARG_CONSTANT;
    first->argValues[j] = reinterpret_cast<uint64_t>(buffer);
    return true;
  }

  // A part of a join realised in place writes into the join's buffer, so a
  // buffer of its own would be planned and then left unused.
  pendingNode = arg;
  pendingPlansBuffer = !IsPartOfJoinInPlace(arg);
  pendingOffset = argOffsets[j];
  return true;
}

void NodeCompiler::Suspend() {
  builder.DiscardModules();
  suspended = true;
}

/// Emits the modules again once the producers are compiled. The body writer
/// lists each join's parts as it goes, so the lists of the joins fused here are
/// emptied first; the arguments must come out as they did the first time.
bool NodeCompiler::Rebuild() {
  for (UopNode *fused : fusedNodes)
    if (fused->kind == UOP_JOIN && fused->params.join.parts)
      fused->params.join.parts->clear();
  if (!EmitModules())
    return false;
  UopNode **nodes = nullptr;
  bool *used = nullptr;
  uint64_t *offsets = nullptr;
  uint32_t total = 0;
  if (!builder.ExportArguments(&nodes, &used, &offsets, &total))
    return Error(CL_OUT_OF_HOST_MEMORY);
  bool same = total == argTotal;
  for (uint32_t j = 0; same && j < total; ++j)
    same = nodes[j] == argNodes[j] && used[j] == argUsed[j] && offsets[j] == argOffsets[j];
  std::free(nodes);
  delete[] used;
  delete[] offsets;
  if (!same)
    return Error(KERNEL_STATUS_UNSUPPORTED);
  fusedNodes.assign(builder.fusedNodes.begin(), builder.fusedNodes.end());
  suspended = false;
  return true;
}

NodeCompiler::Step NodeCompiler::Resolve() {
  for (; nextArg + 1 < argTotal; ++nextArg) {
    if (!ResolveArgument(nextArg))
      return Step::Failed;
    if (pendingNode)
      return Step::NeedsProducer;
  }
  if (suspended && !Rebuild())
    return Step::Failed;
  return Step::Resolved;
}

void NodeCompiler::ProducerCompiled(KernelNode *producer) {
  KernelNode *first = records[0];
  const uint32_t j = nextArg++;
  UopNode *arg = pendingNode;
  pendingNode = nullptr;
  session.nodeToRecord[arg] = producer;
  ShareRecordWithReshapes(argNodes[j], arg, producer, session.nodeToRecord);
  first->argKinds[j] = argUsed[j] ? KERNEL_ARG_PRODUCER : KERNEL_ARG_DEPENDENCY;
  first->argValues[j] = reinterpret_cast<uint64_t>(producer);
  AddConsumer(producer, first);
}

void NodeCompiler::PlanFirstKernel() {
  KernelNode *first = records[0];
  first->kernelIndex = session.kernelCounter++;

  bool allElementWise = true;
  for (UopNode *fused : fusedNodes)
    allElementWise = allElementWise && fused->IsElementWise();

  int32_t bufferId = -1;
  if (planBuffer) {
    PlannedBuffer buffer;
    buffer.byteSize = node->ByteSize();
    buffer.id = session.bufferCounter;
    buffer.groupId = -1;
    session.buffers.push_back(buffer);
    bufferId = int32_t(session.bufferCounter++);
  }

  KernelPlanEntry entry;
  entry.bufferId = bufferId;
  entry.kernel = first;
  entry.allElementWise = allElementWise;
  entry.dataType = node->layout.type;
  session.entries.push_back(entry);
  MarkKernelAncestors(session.entries, first->kernelIndex);
}

bool NodeCompiler::CopyStripeKernel() {
  KernelNode *first = records[0];
  KernelNode *stripe = records[1];
  if (!AllocateArguments(stripe, first->argCount))
    return Error(CL_OUT_OF_HOST_MEMORY);
  for (uint32_t j = 0; j < first->argCount; ++j) {
    stripe->argKinds[j] = first->argKinds[j];
    stripe->argValues[j] = first->argValues[j];
    if (IsProducerKind(first->argKinds[j]))
      AddConsumer(reinterpret_cast<KernelNode *>(first->argValues[j]), stripe);
  }
  stripe->kernelIndex = session.kernelCounter++;

  session.entries.push_back(EntryAfterMain(session.entries[first->kernelIndex], stripe));
  return true;
}

bool NodeCompiler::BuildKernel(unsigned i) {
  KernelNode *record = records[i];
  const ksxtenraContext *context = session.context;

  std::string head = std::to_string(record->kernelIndex) + (i == 0 ? " Main" : " Stripe");
  builder.modules[i]->setModuleIdentifier(head);

  uint8_t *bytes = nullptr;
  size_t size = 0;
  std::string invalidReason;
  int written = WriteModuleBitcode(builder, i, &bytes, &size, &invalidReason);
  if (written == KERNEL_STATUS_UNSUPPORTED)
    ReportInvalidModule(head, invalidReason);
  if (written != CL_SUCCESS)
    return Error(written);
  if (context->dumpSPIR)
    DumpSpirModule(bytes, size);

  for (int d = 0; d < 3; ++d) {
    record->global[d] = size_t(builder.globalSize[i][d]);
    record->local[d] = size_t(builder.localSize[i][d]);
  }
  std::string options = KernelBuildOptions(record->global, record->local);
  int rc = BuildKernelFromBitcode(context->clContext, context->clDevice, bytes, size,
                                  options.c_str(), &record->kernel);
  std::free(bytes);
  if (rc != CL_SUCCESS)
    return Error(rc);

  if (!fusedNodes.empty()) {
    record->description =
        CopyText(DescribeKernel(head, fusedNodes.data(), fusedNodes.size(), record->global,
                                record->local, record->kernel, context->clDevice));
    if (!record->description)
      return Error(CL_OUT_OF_HOST_MEMORY);
  }
  return true;
}

bool NodeCompiler::BuildKernels() {
  for (unsigned i = 0; i < builder.kernelCount; ++i)
    if (!BuildKernel(i))
      return false;
  return true;
}

bool NodeCompiler::MakeWaitRecord() {
  KernelNode *main = records[0];
  KernelNode *stripe = records[1];
  KernelNode *wait = static_cast<KernelNode *>(std::calloc(1, sizeof(KernelNode)));
  records[2] = wait;
  if (!wait || !AllocateArguments(wait, 2) || !(wait->description = CopyText(" Wait")))
    return Error(CL_OUT_OF_HOST_MEMORY);
  wait->argKinds[0] = wait->argKinds[1] = KERNEL_ARG_PRODUCER;
  wait->argValues[0] = reinterpret_cast<uint64_t>(main);
  wait->argValues[1] = reinterpret_cast<uint64_t>(stripe);
  wait->kernelIndex = session.kernelCounter++;
  AddConsumer(main, wait);
  AddConsumer(stripe, wait);

  KernelPlanEntry entry = EntryAfterMain(session.entries[main->kernelIndex], wait);
  entry.ancestors[main->kernelIndex] = true;
  entry.ancestors[stripe->kernelIndex] = true;
  session.entries.push_back(entry);
  return true;
}

void NodeCompiler::RealiseInPlaceJoins() {
  bool onlyInPlaceJoins = true;
  for (UopNode *fused : fusedNodes) {
    if (IsJoinRealisedInPlace(fused))
      PropagateJoinAliases(fused, session.entries, result, session.nodeToRecord);
    else
      onlyInPlaceJoins = false;
  }
  // The parts write straight into the join's buffer: nothing is left to run.
  if (onlyInPlaceJoins && result->kernel) {
    clReleaseKernel(result->kernel);
    result->kernel = nullptr;
  }
}

KernelNode *NodeCompiler::Finish() {
  PlanFirstKernel();
  if (builder.kernelCount == 2 && !CopyStripeKernel())
    return nullptr;
  if (!BuildKernels())
    return nullptr;
  if (builder.kernelCount == 2 && !MakeWaitRecord())
    return nullptr;
  result = builder.kernelCount == 2 ? records[2] : records[0];
  RealiseInPlaceJoins();
  session.nodeToRecord[node] = result;
  return result;
}

void NodeCompiler::Fail() {
  // Only this call's records: producers and constant buffers belong to the
  // session (plan entries and the node-to-record map) whatever happens here.
  for (KernelNode *&record : records) {
    if (!record)
      continue;
    for (KernelPlanEntry &entry : session.entries)
      if (entry.kernel == record)
        entry.kernel = nullptr;
    FreeKernelRecord(record);
    record = nullptr;
  }
}

} // namespace

/// Producers are compiled before their consumers from an explicit stack of
/// node compilations, in the order a recursive walk over the arguments would
/// take: a compilation that meets an argument whose producer is not compiled
/// yet waits on the stack while that producer is compiled, then resumes.
KernelNode *CompileNode(CompileSession &session, UopNode *node, int *status, bool planBuffer,
                        uint64_t outputOffset) {
  int localStatus = CL_SUCCESS;
  if (!status)
    status = &localStatus;
  std::vector<std::unique_ptr<NodeCompiler>> stack;
  KernelNode *result = nullptr;
  try {
    stack.push_back(std::make_unique<NodeCompiler>(session, node, status, planBuffer,
                                                   outputOffset));
    bool ok = stack.back()->SetUp();
    while (ok && !stack.empty()) {
      NodeCompiler &top = *stack.back();
      const NodeCompiler::Step step = top.Resolve();
      if (step == NodeCompiler::Step::Failed) {
        ok = false;
      } else if (step == NodeCompiler::Step::NeedsProducer) {
        // One compilation's IR alive at a time: the waiting one lets go of its own.
        top.Suspend();
        stack.push_back(std::make_unique<NodeCompiler>(session, top.pendingNode, status,
                                                       top.pendingPlansBuffer,
                                                       top.pendingOffset));
        ok = stack.back()->SetUp();
      } else if (KernelNode *done = top.Finish()) {
        stack.pop_back();
        if (stack.empty())
          result = done;
        else
          stack.back()->ProducerCompiled(done);
      } else {
        ok = false;
      }
    }
  } catch (const std::bad_alloc &) {
    *status = CL_OUT_OF_HOST_MEMORY;
    result = nullptr;
  }
  if (!result) {
    if (*status == CL_SUCCESS)
      *status = CL_OUT_OF_HOST_MEMORY;
    // Each waiting compilation gives back its own records, innermost first.
    while (!stack.empty()) {
      stack.back()->Fail();
      stack.pop_back();
    }
  }
  return result;
}
