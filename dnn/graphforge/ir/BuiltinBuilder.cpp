//===- BuiltinBuilder.cpp - Construction, scopes and finishing -------------===//

#include "ir/BuiltinBuilder.h"

#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/raw_ostream.h>

#include "ir/BuiltinMangling.h"

using namespace llvm;

namespace {

/// LLVM's fast-math bits: 0 reassoc, 1 nnan, 2 ninf, 3 nsz, 4 arcp, 5 contract.
FastMathFlags FastMathFromOptions(const BuiltinBuildOptions &options) {
  // Each option ORs in its group of bits, so the groups may overlap: unsafeMath gives 0x1f, to
  // which finiteMath's 0x06 adds nothing new, and fpContract 2 then makes it 0x3f. An fpContract
  // of 1 sets no flag here.
  unsigned bits = 0;
  if (options.unsafeMath)
    bits |= 0x1f;
  if (options.finiteMath)
    bits |= 0x06;
  if (options.fpContract == 2)
    bits |= 0x20;
  FastMathFlags flags;
  flags.setAllowReassoc(bits & 0x01);
  flags.setNoNaNs(bits & 0x02);
  flags.setNoInfs(bits & 0x04);
  flags.setNoSignedZeros(bits & 0x08);
  flags.setAllowReciprocal(bits & 0x10);
  flags.setAllowContract(bits & 0x20);
  return flags;
}

/// Replaces every branch to `block` by one to `target` and deletes `block`.
void FoldInto(BasicBlock *block, BasicBlock *target) {
  // The uses have to move first, since a block that is still a branch target must not be deleted.
  // Whatever the block holds is lost, so callers pass empty blocks.
  block->replaceAllUsesWith(target);
  block->eraseFromParent();
}

} // namespace

BuiltinBuilder::BuiltinBuilder(const BuiltinBuildOptions &options)
    : ir(options.function->getContext()), context(&options.function->getContext()),
      function(options.function) {
  // The LLVM argument types carry no sign, so it is read back from the function's own mangled
  // name. For "_Z3fooPfj" argument 1 becomes unsigned.
  BuiltinSignature signature =
      DemangleBuiltinName(*context, function->getName(), function->getParent());
  for (llvm::Argument &argument : function->args()) {
    unsigned index = argument.getArgNo();
    bool isSigned = index < signature.params.size() ? signature.params[index].isSigned : true;
    arguments.emplace_back(this, isSigned, &argument);
  }
  // The flags are set before any instruction is built, so floating-point operations created
  // through `ir` pick them up from the first one on.
  ir.setFastMathFlags(FastMathFromOptions(options));
  ir.SetInsertPoint(BasicBlock::Create(*context, "entry", function));
}

BuiltinBuilder::~BuiltinBuilder() = default;

ValueRef BuiltinBuilder::Argument(unsigned index, StringRef name) {
  // `index` must be below the function's argument count.
  arguments[index].value->setName(name);
  return arguments[index];
}

Variable BuiltinBuilder::IntVariable(StringRef name) {
  return Variable(this, name, ir.getInt32Ty(), false);
}

void BuiltinBuilder::BeginIf(const Condition &condition) {
  BasicBlock *current = CurrentBlock();
  BasicBlock *ifBranch = BasicBlock::Create(*context, "IfBranch", function);
  BasicBlock *elseBranch = BasicBlock::Create(*context, "ElseBranch", function);
  // Moving blocks changes only their order in the function, not the control flow. New blocks are
  // appended at the end, so without the moves nested scopes would print out of order.
  ifBranch->moveAfter(current);
  elseBranch->moveAfter(ifBranch);
  ir.CreateCondBr(condition.GetValue(), ifBranch, elseBranch);
  BasicBlock *ifExit = BasicBlock::Create(*context, "IfExit", function);
  ir.SetInsertPoint(ifBranch);
  // A non-null second entry means that no Else has been seen yet; EndIf relies on this.
  scopes.push_back({ifExit, elseBranch});
}

void BuiltinBuilder::Else() {
  auto &scope = scopes.back();
  BasicBlock *elseBranch = scope.second;
  // The pair stays on the stack for EndIf, but the cleared entry tells it that the else block now
  // holds real code and must not be folded away.
  scope.second = nullptr;
  BasicBlock *current = CurrentBlock();
  // `current` is where the first part ended, which may be the exit of a nested scope and not the
  // IfBranch block itself.
  elseBranch->moveAfter(current);
  // A part that ended in Return already has its terminator, and a block may have only one.
  if (!current->getTerminator())
    ir.CreateBr(scope.first);
  ir.SetInsertPoint(elseBranch);
}

