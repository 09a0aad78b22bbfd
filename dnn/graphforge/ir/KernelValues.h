//===- KernelValues.h - Values and operators of the kernel IR library ------===//
//
// What a builtin generator writes expressions with. Every value names one IR
// value (or a way to get one) plus a signedness flag, which LLVM integer types
// lack; operators append instructions at the builder's insertion point, or fold
// to a constant when both sides are constants.
//
// Readings a generator author must know:
//  - Integer or floating-point instructions follow the left side's scalar type;
//    signed or unsigned division, remainder and comparisons follow the left
//    side's isSigned flag.
//  - `>>` is always a logical (zero-filling) shift, also on a signed left side.
//  - A constant Operand is one 32-bit pattern read two ways: an integer type
//    reads the integer, a floating-point type reads the float with the same
//    bits. So Operand(2) meeting a float is the subnormal whose bits are 2, not
//    2.0; write Operand(2.0f) for the number. Operand(1.0f) meeting an i32 is
//    0x3f800000.
//  - CastTo extends integers by the source's signedness and bit-casts between
//    integer and floating point (the bits stay); ConvertTo converts numbers.
//
// All value objects are small, held by value and copied freely (a Variable is
// moved, since it ends its slot's lifetime when it goes).
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_KERNELVALUES_H
#define GRAPHFORGE_KERNELVALUES_H

#include <cstdint>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>

namespace llvm {
class AllocaInst;
class BasicBlock;
class Type;
class Value;
} // namespace llvm

class BuiltinBuilder;
class Condition;
class ElementRef;
class Operand;
class ValueRef;

/// Anything that can stand on the left of an operator or become an Operand.
class ValueSource {
public:
  ValueSource(BuiltinBuilder *builder, bool isSigned) : builder(builder), isSigned(isSigned) {}
  ValueSource(const ValueSource &) = default;
  ValueSource &operator=(const ValueSource &) = default;

  /// The IR value, appending whatever is needed to produce it.
  virtual llvm::Value *GetValue() const = 0;
  virtual llvm::Type *GetType() const = 0;

  /// Element `index` of this value (base taken now).
  ElementRef operator[](const Operand &index) const;
  ElementRef operator[](llvm::ArrayRef<Operand> indices) const;

  /// Prints the value to standard error.
  void Dump() const;

  BuiltinBuilder *builder;
  bool isSigned;

protected:
  ~ValueSource() = default;
};

/// An IR value with a signedness flag: arguments, call results, operator
/// results and casts.
class ValueRef : public ValueSource {
public:
  ValueRef(BuiltinBuilder *builder, bool isSigned, llvm::Value *value)
      : ValueSource(builder, isSigned), value(value) {}
  /// The source's value now (an element read, a variable's current value).
  ValueRef(const ValueSource &source)
      : ValueSource(source.builder, source.isSigned), value(source.GetValue()) {}
  virtual ~ValueRef() = default;
  ValueRef(const ValueRef &) = default;
  ValueRef &operator=(const ValueRef &) = default;

  llvm::Value *GetValue() const override { return value; }
  llvm::Type *GetType() const override;

  llvm::Value *value;
};

/// A 1-bit comparison result (or a vector of them); the operand of BeginIf.
class Condition : public ValueRef {
public:
  /// Keeps a 1-bit value; compares any other value with zero for inequality.
  explicit Condition(const ValueSource &source);
  Condition(BuiltinBuilder *builder, llvm::Value *value) : ValueRef(builder, true, value) {}
  ~Condition() override = default;
  Condition(const Condition &) = default;
  Condition &operator=(const Condition &) = default;
};

/// A right-hand side: an IR value, or a 32-bit constant pattern that an integer
/// type reads as the integer and a floating-point type as the float with the
/// same bits.
class Operand {
public:
  Operand(int constant) : pattern(uint32_t(constant)) {}
  Operand(unsigned constant) : pattern(constant) {}
  Operand(float constant);
  Operand(const ValueSource &source);

  bool IsConstant() const { return value == nullptr; }
  /// The integer reading of a constant (0 for a value operand).
  uint32_t Pattern() const { return pattern; }

  /// The operand at `type`: a value is cast with CastTo (unchanged without a
  /// type); a constant becomes the zero-extended integer or the float of that
  /// type (a pointer type gets its null value; no type gives an i32).
  llvm::Value *ToValue(llvm::Type *type) const;
  /// The operand at the left side's type: a value is cast with CastTo; a
  /// constant becomes the float, or the integer sign- or zero-extended by the
  /// left side's signedness, or the null value of any other type.
  llvm::Value *ToValueLike(const ValueSource &left) const;

  llvm::Value *value = nullptr;
  llvm::Type *type = nullptr;
  bool isSigned = false;
  BuiltinBuilder *builder = nullptr;

private:
  uint32_t pattern = 0;
};

