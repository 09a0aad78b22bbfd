//===- InPlaceJoins.h - Which joins are realised in place -----------------===//
//
// A join that appends its second operand (UopNode::IsInPlaceJoin) is evaluated
// inside the kernel that consumes it, in one of two forms:
//
//  - in place: every part's own kernel writes straight into the consumer's output
//    buffer at the part's element offset, and the consumer reads the join back
//    from that buffer, each work item the element it then overwrites;
//  - selected: every part keeps a buffer of its own, and the consumer picks each
//    element from the part that holds it.
//
// The selected form is always sound. The in-place form needs parts that can be
// placed (computed by a kernel of their own, read by the join alone, no
// requested output, no kernel that places a join of its own) and a consumer
// whose kernel writes the join's elements where it reads them, at the join's
// element size.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_INPLACEJOINS_H
#define GRAPHFORGE_INPLACEJOINS_H

#include <vector>

struct UopNode;

/// Sets JoinParams::partsInPlace on every in-place join below the roots whose
/// parts can be placed, and on the joins nested in it; every other join is
/// selected. Runs after materialisation.
void ChooseJoinPlacement(const std::vector<UopNode *> &roots);

#endif // GRAPHFORGE_INPLACEJOINS_H
