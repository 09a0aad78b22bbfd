//===- KernelCleanup.cpp - Dead-instruction sweep of a kernel function -----===//
//
// Body writers emit index arithmetic eagerly (for instance an element pointer
// for every argument); what the chain never reads is removed here, so that the
// parameter clean-up afterwards sees which arguments the kernel really reads.
//
//===----------------------------------------------------------------------===//

#include "codegen/KernelBuilder.h"

#include <algorithm>
#include <vector>

#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Transforms/Utils/Local.h>

using namespace llvm;

void EraseDeadInstructions(Function *function) {
  std::vector<Instruction *> work;
  for (BasicBlock &block : *function)
    for (Instruction &inst : block)
      work.push_back(&inst);

  while (!work.empty()) {
    Instruction *inst = work.back();
    work.pop_back();
    if (!isInstructionTriviallyDead(inst, nullptr))
      continue;
    for (Value *operand : inst->operands())
      if (auto *producer = dyn_cast<Instruction>(operand))
        work.push_back(producer);
    inst->eraseFromParent();
    // A PHI may name itself, and an instruction may be listed twice.
    work.erase(std::remove(work.begin(), work.end(), inst), work.end());
  }
}
