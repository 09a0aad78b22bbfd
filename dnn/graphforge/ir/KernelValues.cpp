//===- KernelValues.cpp - Operands, variables and element references -------===//

#include "ir/KernelValues.h"

#include <cstring>

#include <llvm/ADT/APFloat.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/raw_ostream.h>

#include "ir/BuiltinBuilder.h"

using namespace llvm;

namespace {

/// The float whose bits are `pattern`, at the semantics of `type`.
APFloat FloatReading(uint32_t pattern, Type *type) {
  // The pattern is read at single precision first and only then rounded to the target, because
  // ConstantFP needs a value in exactly the type's semantics. For example 0x3f800000 is 1.0 and
  // becomes 0x3c00 at half. A loss of precision is accepted, so losesInfo is not looked at.
  APFloat value(APFloat::IEEEsingle(), APInt(32, pattern));
  bool losesInfo = false;
  value.convert(type->getFltSemantics(), APFloat::rmNearestTiesToEven, &losesInfo);
  return value;
}

} // namespace

// --- ValueSource, ValueRef, Condition ---------------------------------------------

ElementRef ValueSource::operator[](const Operand &index) const { return ElementRef(*this, {index}); }

ElementRef ValueSource::operator[](ArrayRef<Operand> indices) const {
  return ElementRef(*this, indices);
}

// GetValue may append a load for a variable or an element, so dumping can itself add instructions
// to the function.
void ValueSource::Dump() const {
  GetValue()->print(errs());
  errs() << '\n';
}

Type *ValueRef::GetType() const { return value->getType(); }

// The base starts with a null value because the real one may need an instruction from the builder.
// A float is compared with the unordered predicate, so a NaN counts as true, while both zeros
// count as false.
Condition::Condition(const ValueSource &source) : ValueRef(source.builder, true, nullptr) {
  Value *v = source.GetValue();
  Type *type = v->getType();
  IRBuilder<> &ir = builder->IR();
  if (type->getScalarType()->isIntegerTy(1))
    value = v;
  else if (type->getScalarType()->isFloatingPointTy())
    value = ir.CreateFCmpUNE(v, Constant::getNullValue(type));
  else
    value = ir.CreateICmpNE(v, Constant::getNullValue(type));
}

// --- Operand ------------------------------------------------------------------------

Operand::Operand(float constant) { std::memcpy(&pattern, &constant, sizeof pattern); }

// The source is read here, once. A later store to a variable does not change an Operand already
// made from it.
Operand::Operand(const ValueSource &source)
    : value(source.GetValue()), type(source.GetType()), isSigned(source.isSigned),
      builder(source.builder) {}

Value *Operand::ToValue(Type *to) const {
  if (value)
    return to ? CastTo(ValueRef(builder, isSigned, value), to).value : value;
  if (!to)
    return nullptr;
  Type *scalar = to->getScalarType();
  // A constant is zero-extended here whatever its sign: Operand(-1) at i64 is 4294967295.
  // ToValueLike gives -1 for a signed left side. For a vector type the constant fills each lane.
  if (scalar->isIntegerTy())
    return ConstantInt::get(to, APInt(32, pattern).zextOrTrunc(scalar->getIntegerBitWidth()));
  if (scalar->isFloatingPointTy())
    return ConstantFP::get(to, FloatReading(pattern, scalar));
  return Constant::getNullValue(to);
}

Value *Operand::ToValueLike(const ValueSource &left) const {
  Type *to = left.GetType();
  if (value)
    return CastTo(ValueRef(builder, isSigned, value), to).value;
  Type *scalar = to->getScalarType();
  if (scalar->isIntegerTy()) {
    unsigned bits = scalar->getIntegerBitWidth();
    APInt integer(32, pattern);
    return ConstantInt::get(to, left.isSigned ? integer.sextOrTrunc(bits)
                                              : integer.zextOrTrunc(bits));
  }
  if (scalar->isFloatingPointTy())
    return ConstantFP::get(to, FloatReading(pattern, scalar));
  return Constant::getNullValue(to);
}

// --- Variable -----------------------------------------------------------------------

