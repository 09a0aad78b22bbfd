//===- KernelOperators.cpp - Arithmetic, bitwise and comparison operators --===//
//
// The left side decides: its scalar type picks integer or floating-point
// instructions, its isSigned flag signed or unsigned division, remainder and
// comparisons. IRBuilder's constant folder folds two constants.
//
//===----------------------------------------------------------------------===//

#include "ir/KernelValues.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/InstrTypes.h>

#include "ir/BuiltinBuilder.h"

using namespace llvm;

namespace {

// Turns C++ operator expressions on kernel values into LLVM instructions at the builder's
// insertion point. A binary operator on a ValueSource first runs Evaluate, which fetches the left
// value and brings the right one to the left's type. Where an operator has several forms, the
// float flag and the left side's isSigned then pick the opcode or predicate. The new value is
// wrapped in a ValueRef or Condition on the left side's builder. The unary operators and the
// logical ones on Conditions skip Evaluate and build directly from GetValue.
struct Sides {
  BuiltinBuilder *builder;
  Value *left;
  Value *right;
  bool isFloat;
  IRBuilder<> &IR() const { return builder->IR(); }
};

// The left value is fetched before the right one is cast, so the instructions come out in a fixed
// order. A ValueSource on the right was already read when its Operand was built, so its load
// precedes the left side's. Testing the scalar type makes a vector of floats count as floating
// point.
Sides Evaluate(const ValueSource &left, const Operand &right) {
  Value *l = left.GetValue();
  Value *r = right.ToValueLike(left);
  return {left.builder, l, r, l->getType()->getScalarType()->isFloatingPointTy()};
}

ValueRef Arithmetic(const ValueSource &left, const Operand &right, Instruction::BinaryOps integer,
                    Instruction::BinaryOps floating) {
  Sides s = Evaluate(left, right);
  if (s.isFloat)
    return ValueRef(s.builder, true, s.IR().CreateBinOp(floating, s.left, s.right));
  // No overflow flags are set, so integers wrap: at i8, 200 + 100 gives 44.
  return ValueRef(s.builder, left.isSigned, s.IR().CreateBinOp(integer, s.left, s.right));
}

/// Division and remainder: the signed form is marked signed, the unsigned not.
ValueRef Dividing(const ValueSource &left, const Operand &right, Instruction::BinaryOps sign,
                  Instruction::BinaryOps unsign, Instruction::BinaryOps floating) {
  Sides s = Evaluate(left, right);
  if (s.isFloat)
    return ValueRef(s.builder, true, s.IR().CreateBinOp(floating, s.left, s.right));
  // The same bits divide differently: i32 0xFFFFFFF8 / 2 is -4 when signed and 2147483644 when
  // unsigned. A signed remainder takes the dividend's sign, so -7 % 3 is -1. No zero test is
  // emitted; an integer divisor must not be zero.
  Instruction::BinaryOps op = left.isSigned ? sign : unsign;
  return ValueRef(s.builder, left.isSigned, s.IR().CreateBinOp(op, s.left, s.right));
}

// Serves the shifts and xor, which have no floating-point form, so both sides must be integers or
// integer vectors. A shift amount must stay below the bit width, or LLVM's result is poison.
ValueRef Bitwise(const ValueSource &left, const Operand &right, Instruction::BinaryOps op) {
  Sides s = Evaluate(left, right);
  return ValueRef(s.builder, left.isSigned, s.IR().CreateBinOp(op, s.left, s.right));
}

Condition Compare(const ValueSource &left, const Operand &right, CmpInst::Predicate sign,
                  CmpInst::Predicate unsign, CmpInst::Predicate floating) {
  Sides s = Evaluate(left, right);
  Value *result = s.isFloat ? s.IR().CreateFCmp(floating, s.left, s.right)
                            : s.IR().CreateICmp(left.isSigned ? sign : unsign, s.left, s.right);
  return Condition(s.builder, result);
}

} // namespace

