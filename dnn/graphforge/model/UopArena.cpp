//===- UopArena.cpp - Single owner of the micro-op nodes of one compile ---===//

#include "model/UopArena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "model/UopNode.h"

namespace {
/// Frees what a node owns besides itself.
void FreeNodeContents(UopNode *node) {
  // Owned data is released with free, so whoever sets ownsData must have allocated it with malloc
  // or calloc.
  if (node->kind == UOP_FIXED && node->params.fixed.ownsData)
    std::free(const_cast<void *>(node->params.fixed.data));
  // A join that never got a part holds nullptr here, which delete accepts.
  if (node->kind == UOP_JOIN)
    delete node->params.join.parts;
}
} // namespace

UopArena::~UopArena() {
  for (UopNode *node : nodes) {
    FreeNodeContents(node);
    std::free(node);
  }
}

UopNode *UopArena::NewNode() {
  if (nodes.size() >= nodeLimit)
    return nullptr;
  auto *node = static_cast<UopNode *>(std::calloc(1, sizeof(UopNode)));
  if (!node)
    return nullptr;
  // Growing the vector can throw; the node is then unrecorded and the destructor would miss it, so
  // it is freed here.
  try {
    nodes.push_back(node);
  } catch (const std::bad_alloc &) {
    std::free(node);
    return nullptr;
  }
  return node;
}

bool UopArena::owns(const UopNode *node) const {
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}
