// Hand-built micro-op node graphs for the fusion and dump tests: nodes of a given
// kind and extents from one arena, and the driver's fusion and materialisation
// passes over the requested outputs.
#ifndef GRAPHFORGE_TESTS_NODE_GRAPH_BUILDER_H
#define GRAPHFORGE_TESTS_NODE_GRAPH_BUILDER_H

#include <initializer_list>
#include <vector>

#include "fusion/MatMulFusion.h"
#include "model/UopArena.h"
#include "model/UopNode.h"

class NodeGraphBuilder {
public:
  UopNode *Node(UopKind kind, std::initializer_list<uint64_t> sizes,
                std::initializer_list<UopNode *> inputs = {}, int32_t type = DT_F32) {
    UopNode *node = arena.NewNode();
    node->kind = kind;
    node->layout = MakeLayout(type, sizes);
    int i = 0;
    for (UopNode *input : inputs)
      node->inputs[i++] = input;
    return node;
  }
  UopNode *Input(std::initializer_list<uint64_t> sizes) {
    UopNode *node = Node(UOP_INPUT, sizes);
    // The operand slot of an input holds the caller's record; a pass that walks
    // into it reads garbage (and the sanitizer build reports it).
    node->inputs[0] = reinterpret_cast<UopNode *>(&callerRecord);
    return node;
  }

  // Marks the roots as outputs, then the driver's fusion and materialisation.
  void Prepare(std::vector<UopNode *> roots) {
    for (UopNode *root : roots)
      root->graphOutput = true;
    FuseMatMulAdditions(roots.data(), roots.size());
  }

  UopArena arena;
  ksxtenraTensor callerRecord{};
};

#endif