/// A named stack slot. Its alloca gathers at the top of the entry block, its
/// lifetime starts where it is declared and ends where it goes. Within one block
/// it is read from memory at most once.
class Variable : public ValueSource {
public:
  Variable(BuiltinBuilder *builder, llvm::StringRef name, llvm::Type *type, bool isSigned);
  Variable(Variable &&other);
  ~Variable();
  Variable(const Variable &) = delete;

  llvm::Value *GetValue() const override;
  llvm::Type *GetType() const override;

  /// Stores the value cast to the slot's type (CastTo, by the source's sign).
  Variable &operator=(const ValueSource &source);
  Variable &operator=(const Variable &source);
  Variable &operator=(int constant);
  Variable &operator=(float constant);

  Variable &operator++();
  Variable &operator--();
  ValueRef operator++(int);
  ValueRef operator--(int);

  /// Element of a vector or aggregate variable; writes go back to the slot.
  ElementRef operator[](const Operand &index);
  ElementRef operator[](llvm::ArrayRef<Operand> indices);

  llvm::AllocaInst *Slot() const { return slot; }

private:
  friend class ElementRef;
  void Store(llvm::Value *value);
  Variable &Add(int delta);

  llvm::AllocaInst *slot = nullptr; ///< null once moved from
  mutable llvm::Value *remembered = nullptr;
  mutable llvm::BasicBlock *rememberedBlock = nullptr;
};

/// An element of a pointer, vector or aggregate: base plus indices.
class ElementRef : public ValueSource {
public:
  ElementRef(const ValueSource &base, llvm::ArrayRef<Operand> indices);
  ElementRef(Variable &base, llvm::ArrayRef<Operand> indices);
  ElementRef(const ElementRef &) = default;

  llvm::Value *GetValue() const override;
  llvm::Type *GetType() const override;

  /// Writes the element: a store through a pointer; a new vector or aggregate
  /// stored back into a variable base.
  ElementRef &operator=(const Operand &value);
  ElementRef &operator=(const ElementRef &value);

  /// The in-bounds address of the element of a pointer base.
  ValueRef Address() const;

private:
  llvm::Value *Base() const;

  Variable *baseVariable = nullptr;
  llvm::Value *baseValue = nullptr;
  llvm::SmallVector<Operand, 4> indices;
};

/// The type reached by stepping through `base` once per index.
llvm::Type *IndexedType(llvm::Type *base, llvm::ArrayRef<Operand> indices);

// --- Operators (the right side converted with Operand::ToValueLike) ------------
ValueRef operator+(const ValueSource &left, const Operand &right);
ValueRef operator-(const ValueSource &left, const Operand &right);
ValueRef operator*(const ValueSource &left, const Operand &right);
ValueRef operator/(const ValueSource &left, const Operand &right);
ValueRef operator%(const ValueSource &left, const Operand &right);
ValueRef operator<<(const ValueSource &left, const Operand &right);
ValueRef operator>>(const ValueSource &left, const Operand &right); ///< always logical
ValueRef operator&(const ValueSource &left, const Operand &right);
ValueRef operator|(const ValueSource &left, const Operand &right);
ValueRef operator^(const ValueSource &left, const Operand &right);
ValueRef operator-(const ValueSource &value);
ValueRef operator~(const ValueSource &value);
Condition operator==(const ValueSource &left, const Operand &right);
Condition operator!=(const ValueSource &left, const Operand &right);
Condition operator<(const ValueSource &left, const Operand &right);
Condition operator>(const ValueSource &left, const Operand &right);
Condition operator<=(const ValueSource &left, const Operand &right);
Condition operator>=(const ValueSource &left, const Operand &right);
Condition operator&&(const Condition &left, const Condition &right);
Condition operator||(const Condition &left, const Condition &right);
Condition operator!(const Condition &value);

// --- Conversions ------------------------------------------------------------------
/// Same bits or same number by kind: integers extend by the source's sign or
/// truncate, floats extend or truncate, a scalar splats into a vector, every
/// other pair is a bitcast. The result keeps the source's signedness.
ValueRef CastTo(const ValueSource &source, llvm::Type *type);
/// Number conversion between integer and floating point (sitofp/uitofp by the
/// source's sign, fptosi/fptoui by `isSigned`); other pairs as CastTo.
ValueRef ConvertTo(const ValueSource &source, llvm::Type *type, bool isSigned);
/// The value's bits as an integer of the same width, marked `isSigned`.
ValueRef BitcastToInt(const ValueSource &source, bool isSigned);
/// The value's bits as half, float or double by width.
ValueRef BitcastToFloat(const ValueSource &source);

#endif // GRAPHFORGE_KERNELVALUES_H
