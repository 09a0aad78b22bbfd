// A shader compiler that records what CompilePixelShader hands it: the input records, the
// parameter record and the calls, and fails on request.
#pragma once

#include <cstdint>
#include <vector>

#include "vbk_quillet.h"

struct FakeShaderCompiler {
  int32_t result = 0;                       // what the next compile returns
  int compileCalls = 0, cleanupCalls = 0, samplerInits = 0, imageInits = 0;
  bool initsMatchTextures = true;           // one sampler and one image init per texture
  std::vector<VbkInputInstruction> records; // copies, in list order
  VbkProgramParameters parameters{};        // copy, as the compile saw it
  const VbkProgramParameters *parametersSeen = nullptr;
  KSXQuilletContext *context = nullptr;
  uint32_t constantCount = 0, constantValue = 0, value = 0;
  float constantFloats[2] = {-1, -1};
  int32_t a = 0, b = 0;
};

// The fake in use; reset at the start of each test that compiles.
FakeShaderCompiler &Fake();
void ResetFake();
