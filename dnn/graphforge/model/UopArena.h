//===- UopArena.h - Single owner of the micro-op nodes of one compile -----===//
//
// Every UopNode created during one genKSXTENRAGraph call is allocated from one
// UopArena, and only the arena frees nodes: when it is destroyed it frees every
// node it handed out exactly once, together with what each node owns (the host
// data of a folded UOP_FIXED node, the part list of a UOP_JOIN node).
//
// Passes therefore never free a node themselves. A pass that replaces or folds a
// node simply stops pointing at the old operand; the operand stays valid until
// the end of the compile, so any other node that still reads it (one fixed
// filter shared by two convolutions, a product read by two consumers) is safe.
// The success path and every failure path of the driver end the same way: the
// arena goes out of scope.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_UOPARENA_H
#define GRAPHFORGE_UOPARENA_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct UopNode;

class UopArena {
public:
  UopArena() = default;
  UopArena(const UopArena &) = delete;
  UopArena &operator=(const UopArena &) = delete;
  ~UopArena();

  /// A zero-filled node owned by the arena, or nullptr when memory runs out.
  UopNode *NewNode();

  /// Number of nodes handed out so far (for tests and dumps).
  size_t size() const { return nodes.size(); }

  /// Whether the node was handed out by this arena.
  bool owns(const UopNode *node) const;

  /// Makes NewNode fail once the arena holds limit nodes, as if memory ran
  /// out (for tests of the out-of-memory paths).
  void LimitNodes(size_t limit) { nodeLimit = limit; }

private:
  std::vector<UopNode *> nodes;
  size_t nodeLimit = SIZE_MAX;
};

#endif // GRAPHFORGE_UOPARENA_H
