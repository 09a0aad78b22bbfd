// Builtin names: every parameter code written, read back to the same type,
// address space and signedness, plus the reader's substitutions, qualifiers and
// malformed names.

#include <gtest/gtest.h>

#include <string>

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "ir/BuiltinMangling.h"

using namespace llvm;

namespace {

// Types belong to one LLVMContext and are unique within it, so the tests compare them by pointer.
// Names, modules and expected types must therefore all come from this fixture's context.
class Mangling : public ::testing::Test {
protected:
  // Typed pointers have to be chosen before the first pointer type is created. With opaque ones,
  // pointers to i16 and to float in the same address space would be one type, and the pointee
  // checks would prove nothing.
  Mangling() { context.setOpaquePointers(false); }

  Type *Ptr(Type *element, unsigned as) { return PointerType::get(element, as); }

  LLVMContext context;
};

// One parameter going in and what should come back. The two differ where a code drops information:
// i1 has no sign, floating types read back as signed, and address space 5 is written like space 0.
struct Row {
  Type *type;
  bool isSigned;
  // The parameter's part of the name alone; the loop puts "_Z3foo" in front of it.
  const char *code;
  Type *readType;      // what the code reads back as
  bool readSigned;
};

TEST_F(Mangling, EveryParameterCodeRoundTrips) {
  Type *i1 = Type::getInt1Ty(context), *i8 = Type::getInt8Ty(context),
       *i16 = Type::getInt16Ty(context), *i32 = Type::getInt32Ty(context),
       *i64 = Type::getInt64Ty(context), *f32 = Type::getFloatTy(context),
       *f64 = Type::getDoubleTy(context), *f16 = Type::getHalfTy(context);
  Module module("m", context);
  // The name has seven characters, hence the code "7MyState". The reader gets the module along
  // with the name, while ReaderForms passes null and expects a null type for a struct name.
  StructType *state = StructType::create(context, {i32, f32}, "MyState");
  // In a pointer's code the sign belongs to the innermost element: an unsigned i16 in space 1
  // gives P, then U8CLglobal, then t. The number after U counts the characters of the qualifier, 8
  // for CLglobal and 10 for CLconstant.
  const Row rows[] = {
      {i1, true, "b", i1, false},
      {i1, false, "b", i1, false},
      {i8, true, "c", i8, true},
      {i8, false, "h", i8, false},
      {i16, true, "s", i16, true},
      {i16, false, "t", i16, false},
      {i32, true, "i", i32, true},
      {i32, false, "j", i32, false},
      {i64, true, "l", i64, true},
      {i64, false, "m", i64, false},
      {f32, true, "f", f32, true},
      {f64, false, "d", f64, true},
      {f16, false, "Dh", f16, true},
      {FixedVectorType::get(i32, 16), true, "Dv16_i", FixedVectorType::get(i32, 16), true},
      {FixedVectorType::get(i16, 4), false, "Dv4_t", FixedVectorType::get(i16, 4), false},
      {FixedVectorType::get(f16, 2), true, "Dv2_Dh", FixedVectorType::get(f16, 2), true},
      {FixedVectorType::get(f32, 3), true, "Dv3_f", FixedVectorType::get(f32, 3), true},
      {FixedVectorType::get(f32, 8), true, "Dv8_f", FixedVectorType::get(f32, 8), true},
      {Ptr(i16, 1), false, "PU8CLglobalt", Ptr(i16, 1), false},
      {Ptr(f32, 2), true, "PU10CLconstantf", Ptr(f32, 2), true},
      {Ptr(i32, 3), true, "PU7CLlocali", Ptr(i32, 3), true},
      {Ptr(i8, 4), false, "PU9CLgenerich", Ptr(i8, 4), false},
      {Ptr(f32, 0), true, "Pf", Ptr(f32, 0), true},
      {Ptr(f32, 5), true, "Pf", Ptr(f32, 0), true}, // no qualifier for other spaces
      {Ptr(Ptr(i32, 1), 0), false, "PPU8CLglobalj", Ptr(Ptr(i32, 1), 0), false},
      {Ptr(FixedVectorType::get(f32, 4), 1), true, "PU8CLglobalDv4_f",
       Ptr(FixedVectorType::get(f32, 4), 1), true},
      {state, true, "7MyState", state, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.code);
    std::string name = MangleBuiltinName("foo", {BuiltinParam{row.type, row.isSigned}});
    EXPECT_EQ(name, std::string("_Z3foo") + row.code);

    // The signature points into name, so the string must outlive sig.
    BuiltinSignature sig = DemangleBuiltinName(context, name, &module);
    EXPECT_EQ(sig.BaseName(), "foo");
    // Stops here on a wrong count, because params[0] is read next.
    ASSERT_EQ(sig.params.size(), 1u);
    EXPECT_EQ(sig.params[0].type, row.readType);
    EXPECT_EQ(sig.params[0].isSigned, row.readSigned);
  }
}

TEST_F(Mangling, WriterOnlyCodes) {
  Type *f32 = Type::getFloatTy(context);
  std::string out;
  raw_string_ostream os(out);
  // An array writes its length and then its element, so four floats become A4_f. The three calls
  // append to one stream, giving A4_f, Dh and m in turn.
  MangleParamType(os, {ArrayType::get(f32, 4), true});
  MangleParamType(os, {Type::getBFloatTy(context), true}); // not in the table: half's code
  // A width without its own code, here 24 bits, gets the 64-bit letter: m when unsigned.
  MangleParamType(os, {Type::getIntNTy(context, 24), false});
  os.flush();
  EXPECT_EQ(out, "A4_fDhm");
  // An empty parameter list adds nothing after the name, not even a code for void.
  EXPECT_EQ(MangleBuiltinName("get_global_linear_id", {}), "_Z20get_global_linear_id");
  EXPECT_EQ(MangleBuiltinName("get_global_id", {{Type::getInt32Ty(context), false}}),
            "_Z13get_global_idj");
  EXPECT_EQ(MangleBuiltinName("max", {{f32, true}, {f32, true}}), "_Z3maxff");
}

TEST_F(Mangling, ReaderForms) {
  Type *i32 = Type::getInt32Ty(context), *f32 = Type::getFloatTy(context),
       *i64 = Type::getInt64Ty(context), *i8 = Type::getInt8Ty(context);
  struct Case {
    // S_ repeats the first type read and S0_ the second, plain scalars counted too: in PfiS0_ it
    // is the i32. Vector widths of 0 and 5 come back as 2 and 8. A name without the _Z prefix, or
    // with no letters after its length, is returned whole, and a length beyond the end stops at
    // the end, so _Z3fo yields fo.
    const char *name;
    const char *base;
    // A null type marks a parameter that was read but not resolved. It still takes up a position,
    // and its sign is expected to be true.
    std::vector<BuiltinParam> params;
  };
  const Case cases[] = {
      {"__TSL_MatMul16_Real_StoreResult", "__TSL_MatMul16_Real_StoreResult", {}},
      {"_Z13get_global_idj", "get_global_id", {{i32, false}}},
      {"_Z20get_global_linear_id", "get_global_linear_id", {}},
      {"_ZL3bari", "bar", {{i32, true}}},
      {"_Z3fooPfS_", "foo", {{PointerType::get(f32, 0), true}, {PointerType::get(f32, 0), true}}},
      {"_Z3fooPfiS0_", "foo", {{PointerType::get(f32, 0), true}, {i32, true}, {i32, true}}},
      {"_Z3fooiS_", "foo", {{i32, true}, {i32, true}}},
      {"_Z3fooS_", "foo", {{nullptr, true}}},          // nothing read yet
      {"_Z3fooiS5_", "foo", {{i32, true}, {nullptr, true}}},
      {"_Z3fooPKf", "foo", {{PointerType::get(f32, 0), true}}},
      // A qualifier after "K"/"V" is not an address space: "U" is an unknown
      // letter and "8CLglobal" a struct name that nothing resolves.
      {"_Z3fooPVKU8CLglobalj", "foo",
       {{PointerType::get(i64, 0), false}, {nullptr, true}, {i32, false}}},
      {"_Z3fooPU8CLglobalVKj", "foo", {{PointerType::get(i32, 1), false}}},
      {"_Z3fooPv", "foo", {{PointerType::get(i8, 0), true}}},
      {"_Z3foozx", "foo", {{i64, false}, {i64, true}}},
      {"_Z3fooDv0_f", "foo", {{FixedVectorType::get(f32, 2), true}}},
      {"_Z3fooDv5_j", "foo", {{FixedVectorType::get(i32, 8), false}}},
      {"_Z3fooDv16_c", "foo", {{FixedVectorType::get(i8, 16), true}}},
      {"_Z3foo7Missing", "foo", {{nullptr, true}}},
      {"_Z3fo", "fo", {}},
      {"_Z", "_Z", {}},
      {"_Z123", "_Z123", {}},
      {"f", "f", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BuiltinSignature sig = DemangleBuiltinName(context, c.name, nullptr);
    EXPECT_EQ(sig.BaseName(), c.base);
    // The counts must agree before the loop indexes both lists.
    ASSERT_EQ(sig.params.size(), c.params.size());
    for (size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(sig.params[i].type, c.params[i].type) << "parameter " << i;
      EXPECT_EQ(sig.params[i].isSigned, c.params[i].isSigned) << "parameter " << i;
    }
  }
}

TEST_F(Mangling, BaseNameIsAViewIntoTheName) {
  // A named string keeps the characters alive for the view checked below.
  std::string name = "_Z4sqrtDh";
  BuiltinSignature sig = DemangleBuiltinName(context, name, nullptr);
  // The prefix _Z4 is three characters long, so the base name starts at offset 3. No terminator
  // follows it, since Dh comes next; readers need the length as well.
  EXPECT_EQ(sig.name, name.data() + 3);
  EXPECT_EQ(sig.length, 4u);
}

TEST_F(Mangling, GetOrInsertBuiltinDeclaresOnce) {
  Module module("m", context);
  Type *f32 = Type::getFloatTy(context);
  BuiltinParam two[] = {{f32, true}, {f32, true}};
  // The array is passed with its count, and the return type separately, because the mangled name
  // does not record it.
  Function *max = GetOrInsertBuiltin(&module, "max", two, 2, f32);
  ASSERT_NE(max, nullptr);
  EXPECT_EQ(max->getName(), "_Z3maxff");
  EXPECT_TRUE(max->isDeclaration());
  EXPECT_TRUE(max->hasFnAttribute(Attribute::NoUnwind));
  EXPECT_EQ(max->getReturnType(), f32);
  // A repeated request finds the existing declaration by its mangled name and returns the same
  // Function.
  EXPECT_EQ(GetOrInsertBuiltin(&module, "max", two, 2, f32), max);
  // Same name, another type: refused rather than handing back a mismatch.
  EXPECT_EQ(GetOrInsertBuiltin(&module, "max", two, 2, Type::getDoubleTy(context)), nullptr);

  BuiltinParam dim[] = {{Type::getInt32Ty(context), false}};
  // A null return type asks for void.
  Function *barrier = GetOrInsertBuiltin(&module, "barrier", dim, 1, nullptr);
  ASSERT_NE(barrier, nullptr);
  EXPECT_EQ(barrier->getName(), "_Z7barrierj");
  EXPECT_TRUE(barrier->getReturnType()->isVoidTy());
}

} // namespace