Variable::Variable(BuiltinBuilder *builder, StringRef name, Type *type, bool isSigned)
    : ValueSource(builder, isSigned) {
  // The alloca is built at the insertion point and then moved, so a variable declared inside a
  // loop does not take new stack on each pass, and LLVM can promote the slot to registers.
  IRBuilder<> &ir = builder->IR();
  slot = ir.CreateAlloca(type, nullptr, name);
  // All slots gather at the top of the entry block.
  BasicBlock &entry = builder->GetFunction()->getEntryBlock();
  Instruction *before = &entry.front();
  for (Instruction &inst : entry)
    if (!isa<AllocaInst>(inst)) {
      before = &inst;
      break;
    }
  // When the block holds only allocas, the search stays at the front instruction. That may be the
  // slot itself, which must not be moved before itself.
  if (before != slot)
    slot->moveBefore(before);
  ir.CreateLifetimeStart(slot, nullptr);
  // An aggregate starts as undef, so filling it field by field in the entry block builds on undef
  // instead of loading the unwritten slot. In another block the first read loads.
  if (type->isStructTy() || type->isArrayTy()) {
    remembered = UndefValue::get(type);
    rememberedBlock = &entry;
  }
}

Variable::Variable(Variable &&other)
    : ValueSource(other), slot(other.slot), remembered(other.remembered),
      rememberedBlock(other.rememberedBlock) {
  // Clearing the slot leaves the lifetime end to the new owner; otherwise both destructors would
  // emit one.
  other.slot = nullptr;
}

Variable::~Variable() {
  if (!slot)
    return;
  IRBuilder<> &ir = builder->IR();
  BasicBlock *block = ir.GetInsertBlock();
  // Nothing may follow a terminator in a block, so in a finished block the lifetime end goes in
  // front of it. The insertion point then returns to the end of the block.
  if (Instruction *terminator = block->getTerminator()) {
    ir.SetInsertPoint(terminator);
    ir.CreateLifetimeEnd(slot, nullptr);
    ir.SetInsertPoint(block);
  } else {
    ir.CreateLifetimeEnd(slot, nullptr);
  }
}

Type *Variable::GetType() const { return slot->getAllocatedType(); }

// The remembered value is reused only in its own block: elsewhere it might not dominate the use,
// or another path might have stored since. The cache learns of writes through Store alone, so code
// that writes through Slot() must not rely on it.
Value *Variable::GetValue() const {
  BasicBlock *current = builder->CurrentBlock();
  if (remembered && rememberedBlock == current)
    return remembered;
  remembered = builder->IR().CreateLoad(GetType(), slot);
  rememberedBlock = current;
  return remembered;
}

// The value must already have the slot's type. Later reads in this block get it back without a
// load.
void Variable::Store(Value *value) {
  builder->IR().CreateStore(value, slot);
  remembered = value;
  rememberedBlock = builder->CurrentBlock();
}

Variable &Variable::operator=(const ValueSource &source) {
  Store(CastTo(source, GetType()).value);
  return *this;
}

Variable &Variable::operator=(const Variable &source) {
  // The cast selects the ValueSource overload; without it this operator would call itself. The
  // value is copied, and each variable keeps its own slot.
  return *this = static_cast<const ValueSource &>(source);
}

Variable &Variable::operator=(int constant) {
  Store(Operand(constant).ToValueLike(*this));
  return *this;
}

Variable &Variable::operator=(float constant) {
  Store(Operand(constant).ToValueLike(*this));
  return *this;
}

// Steps by exactly one, and only the sign of delta is read. The slot must hold an integer or a
// vector of integers.
Variable &Variable::Add(int delta) {
  Value *one = ConstantInt::get(GetType(), 1);
  IRBuilder<> &ir = builder->IR();
  Value *current = GetValue();
  Store(delta > 0 ? ir.CreateAdd(current, one) : ir.CreateSub(current, one));
  return *this;
}

Variable &Variable::operator++() { return Add(1); }
Variable &Variable::operator--() { return Add(-1); }

ValueRef Variable::operator++(int) {
  // The old IR value is taken before the step. It is not tied to the slot, so the store in Add
  // leaves it unchanged.
  ValueRef old(builder, isSigned, GetValue());
  Add(1);
  return old;
}

ValueRef Variable::operator--(int) {
  ValueRef old(builder, isSigned, GetValue());
  Add(-1);
  return old;
}

// The reference keeps a pointer to this variable, which must stay in place and alive while the
// reference is used.
ElementRef Variable::operator[](const Operand &index) { return ElementRef(*this, {index}); }
ElementRef Variable::operator[](ArrayRef<Operand> indices) { return ElementRef(*this, indices); }

// --- ElementRef ---------------------------------------------------------------------

