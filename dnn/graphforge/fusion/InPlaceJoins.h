//===- InPlaceJoins.h - Which joins are realised in place -----------------===//
#ifndef GRAPHFORGE_INPLACEJOINS_H
#define GRAPHFORGE_INPLACEJOINS_H

#include <vector>

struct UopNode;

/// The parts of a join realised in place write straight into the join's buffer
/// at their element offsets, and the consuming kernel reads the join back from
/// its own output buffer. Two shapes cannot be placed that way: a part that
/// another node reads too (or that the join reads twice) would have to be at two
/// places; and a part whose own kernel realises an inner join in place would have
/// to place the inner parts inside the outer join's buffer as well. Such a join
/// keeps its own kernel instead, which this compiler does not write, so creation
/// fails with a status rather than running with misplaced data.
void KeepUnplaceableJoinsOutOfPlace(const std::vector<UopNode *> &roots);

#endif // GRAPHFORGE_INPLACEJOINS_H
