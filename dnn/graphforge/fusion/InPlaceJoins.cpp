//===- InPlaceJoins.cpp - Which joins are realised in place ---------------===//

#include <map>
#include <set>

#include "fusion/InPlaceJoins.h"
#include "model/UopNode.h"

namespace {

/// How many operand slots of the graph below the roots name each node.
using ReaderCounts = std::map<const UopNode *, unsigned>;

void CountReaders(const std::vector<UopNode *> &roots, ReaderCounts &readers) {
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
      ++readers[operand];
      work.push_back(operand);
    }
  }
}

/// The parts of an in-place join, through nested in-place joins, and whether
/// each of them and each nested join is read by its join alone.
bool CollectJoinParts(const UopNode *join, const ReaderCounts &readers,
                      std::vector<const UopNode *> &parts) {
  bool readOnce = true;
  for (int i = 0; i < 2; ++i) {
    const UopNode *part = join->inputs[i];
    if (!part)
      continue;
    auto found = readers.find(part);
    if (found != readers.end() && found->second > 1)
      readOnce = false;
    if (part->IsInPlaceJoin())
      readOnce = CollectJoinParts(part, readers, parts) && readOnce;
    else
      parts.push_back(part);
  }
  return readOnce;
}

/// Whether a top-level in-place join is realised in place: every part can write
/// into its buffer. A part that cannot (a graph input, fixed data or a requested
/// output) makes the consuming kernel select from each part's own buffer instead.
bool WritesPartsInPlace(const std::vector<const UopNode *> &parts) {
  for (const UopNode *part : parts)
    if (part->graphOutput || part->kind == UOP_INPUT || part->kind == UOP_FIXED)
      return false;
  return true;
}

/// Whether the kernel of a part holds a join realised in place: the nodes it
/// fuses are the unmaterialised ones below it.
bool KernelHoldsInPlaceJoin(const UopNode *part, const ReaderCounts &readers) {
  std::set<const UopNode *> visited;
  std::vector<const UopNode *> work{part};
  while (!work.empty()) {
    const UopNode *node = work.back();
    work.pop_back();
    if (!node || !visited.insert(node).second || node->kind == UOP_INPUT)
      continue;
    if (node != part && node->materialized)
      continue; // read from its own buffer, not fused
    if (node->IsInPlaceJoin() && !node->nestedInPlaceJoin) {
      std::vector<const UopNode *> parts;
      CollectJoinParts(node, readers, parts);
      if (WritesPartsInPlace(parts))
        return true;
    }
    for (const UopNode *operand : node->inputs)
      work.push_back(operand);
  }
  return false;
}

} // namespace

/// The parts of a join realised in place write straight into the join's buffer
/// at their element offsets, and the consuming kernel reads the join back from
/// its own output buffer. Two shapes cannot be placed that way: a part that
/// another node reads too (or that the join reads twice) would have to be at two
/// places; and a part whose own kernel realises an inner join in place would have
/// to place the inner parts inside the outer join's buffer as well. Such a join
/// keeps its own kernel instead, which this compiler does not write, so creation
/// fails with a status rather than running with misplaced data.
void KeepUnplaceableJoinsOutOfPlace(const std::vector<UopNode *> &roots) {
  ReaderCounts readers;
  CountReaders(roots, readers);
  std::vector<UopNode *> joins;
  for (const auto &entry : readers)
    if (entry.first->IsInPlaceJoin() && !entry.first->nestedInPlaceJoin)
      joins.push_back(const_cast<UopNode *>(entry.first));

  std::vector<UopNode *> unsafe;
  for (UopNode *join : joins) {
    std::vector<const UopNode *> parts;
    const bool readOnce = CollectJoinParts(join, readers, parts);
    if (!WritesPartsInPlace(parts))
      continue;
    bool placeable = readOnce;
    for (const UopNode *part : parts)
      placeable = placeable && !KernelHoldsInPlaceJoin(part, readers);
    if (!placeable)
      unsafe.push_back(join);
  }
  for (UopNode *join : unsafe)
    join->materialized = true;
}
