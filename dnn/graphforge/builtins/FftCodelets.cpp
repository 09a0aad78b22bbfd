//===- FftCodelets.cpp - Straight-line DFT pieces of the tiled FFTs --------===//
//
// The symmetric butterflies pair x_j with x_(N-j), so each output needs
// (N-1)/2 products: the sums feed the cosine (real) rows, the differences the
// sine (imaginary) rows.
//
//===----------------------------------------------------------------------===//

#include "builtins/FftCodelets.h"

#include <cmath>

#include <llvm/ADT/SmallVector.h>

using namespace llvm;

namespace {

/// cos(2 pi m / n) and sin(2 pi m / n) at single precision, taken from the
/// reduced index so that mirrored indices give the same magnitude exactly.
float Cos(unsigned n, unsigned m) {
  unsigned r = m % n;
  if (r > n / 2)
    r = n - r;
  return float(std::cos(2.0 * M_PI * r / n));
}

float Sin(unsigned n, unsigned m) {
  unsigned r = m % n;
  if (r > n / 2)
    return -float(std::sin(2.0 * M_PI * (n - r) / n));
  return float(std::sin(2.0 * M_PI * r / n));
}

/// The element's value as a fresh instruction (plus 0), so later stores to the
/// element cannot change what was read.
ValueRef Snapshot(const ValueSource &element) { return element[0] + 0.0f; }

ValueRef Read(const ValueSource &element) { return ValueRef(element[0]); }

void Write(const ValueSource &element, const ValueSource &value) { element[0] = Operand(value); }

/// The seven element addresses base[start + n * stride], the offsets fixed now.
SmallVector<ValueRef, 7> Line7(const ValueSource &base, const ValueSource &start,
                               unsigned stride) {
  SmallVector<ValueRef, 7> p;
  p.push_back(base[start].Address());
  for (unsigned n = 1; n < 7; ++n)
    p.push_back(base[start + Operand(n * stride)].Address());
  return p;
}

/// Rows k = 1 .. N/2 of the real part: p[k] = p[0] + sum_j a_j (scale cos(2 pi j k / N)).
/// p[0] is written after these rows, so each read of it still gives the input.
void EmitCosineRows(ArrayRef<ValueRef> p, ArrayRef<ValueRef> a, float scale) {
  const unsigned n = unsigned(p.size()), half = n / 2;
  for (unsigned k = 1; k <= half; ++k) {
    ValueRef sum = Read(p[0]);
    for (unsigned j = 1; j <= half; ++j)
      sum = sum + a[j] * (scale * Cos(n, j * k));
    Write(p[k], sum);
  }
}

/// The imaginary parts b_j at N - j become sum_j b_j (scale sin(2 pi j k / N))
/// at N - k.
void EmitSineRows(ArrayRef<ValueRef> p, float scale) {
  const unsigned n = unsigned(p.size()), half = n / 2;
  SmallVector<ValueRef, 6> b = {p[0]};
  for (unsigned j = 1; j <= half; ++j)
    b.push_back(Snapshot(p[n - j]));
  for (unsigned k = 1; k <= half; ++k) {
    ValueRef sum = b[1] * (scale * Sin(n, k));
    for (unsigned j = 2; j <= half; ++j)
      sum = sum + b[j] * (scale * Sin(n, j * k));
    Write(p[n - k], sum);
  }
}

/// The last steps of an inverse: the sine rows at scale -2, then the
/// butterflies pair k with N - k into the two output values.
void EmitInverseSineRows(ArrayRef<ValueRef> p) {
  const unsigned n = unsigned(p.size()), half = n / 2;
  EmitSineRows(p, -2.0f);
  for (unsigned j = 1; j <= half; ++j)
    EmitButterfly2(p[j], p[n - j]);
}

} // namespace

ValueRef CreatePrivateArray(BuiltinBuilder &builder, Type *element, unsigned count) {
  IRBuilder<> &ir = builder.IR();
  Type *type = ArrayType::get(element, count);
  Value *array = ir.CreateAlloca(type);
  return ValueRef(&builder, false, ir.CreateConstInBoundsGEP2_32(type, array, 0, 0));
}

void EmitMaskElement(BuiltinBuilder &builder, const ValueSource &element,
                     const ValueSource &mask) {
  IRBuilder<> &ir = builder.IR();
  Value *address = element.GetValue();
  Type *type = address->getType()->getNonOpaquePointerElementType();
  Value *bits = ir.CreateBitCast(ir.CreateLoad(type, address), ir.getInt32Ty());
  Value *kept = ir.CreateAnd(bits, Operand(mask).ToValue(ir.getInt32Ty()));
  ir.CreateStore(ir.CreateBitCast(kept, type), address);
}