namespace {

/// Constant positions for extractvalue and insertvalue; false when an index is
/// only known at run time.
bool ConstantPositions(ArrayRef<Operand> indices, SmallVectorImpl<unsigned> &positions) {
  // These instructions take literal positions, so a value operand qualifies only if it is a
  // ConstantInt. On false, positions may be partly filled and must be dropped.
  for (const Operand &index : indices) {
    if (index.IsConstant())
      positions.push_back(index.Pattern());
    else if (auto *constant = dyn_cast<ConstantInt>(index.value))
      positions.push_back(unsigned(constant->getZExtValue()));
    else
      return false;
  }
  return true;
}

} // namespace

ElementRef::ElementRef(const ValueSource &base, ArrayRef<Operand> indices)
    : ValueSource(base.builder, base.isSigned), baseValue(base.GetValue()),
      indices(indices.begin(), indices.end()) {}

ElementRef::ElementRef(Variable &base, ArrayRef<Operand> indices)
    : ValueSource(base.builder, base.isSigned), baseVariable(&base),
      indices(indices.begin(), indices.end()) {}

Value *ElementRef::Base() const { return baseVariable ? baseVariable->GetValue() : baseValue; }

// Asks the variable for its type instead of its value, so no load is appended.
Type *ElementRef::GetType() const {
  return IndexedType(baseVariable ? baseVariable->GetType() : baseValue->getType(), indices);
}

// The first index steps over whole pointees and later ones go inside: {2, 1} on a struct pointer
// is field 1 of the third struct. The base must be a typed pointer, since the pointee type is read
// from it.
ValueRef ElementRef::Address() const {
  Value *base = Base();
  IRBuilder<> &ir = builder->IR();
  SmallVector<Value *, 4> offsets;
  for (const Operand &index : indices)
    offsets.push_back(index.ToValue(ir.getInt32Ty()));
  Type *element = base->getType()->getNonOpaquePointerElementType();
  return ValueRef(builder, isSigned, ir.CreateInBoundsGEP(element, base, offsets));
}

Value *ElementRef::GetValue() const {
  IRBuilder<> &ir = builder->IR();
  Value *base = Base();
  Type *baseType = base->getType();
  if (baseType->isPointerTy())
    return ir.CreateLoad(GetType(), Address().value);
  if (baseType->isVectorTy())
    return ir.CreateExtractElement(base, indices.front().ToValue(ir.getInt32Ty()));
  SmallVector<unsigned, 4> positions;
  if (!ConstantPositions(indices, positions)) {
    // The failure is recorded on the builder, and an undef of the right type lets the generator
    // carry on building.
    builder->MarkFailed();
    return UndefValue::get(GetType());
  }
  return ir.CreateExtractValue(base, positions);
}

ElementRef &ElementRef::operator=(const Operand &operand) {
  IRBuilder<> &ir = builder->IR();
  Type *baseType = baseVariable ? baseVariable->GetType() : baseValue->getType();
  Value *value = operand.ToValue(GetType());
  if (baseType->isPointerTy()) {
    ir.CreateStore(value, Address().value);
    return *this;
  }
  Value *updated = nullptr;
  if (baseType->isVectorTy()) {
    // A position known only at run time is written there too.
    updated = ir.CreateInsertElement(Base(), value, indices.front().ToValue(ir.getInt64Ty()));
  } else {
    SmallVector<unsigned, 4> positions;
    if (!ConstantPositions(indices, positions)) {
      builder->MarkFailed();
      return *this;
    }
    updated = ir.CreateInsertValue(Base(), value, positions);
  }
  // An insert yields a new value and leaves the old one as it was, so the write takes effect
  // through this store to the slot.
  if (baseVariable)
    baseVariable->Store(updated);
  return *this;
}

// Copies the element, not the reference, so that a[i] = b[j] emits a read and a write instead of
// rebinding the left side.
ElementRef &ElementRef::operator=(const ElementRef &value) { return *this = Operand(value); }

// A pointer uses up one index to reach its pointee: a pointer to [4 x float] with {0, 2} gives the
// array, then float. A step that has no type makes the result null.
Type *IndexedType(Type *base, ArrayRef<Operand> indices) {
  Type *type = base;
  for (const Operand &index : indices) {
    if (!type)
      return nullptr;
    if (auto *pointer = dyn_cast<PointerType>(type))
      type = pointer->getNonOpaquePointerElementType();
    else if (index.IsConstant())
      type = GetElementPtrInst::getTypeAtIndex(type, uint64_t(index.Pattern()));
    else
      type = GetElementPtrInst::getTypeAtIndex(type, index.value);
  }
  return type;
}