ValueRef operator+(const ValueSource &l, const Operand &r) {
  return Arithmetic(l, r, Instruction::Add, Instruction::FAdd);
}
ValueRef operator-(const ValueSource &l, const Operand &r) {
  return Arithmetic(l, r, Instruction::Sub, Instruction::FSub);
}
ValueRef operator*(const ValueSource &l, const Operand &r) {
  return Arithmetic(l, r, Instruction::Mul, Instruction::FMul);
}
ValueRef operator/(const ValueSource &l, const Operand &r) {
  return Dividing(l, r, Instruction::SDiv, Instruction::UDiv, Instruction::FDiv);
}
ValueRef operator%(const ValueSource &l, const Operand &r) {
  return Dividing(l, r, Instruction::SRem, Instruction::URem, Instruction::FRem);
}
ValueRef operator<<(const ValueSource &l, const Operand &r) { return Bitwise(l, r, Instruction::Shl); }
// The result keeps the left side's flag even though zeros are shifted in: a signed i8 of -8 (0xF8)
// >> 1 gives 0x7C, which is 124.
ValueRef operator>>(const ValueSource &l, const Operand &r) { return Bitwise(l, r, Instruction::LShr); }
ValueRef operator^(const ValueSource &l, const Operand &r) { return Bitwise(l, r, Instruction::Xor); }

ValueRef operator&(const ValueSource &l, const Operand &r) {
  Sides s = Evaluate(l, r);
  // An all-ones mask changes no bit, so the left value is passed on without an instruction. The
  // test sees the mask after conversion: 0xFF is all ones at i8, but at i32 it is 255 and the and
  // is built.
  if (auto *mask = dyn_cast<Constant>(s.right); mask && mask->isAllOnesValue())
    return ValueRef(s.builder, l.isSigned, s.left);
  return ValueRef(s.builder, l.isSigned, s.IR().CreateAnd(s.left, s.right));
}

ValueRef operator|(const ValueSource &l, const Operand &r) {
  Sides s = Evaluate(l, r);
  if (auto *bits = dyn_cast<Constant>(s.right); bits && bits->isNullValue())
    return ValueRef(s.builder, l.isSigned, s.left);
  return ValueRef(s.builder, l.isSigned, s.IR().CreateOr(s.left, s.right));
}

ValueRef operator-(const ValueSource &v) {
  Value *value = v.GetValue();
  Type *type = value->getType();
  IRBuilder<> &ir = v.builder->IR();
  // Subtracting from -0.0 flips the sign of zero as well: -0.0 - 0.0 is -0.0, while 0.0 - 0.0
  // would give +0.0.
  if (type->getScalarType()->isFloatingPointTy())
    return ValueRef(v.builder, true, ir.CreateFSub(ConstantFP::getNegativeZero(type), value));
  return ValueRef(v.builder, v.isSigned, ir.CreateSub(Constant::getNullValue(type), value));
}

ValueRef operator~(const ValueSource &v) {
  return ValueRef(v.builder, v.isSigned, v.builder->IR().CreateNot(v.GetValue()));
}

Condition operator==(const ValueSource &l, const Operand &r) {
  return Compare(l, r, CmpInst::ICMP_EQ, CmpInst::ICMP_EQ, CmpInst::FCMP_OEQ);
}
// The unordered float predicate keeps != the exact opposite of ==: with a NaN on either side, ==
// is false and != is true.
Condition operator!=(const ValueSource &l, const Operand &r) {
  return Compare(l, r, CmpInst::ICMP_NE, CmpInst::ICMP_NE, CmpInst::FCMP_UNE);
}
Condition operator<(const ValueSource &l, const Operand &r) {
  return Compare(l, r, CmpInst::ICMP_SLT, CmpInst::ICMP_ULT, CmpInst::FCMP_OLT);
}
Condition operator>(const ValueSource &l, const Operand &r) {
  return Compare(l, r, CmpInst::ICMP_SGT, CmpInst::ICMP_UGT, CmpInst::FCMP_OGT);
}
Condition operator<=(const ValueSource &l, const Operand &r) {
  return Compare(l, r, CmpInst::ICMP_SLE, CmpInst::ICMP_ULE, CmpInst::FCMP_OLE);
}
Condition operator>=(const ValueSource &l, const Operand &r) {
  return Compare(l, r, CmpInst::ICMP_SGE, CmpInst::ICMP_UGE, CmpInst::FCMP_OGE);
}

// There is no short circuit: the instructions of both sides have been appended by now, so the
// right side must be valid to compute even when the left is false.
Condition operator&&(const Condition &l, const Condition &r) {
  return Condition(l.builder, l.builder->IR().CreateAnd(l.GetValue(), r.GetValue()));
}
Condition operator||(const Condition &l, const Condition &r) {
  return Condition(l.builder, l.builder->IR().CreateOr(l.GetValue(), r.GetValue()));
}
// Inverting is not the same as the opposite comparison for floats: with a NaN, !(a < b) is true
// but a >= b is false.
Condition operator!(const Condition &v) {
  return Condition(v.builder, v.builder->IR().CreateNot(v.GetValue()));
}