void BuiltinBuilder::EndIf() {
  auto [ifExit, elseBranch] = scopes.pop_back_val();
  BasicBlock *current = CurrentBlock();
  // The move must come before the fold below, which may delete `current`.
  ifExit->moveAfter(current);
  // An empty block, such as the IfExit of a nested if that closed just before, is replaced by the
  // outer exit, so no chain of blocks that only jump builds up. If both parts are empty, the
  // conditional branch ends up with two equal targets, which Finish simplifies.
  if (current->empty())
    FoldInto(current, ifExit);
  else if (!current->getTerminator())
    ir.CreateBr(ifExit);
  // After a fold the builder still points into a deleted block, so the insertion point has to be
  // set before anything else is emitted.
  ir.SetInsertPoint(ifExit);
  if (elseBranch) // no else part: the false edge goes straight to IfExit
    FoldInto(elseBranch, ifExit);
}

void BuiltinBuilder::BeginFor(Variable &counter, const Operand &bound, const Operand &step,
                              StringRef name) {
  BasicBlock *current = CurrentBlock();
  BasicBlock *entry = BasicBlock::Create(*context, name + "Entry", function);
  BasicBlock *body = BasicBlock::Create(*context, name + "Body", function);
  BasicBlock *increment = BasicBlock::Create(*context, name + "Increment", function);
  BasicBlock *exit = BasicBlock::Create(*context, name + "Exit", function);
  entry->moveAfter(current);
  body->moveAfter(entry);
  increment->moveAfter(body);

  // The test sits in its own block because the increment jumps back to it. With a counter starting
  // at 0, a bound of 3 and a step of 1, the body runs for 0, 1 and 2 and the fourth test leaves;
  // with a bound of 0 the body never runs.
  ir.CreateBr(entry);
  ir.SetInsertPoint(entry);
  ir.CreateCondBr((counter < bound).GetValue(), body, exit);

  // The increment is written now, ahead of the body, so `step` cannot be a value that the body
  // computes. The sum is cast back because its type may differ from the counter's.
  ir.SetInsertPoint(increment);
  counter = CastTo(counter + step, counter.GetType());
  ir.CreateBr(entry);

  ir.SetInsertPoint(body);
  // Loops and ifs share one stack of untyped pairs, so EndFor and EndIf must close scopes in the
  // exact reverse order of opening. An EndIf on this pair would take the increment block for its
  // exit.
  scopes.push_back({increment, exit});
}

void BuiltinBuilder::EndFor() {
  auto [increment, exit] = scopes.back();
  BasicBlock *current = CurrentBlock();
  // An empty last block, for instance the IfExit of an if that ends the body, is folded so that
  // its predecessors jump straight to the increment.
  if (current->empty())
    FoldInto(current, increment);
  else if (!current->getTerminator())
    ir.CreateBr(increment);
  ir.SetInsertPoint(exit);
  scopes.pop_back();
}

void BuiltinBuilder::Return() { ir.CreateRetVoid(); }

void BuiltinBuilder::Finish() {
  // Blocks are collected here and deleted after the loop, because deleting one while walking the
  // function would invalidate the iteration.
  SmallVector<BasicBlock *, 8> forwarding;
  for (BasicBlock &block : *function) {
    Instruction *terminator = block.getTerminator();
    // Returns have no successor to forward to, and a block without a terminator is left as it is.
    if (!terminator || terminator->getNumSuccessors() == 0)
      continue;
    BasicBlock *target = terminator->getSuccessor(0);
    bool oneTarget = true;
    for (unsigned i = 1; i < terminator->getNumSuccessors(); ++i)
      oneTarget &= terminator->getSuccessor(i) == target;
    if (!oneTarget)
      continue;
    // The block does nothing but jump, so its predecessors are pointed at the target at once.
    // Chains therefore collapse in a single pass: with A to B to C, users of A move to B, and when
    // B is visited they move on to C.
    if (&block.front() == terminator) {
      terminator->eraseFromParent();
      block.replaceAllUsesWith(target);
      forwarding.push_back(&block);
    } else if (isa<BranchInst>(terminator) && cast<BranchInst>(terminator)->isConditional()) {
      BranchInst::Create(target, terminator);
      terminator->eraseFromParent();
    }
  }
  for (BasicBlock *block : forwarding)
    block->eraseFromParent();
}

void BuiltinBuilder::Dump() const { function->print(errs()); }