void EmitButterfly2(const ValueSource &a, const ValueSource &b) {
  ValueRef u = Snapshot(a), v = Snapshot(b);
  Write(a, u + v);
  Write(b, u - v);
}

void EmitDft7(const ValueSource &base, const ValueSource &start, unsigned stride) {
  SmallVector<ValueRef, 7> p = Line7(base, start, stride);
  for (unsigned j = 1; j <= 3; ++j)
    EmitButterfly2(p[j], p[7 - j]);
  ValueRef a[4] = {p[0], Snapshot(p[1]), Snapshot(p[2]), Snapshot(p[3])};
  ValueRef x0 = Snapshot(p[0]);
  for (unsigned k = 1; k <= 3; ++k) {
    ValueRef sum = x0 + a[1] * Cos(7, k);
    for (unsigned j = 2; j <= 3; ++j)
      sum = sum + a[j] * Cos(7, j * k);
    Write(p[k], sum);
  }
  Write(p[0], ((x0 + a[1]) + a[2]) + a[3]);
  ValueRef b[4] = {x0, Snapshot(p[6]), Snapshot(p[5]), Snapshot(p[4])};
  for (unsigned k = 1; k <= 3; ++k) {
    ValueRef sum = (b[1] * -1.0f) * Sin(7, k);
    for (unsigned j = 2; j <= 3; ++j)
      sum = sum + (b[j] * -1.0f) * Sin(7, j * k);
    Write(p[7 - k], sum);
  }
}

void EmitInverseDft7(const ValueSource &base, const ValueSource &start, unsigned stride) {
  SmallVector<ValueRef, 7> p = Line7(base, start, stride);
  ValueRef a[4] = {p[0], Snapshot(p[1]), Snapshot(p[2]), Snapshot(p[3])};
  ValueRef x0 = Snapshot(p[0]);
  for (unsigned k = 1; k <= 3; ++k) {
    ValueRef sum = x0 + (a[1] * 2.0f) * Cos(7, k);
    for (unsigned j = 2; j <= 3; ++j)
      sum = sum + (a[j] * 2.0f) * Cos(7, j * k);
    Write(p[k], sum);
  }
  Write(p[0], x0 + ((a[1] + a[2]) + a[3]) * 2.0f);
  EmitInverseSineRows(p);
}

void EmitDft11(ArrayRef<ValueRef> p) {
  for (unsigned j = 1; j <= 5; ++j)
    EmitButterfly2(p[j], p[11 - j]);
  SmallVector<ValueRef, 6> a = {p[0]};
  for (unsigned j = 1; j <= 5; ++j)
    a.push_back(Snapshot(p[j]));
  EmitCosineRows(p, a, 1.0f);
  ValueRef sum = Read(p[0]);
  for (unsigned j = 1; j <= 5; ++j)
    sum = sum + a[j];
  Write(p[0], sum);
  EmitSineRows(p, -1.0f);
}

void EmitInverseDft11(ArrayRef<ValueRef> p) {
  SmallVector<ValueRef, 6> a = {p[0]};
  for (unsigned j = 1; j <= 5; ++j)
    a.push_back(Snapshot(p[j]));
  EmitCosineRows(p, a, 2.0f);
  ValueRef sum = a[1];
  for (unsigned j = 2; j <= 5; ++j)
    sum = sum + a[j];
  Write(p[0], Read(p[0]) + sum * 2.0f);
  EmitInverseSineRows(p);
}

void EmitMirrorQuad(const ValueSource &a, const ValueSource &b, const ValueSource &c,
                    const ValueSource &d) {
  ValueRef va = Snapshot(a), vc = Snapshot(c), vb = Snapshot(b), vd = Snapshot(d);
  Write(a, va - vd);
  Write(c, va + vd);
  Write(b, vb + vc);
  Write(d, vb - vc);
}

void EmitMirrorQuads7x7(const ValueSource &tile) {
  for (int r = 1; r <= 3; ++r)
    for (int col = 1; col <= 3; ++col)
      EmitMirrorQuad(tile[7 * r + col].Address(), tile[7 * r + 7 - col].Address(),
                     tile[7 * (7 - r) + col].Address(), tile[7 * (7 - r) + 7 - col].Address());
}

void EmitCrossButterfly(const ValueSource &a, const ValueSource &b, const ValueSource &c,
                        const ValueSource &d, const ValueSource &e, const ValueSource &f) {
  Write(a, c - f);
  Write(b, e + d);
}

void EmitHalfCombine(const ValueSource &a, const ValueSource &b, const ValueSource &c,
                     const ValueSource &d, const ValueSource &e, const ValueSource &f,
                     const ValueSource &g) {
  Write(a, (Read(c) + g * Read(e)) * 0.5f);
  Write(b, (Read(f) + g * Read(d)) * 0.5f);
}
