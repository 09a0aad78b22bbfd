//===- UopGraphDot.cpp - "uop_graph.dot" ----------------------------------===//

#include "dumps/GraphDump.h"

#include <vector>
#include "model/UopNode.h"

#include <sstream>
#include <string>

namespace {

constexpr size_t kMaxShapeText = 99;

// The label's quote opens with the kind name and closes after the shape text, so the lines written
// between them must stay inside the string.
void WriteLabel(FILE *file, const UopNode *node) {
  const char *name = node->KindName();
  fprintf(file, "\"%p\" [label=\"%s\n", static_cast<const void *>(node), name ? name : "");
  // Three lines of four values: start, end and step. The casts make the arguments match %zu
  // whatever the width of the fields.
  if (node->kind == UOP_COPY) {
    const CopyParams &c = node->params.copy;
    fprintf(file, "%zux%zux%zux%zu\n%zux%zux%zux%zu\n%zux%zux%zux%zu\n", size_t(c.start[0]),
            size_t(c.start[1]), size_t(c.start[2]), size_t(c.start[3]), size_t(c.end[0]),
            size_t(c.end[1]), size_t(c.end[2]), size_t(c.end[3]), size_t(c.step[0]),
            size_t(c.step[1]), size_t(c.step[2]), size_t(c.step[3]));
  } else if (node->kind == UOP_JOIN) {
    const JoinParams &j = node->params.join;
    fprintf(file, "%dx%zux%zu\n", j.axis, size_t(j.joinOffset), size_t(j.joinStride));
  }
  std::ostringstream shape;
  DescribeTensor(shape, node->layout);
  std::string text = shape.str().substr(0, kMaxShapeText);
  fprintf(file, "%s\"", text.c_str());
  // Materialized graph outputs are blue double circles and other materialized nodes red. A node
  // that is not materialized keeps the default look, even if it is a graph output.
  if (node->materialized) {
    if (node->graphOutput)
      fprintf(file, "\ncolor=blue\nshape=doublecircle");
    else
      fprintf(file, "\ncolor=red");
  }
  fprintf(file, "];\n");
}

} // namespace

/// Depth first from an explicit stack, in the order of a recursive writer: the
/// node's label, then for each operand everything below it and its edge.
void DumpUopNode(FILE *file, const UopNode *root, std::set<const UopNode *> &visited) {
  // A root already reached from an earlier root is skipped whole, label included.
  if (!file || !root || !visited.insert(root).second)
    return;
  struct Frame {
    const UopNode *node;
    // The next operand slot to enter; slot next - 1 is the one whose subtree has just been
    // finished.
    int next;
  };
  WriteLabel(file, root);
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame &top = stack.back();
    const UopNode *node = top.node;
    // The operand slot of an input node holds the caller's record, not a node.
    const bool leaf = node->kind == UOP_INPUT || node->kind == UOP_FIXED;
    // Runs for operands visited earlier too, so a shared operand gets an edge to each reader. With
    // inputs A, null, B the edges are labelled 0 and 2: the label is the slot, not a running
    // count.
    if (top.next > 0) {
      const UopNode *done = node->inputs[top.next - 1];
      if (done)
        fprintf(file, "\"%p\" -> \"%p\" [label = %d];\n", static_cast<const void *>(done),
                static_cast<const void *>(node), top.next - 1);
    }
    if (leaf || top.next >= 3) {
      stack.pop_back();
      continue;
    }
    // The slot advances before the push, because the push may move the frames and leave `top`
    // dangling.
    const UopNode *input = node->inputs[top.next++];
    if (input && visited.insert(input).second) {
      WriteLabel(file, input);
      stack.push_back({input, 0});
    }
  }
}

void WriteUopGraphDot(UopNode *const *roots, uint32_t count, const char *path) {
  FILE *file = fopen(path, "w");
  if (!file)
    return;
  fprintf(file, "digraph uop_graph{\n");
  std::set<const UopNode *> visited;
  for (uint32_t i = 0; i < count; ++i)
    DumpUopNode(file, roots[i], visited);
  fprintf(file, "}\n");
  fclose(file);
}
