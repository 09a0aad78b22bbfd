//===- KernelCasts.cpp - Casts and conversions of kernel values ------------===//
//
// A cast that no IR instruction can express (a bitcast between types of
// different widths, say) marks the builder failed and yields an undefined
// value of the wanted type, so that generation goes on and the body is dropped.
//
//===----------------------------------------------------------------------===//

#include "ir/KernelValues.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/InstrTypes.h>

#include "ir/BuiltinBuilder.h"

using namespace llvm;

namespace {

Value *CastOrFail(BuiltinBuilder &builder, Instruction::CastOps op, Value *value, Type *to) {
  // The check comes before the instruction is built, because an invalid cast would trip an
  // assertion or leave broken IR. It also catches vectors of different element counts, for which
  // Cast does not test.
  if (!CastInst::castIsValid(op, value, to)) {
    builder.MarkFailed();
    return UndefValue::get(to);
  }
  return builder.IR().CreateCast(op, value, to);
}

/// A scalar repeated into every element of a vector of `count`.
Value *Splat(BuiltinBuilder &builder, Value *value, unsigned count) {
  // A constant becomes a constant vector without any instruction. Other values take one
  // insertelement per element, four for a count of 4.
  if (auto *constant = dyn_cast<Constant>(value))
    return ConstantVector::getSplat(ElementCount::getFixed(count), constant);
  IRBuilder<> &ir = builder.IR();
  Value *vector = UndefValue::get(FixedVectorType::get(value->getType(), count));
  for (unsigned i = 0; i < count; ++i)
    vector = ir.CreateInsertElement(vector, value, ir.getInt32(i));
  return vector;
}

Value *Cast(BuiltinBuilder &builder, Value *value, bool isSigned, Type *to) {
  Type *from = value->getType();
  if (from == to)
    return value;
  // The scalar is repeated in its own type first and then cast element by element: a signed i8
  // going to four i32 becomes a vector of four i8 and is then sign-extended. The recursion goes
  // one level deep, since the value is now a vector.
  if (!from->isVectorTy() && to->isVectorTy())
    return Cast(builder, Splat(builder, value, cast<FixedVectorType>(to)->getNumElements()),
                isSigned, to);
  Type *fromScalar = from->getScalarType(), *toScalar = to->getScalarType();
  // BitCast remains for whatever the cases below do not change, including integer to float, where
  // the bits are kept and the number is not. Pointers in different address spaces also end up here
  // and are rejected by CastOrFail.
  Instruction::CastOps op = Instruction::BitCast;
  if (fromScalar->isIntegerTy() && toScalar->isIntegerTy()) {
    unsigned fromBits = fromScalar->getIntegerBitWidth(), toBits = toScalar->getIntegerBitWidth();
    // The sign matters only when widening: the i8 value 0xff becomes -1 as signed and 255 as
    // unsigned. Narrowing just drops the high bits.
    if (fromBits < toBits)
      op = isSigned ? Instruction::SExt : Instruction::ZExt;
    else if (fromBits > toBits)
      op = Instruction::Trunc;
  } else if (fromScalar->isFloatingPointTy() && toScalar->isFloatingPointTy()) {
    op = toScalar->getPrimitiveSizeInBits() >= fromScalar->getPrimitiveSizeInBits()
             ? Instruction::FPExt
             : Instruction::FPTrunc;
  }
  return CastOrFail(builder, op, value, to);
}

/// `to` with the shape of `like`: a vector of the same count when it is one.
Type *ShapedLike(Type *scalar, Type *like) {
  if (auto *vector = dyn_cast<FixedVectorType>(like))
    return FixedVectorType::get(scalar, vector->getNumElements());
  return scalar;
}

} // namespace

// The result keeps the sign of the source. Between integers and floats this reinterprets the bits,
// so an i32 of 1 becomes a tiny float; ConvertTo gives 1.0.
ValueRef CastTo(const ValueSource &source, Type *type) {
  return ValueRef(source.builder, source.isSigned,
                  Cast(*source.builder, source.GetValue(), source.isSigned, type));
}

