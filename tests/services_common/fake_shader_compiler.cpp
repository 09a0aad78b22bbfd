/*
 * Stands in for the shader compiler's C entry points, counting calls and copying the compile's
 * arguments into one shared record that tests read through Fake(). A compile hands back eight
 * fixed bytes as code unless the record asks for a failure. Counts carry over between tests, so
 * ResetFake() has to come first.
 */
#include "fake_shader_compiler.h"

namespace {
FakeShaderCompiler g_fake;
const uint8_t kCode[8] = {1, 2, 3, 4, 5, 6, 7, 8};
}  // namespace

FakeShaderCompiler &Fake() { return g_fake; }
void ResetFake() { g_fake = FakeShaderCompiler{}; }

extern "C" {

void KSXQuilletInitSamplerParameters(VbkTextureParameters *entry)
{
  g_fake.samplerInits++;
  entry->words[8] = 0x5a;
}

void KSXQuilletInitImageParameters(VbkTextureParameters *entry)
{
  g_fake.imageInits++;
  entry->words[8] = 0x1a;
}

int32_t KSXQuilletCompileToHw(KSXQuilletContext *context, const VbkInputInstruction *first,
                              const VbkConstants *constants, VbkProgramParameters *parameters,
                              VbkCompiledProgram *out, const uint32_t *value, int32_t a, int32_t b)
{
  FakeShaderCompiler &f = g_fake;
  f.compileCalls++;
  f.context = context;
  f.records.clear();
  // The cap ends the walk on a looped list. Clearing `next` keeps the copies from pointing into
  // the caller's list.
  for (const VbkInputInstruction *r = first; r != nullptr && f.records.size() < 1000; r = r->next) {
    f.records.push_back(*r);
    f.records.back().next = nullptr;
  }
  f.parameters = *parameters;
  f.parametersSeen = parameters;
  // The init counts add up since the last reset, so this suits one compile per reset.
  f.initsMatchTextures = (uint32_t)f.samplerInits == parameters->samplerCount &&
                         (uint32_t)f.imageInits == parameters->imageCount;
  f.constantCount = constants->count;
  f.constantValue = *constants->value;
  f.constantFloats[0] = constants->floats[0];
  f.constantFloats[1] = constants->floats[1];
  f.value = *value;
  f.a = a;
  f.b = b;
  // A requested failure still leaves the inputs recorded, but `out` untouched.
  if (f.result != 0) return f.result;
  out->codeSizeBytes = sizeof kCode;
  out->code = kCode;
  out->tempCount = 5;
  return 0;
}

void KSXCleanupQuilletHw(KSXQuilletContext *, VbkCompiledProgram *)
{
  g_fake.cleanupCalls++;
}

}  // extern "C"
