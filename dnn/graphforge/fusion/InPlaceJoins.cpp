//===- InPlaceJoins.cpp - Which joins are realised in place ---------------===//

#include <map>
#include <set>

#include "fusion/InPlaceJoins.h"
#include "model/UopNode.h"

namespace {

/// The node in every operand slot that names a node, for all nodes below the
/// roots: one entry per slot, so a node read twice by one consumer is listed twice.
using ReaderMap = std::map<const UopNode *, std::vector<const UopNode *>>;

ReaderMap CollectReaders(const std::vector<UopNode *> &roots) {
  ReaderMap readers;
  std::set<const UopNode *> visited;
  std::vector<const UopNode *> work(roots.begin(), roots.end());
  while (!work.empty()) {
    const UopNode *node = work.back();
    work.pop_back();
    if (!node || !visited.insert(node).second || node->kind == UOP_INPUT)
      continue; // an input node's operand is the caller's record, not a node
    for (const UopNode *operand : node->inputs) {
      if (!operand)
        continue;
      readers[operand].push_back(node);
      work.push_back(operand);
    }
  }
  return readers;
}

size_t ReaderSlots(const ReaderMap &readers, const UopNode *node) {
  auto found = readers.find(node);
  return found == readers.end() ? 0 : found->second.size();
}

/// The leaf parts of a join and the in-place joins nested in it, in order.
void CollectParts(UopNode *join, std::vector<const UopNode *> &parts,
                  std::vector<UopNode *> &nested) {
  for (int i = 0; i < 2; ++i) {
    UopNode *part = join->inputs[i];
    if (!part)
      continue;
    if (part->IsInPlaceJoin()) {
      nested.push_back(part);
      CollectParts(part, parts, nested);
    } else {
      parts.push_back(part);
    }
  }
}

/// Whether the kernel rooted at `node` holds an in-place join: the nodes it
/// fuses are the root and the unmaterialised nodes below it.
bool KernelHoldsInPlaceJoin(const UopNode *root) {
  std::set<const UopNode *> visited;
  std::vector<const UopNode *> work{root};
  while (!work.empty()) {
    const UopNode *node = work.back();
    work.pop_back();
    if (!node || !visited.insert(node).second || node->kind == UOP_INPUT)
      continue;
    if (node != root && node->materialized)
      continue; // read from its own buffer, not fused
    if (node->IsInPlaceJoin())
      return true;
    for (const UopNode *operand : node->inputs)
      work.push_back(operand);
  }
  return false;
}

/// Whether a part can write into the join's place: its value comes from a
/// kernel of its own (the readers look through reshapes to the node below
/// them) that nothing else reads, that writes no requested output, and that
/// places no join of its own (whose parts would have to move with it).
bool CanPlacePart(const UopNode *part, const ReaderMap &readers) {
  const UopNode *node = part;
  for (;;) {
    if (node->graphOutput || ReaderSlots(readers, node) != 1)
      return false;
    if (node->kind != UOP_RESHAPE || !node->inputs[0])
      break;
    node = node->inputs[0];
  }
  if (node->kind == UOP_INPUT || node->kind == UOP_FIXED)
    return false;
  return !KernelHoldsInPlaceJoin(node);
}

/// Whether the kernel that evaluates the join stores each of its elements where
/// it reads it, at the join's element size: the nodes from the join up to that
/// kernel's root (the first materialised one) neither broadcast nor transpose
/// nor change the element size. A broadcast that another node reads becomes a
/// kernel root of its own while the kernels are built; it is just as unfit.
bool ConsumerKeepsPlaces(const UopNode *join, const ReaderMap &readers) {
  const uint32_t size = DataTypeSize(join->layout.type);
  const UopNode *node = join;
  for (;;) {
    auto found = readers.find(node);
    if (found == readers.end() || found->second.empty())
      return false;
    const UopNode *reader = found->second.front();
    for (const UopNode *other : found->second)
      if (other != reader)
        return false; // not one kernel's node (cannot happen when not materialised)
    if (reader->kind == UOP_BROADCAST || reader->kind == UOP_TRANSPOSE ||
        DataTypeSize(reader->layout.type) != size)
      return false;
    if (reader->materialized)
      return true;
    node = reader;
  }
}

/// A join that an in-place join reads as a nested part is placed with it.
bool IsNestedJoin(const UopNode *join, const ReaderMap &readers) {
  if (!join->nestedInPlaceJoin)
    return false;
  auto found = readers.find(join);
  if (found == readers.end() || found->second.empty())
    return false;
  for (const UopNode *reader : found->second)
    if (!reader->IsInPlaceJoin())
      return false;
  return true;
}

} // namespace

void ChooseJoinPlacement(const std::vector<UopNode *> &roots) {
  const ReaderMap readers = CollectReaders(roots);
  for (const auto &entry : readers) {
    auto *join = const_cast<UopNode *>(entry.first);
    if (!join->IsInPlaceJoin() || IsNestedJoin(join, readers))
      continue;
    std::vector<const UopNode *> parts;
    std::vector<UopNode *> nested;
    CollectParts(join, parts, nested);
    bool inPlace = !parts.empty() && ConsumerKeepsPlaces(join, readers);
    for (const UopNode *part : parts)
      inPlace = inPlace && CanPlacePart(part, readers);
    for (const UopNode *inner : nested)
      inPlace = inPlace && ReaderSlots(readers, inner) == 1;
    join->params.join.partsInPlace = inPlace;
    for (UopNode *inner : nested)
      inner->params.join.partsInPlace = inPlace;
  }
}