ValueRef ConvertTo(const ValueSource &source, Type *type, bool isSigned) {
  BuiltinBuilder &builder = *source.builder;
  Value *value = source.GetValue();
  // When the types agree no instruction is needed, and only the sign mark may change.
  if (value->getType() == type)
    return ValueRef(&builder, isSigned, value);
  // Repeating the scalar first gives both sides the same element count, which the conversions
  // below require.
  if (!value->getType()->isVectorTy() && type->isVectorTy()) {
    unsigned count = cast<FixedVectorType>(type)->getNumElements();
    value = Splat(builder, value, count);
  }
  Type *fromScalar = value->getType()->getScalarType(), *toScalar = type->getScalarType();
  if (fromScalar->isIntegerTy() && toScalar->isFloatingPointTy()) {
    // The sign of the source decides here: the bits 0xffffffff convert to -1.0 as signed and to
    // about 4294967296.0 as unsigned.
    auto op = source.isSigned ? Instruction::SIToFP : Instruction::UIToFP;
    return ValueRef(&builder, true, CastOrFail(builder, op, value, type));
  }
  if (fromScalar->isFloatingPointTy() && toScalar->isIntegerTy()) {
    // Here the wanted sign decides, as the source has none of its own. The fraction is cut off, so
    // 2.7 gives 2; a value outside the target's range, such as -1.0 to unsigned, has no defined
    // result.
    auto op = isSigned ? Instruction::FPToSI : Instruction::FPToUI;
    return ValueRef(&builder, true, CastOrFail(builder, op, value, type));
  }
  // What is left is a change of width within integers or within floats, or a type pair that Cast
  // can only try as a bitcast.
  return ValueRef(&builder, true, Cast(builder, value, source.isSigned, type));
}

ValueRef BitcastToInt(const ValueSource &source, bool isSigned) {
  BuiltinBuilder &builder = *source.builder;
  Value *value = source.GetValue();
  Type *type = value->getType();
  unsigned bits = type->getScalarSizeInBits();
  // An integer already has the right bits, so only its sign mark is replaced.
  if (type->getScalarType()->isIntegerTy())
    return ValueRef(&builder, isSigned, value);
  if (bits == 0) { // a pointer or aggregate has no integer of its width here
    builder.MarkFailed();
    return ValueRef(&builder, isSigned, UndefValue::get(builder.IR().getInt32Ty()));
  }
  // The integer type has the element's width and the source's element count, so the total width
  // matches and the bitcast is valid. Four floats become four i32, and 1.0f becomes 0x3f800000.
  Type *to = ShapedLike(builder.IR().getIntNTy(bits), type);
  return ValueRef(&builder, isSigned, CastOrFail(builder, Instruction::BitCast, value, to));
}

ValueRef BitcastToFloat(const ValueSource &source) {
  BuiltinBuilder &builder = *source.builder;
  Value *value = source.GetValue();
  Type *type = value->getType();
  if (type->getScalarType()->isFloatingPointTy())
    return ValueRef(&builder, true, value);
  IRBuilder<> &ir = builder.IR();
  Type *scalar = nullptr;
  // Only these widths have a float type to go to. An i8 element, or a pointer, whose width is
  // reported as 0, fails the build and yields an undefined float.
  switch (type->getScalarSizeInBits()) {
  case 16: scalar = ir.getHalfTy(); break;
  case 32: scalar = ir.getFloatTy(); break;
  case 64: scalar = ir.getDoubleTy(); break;
  default:
    builder.MarkFailed();
    return ValueRef(&builder, true, UndefValue::get(ir.getFloatTy()));
  }
  return ValueRef(&builder, true,
                  CastOrFail(builder, Instruction::BitCast, value, ShapedLike(scalar, type)));
}
