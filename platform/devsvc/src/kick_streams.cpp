// Reads what a TA/3D kick draws: the pixel-event program and the PBE words (the render
// target), the background and state-update programs, then the VDM control stream with its
// PPP state, vertex state and indexed draws. The fixed shader programs are modelled by
// role (README.md): the vertex program passes position and colour on, the triangle's
// pixel program colours flat or interpolated as its varying program's iterator word says,
// the end-of-tile program writes through the PBE words, the background reloads the tile.
#include "device_reader.h"
#include "pds_interpreter.h"
#include "pixels.h"
#include "render.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace devsvc {
namespace {

// VDM control stream words.
constexpr uint32_t kVdmVertexState = 0x4C000000u;    // top byte; 5 words
constexpr uint32_t kVdmIndexedDraw = 0x78020600u;    // OR the index address's top byte; 3 words
constexpr uint32_t kVdmTerminate = 0xC0000000u;
// A PPP block header: bits 0-7 the block address's top byte, bits 8-15 its word count.
constexpr uint32_t kPppStateHeader = 0x7E04C7u;      // first word of the 17-word state block
constexpr uint32_t kPppStateWords = 17;
constexpr uint32_t kPppControlLink = 0x6000000u;     // first word of the 3-word control block
constexpr uint32_t kPppControlEnd = 0x2000000u;
constexpr uint32_t kPppControlWords = 3;

constexpr uint32_t kVertexOutputDwords = 8;          // x, y, z, w, R, G, B, A
constexpr uint32_t kShaderStartDataDwords = 8;       // a shader-start program's data segment
constexpr uint32_t kMaxProgramWords = 64;
constexpr uint32_t kMaxStreamWords = 1u << 22;
constexpr uint32_t kMaxIndices = 1u << 24;

// PBE words: emit word 1 above the address bits, by pixel packing.
constexpr uint32_t kEmitPacked32 = 0x82000u;
constexpr uint32_t kEmitPacked565 = 0x82A00u;
// Swizzle selectors of state word 0 (bits 20-31): B, G, R, then A or one.
constexpr uint32_t kSwizzleBGRA = 0x60Au;
constexpr uint32_t kSwizzleBGR1 = 0x80Au;
constexpr uint64_t kStateWord0Fixed = 1ull << 57;
constexpr uint64_t kStateWord0Swizzle = 0xFFFull << 20;
constexpr uint64_t kStateWord0Stride = 0xFFFFull << 34;
// Background word 3: the constant-load sizes in 4-dword units, and its fixed bit.
constexpr uint64_t kBackgroundSizesFixed = 1ull << 55;

float AsFloat(uint32_t bits)
{
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

std::string Hex(const char *what, uint64_t value)
{
  char text[128];
  std::snprintf(text, sizeof text, "%s 0x%" PRIX64, what, value);
  return text;
}

struct VertexState {
  uint64_t dataAddress, codeAddress;
  uint32_t dataDwords;
};

class KickReader {
public:
  KickReader(const uint8_t *kick, DevMemContext &memory, const RenderTarget &target, bool lastKick, KickDrawing &out)
      : kick_(kick), reader_(memory), renderTarget_(target), lastKick_(lastKick), out_(out) {}

  void Read()
  {
    if (!ReadTarget() || !StartProgram(KickDoubleWord(kick_, QNT_KICK_STATE_UPDATE_PDS), kShaderStartDataDwords, "state-update") ||
        !WalkStream())
      out_.faulted = true;
  }

private:
  bool Fault(const std::string &why)
  {
    out_.fault = why;
    return false;
  }

  // Reads a PDS program's data segment, then runs the program over it.
  bool RunProgram(uint64_t dataAddress, uint32_t dataDwords, uint64_t codeAddress, uint32_t maxCodeWords,
                  PdsResult &result, uint32_t vertexIndex = 0)
  {
    PdsProgram program;
    program.codeAddress = codeAddress;
    program.maxCodeWords = maxCodeWords;
    program.vertexIndex = vertexIndex;
    return reader_.ReadWords(HeapUse::Pds, dataAddress, dataDwords, program.data, out_.fault) &&
           RunPdsProgram(reader_, program, result, out_.fault);
  }

  // Runs a PDS program whose data segment is at `address` and whose code follows it.
  bool RunDataThenCode(uint64_t address, uint32_t dataDwords, PdsResult &result)
  {
    return RunProgram(address, dataDwords, address + 4ull * dataDwords, kMaxProgramWords, result);
  }

  // A program that must start a shader task.
  bool StartProgram(uint64_t address, uint32_t dataDwords, const char *role)
  {
    PdsResult result;
    if (!RunDataThenCode(address, dataDwords, result))
      return false;
    return result.taskStarted || Fault(std::string("the ") + role + " PDS program starts no shader");
  }

  // The pixel event hands the end-of-tile program the PBE emit words; the PBE state words
  // and the background's surface words describe the rest of the surface.
  bool ReadTarget()
  {
    const uint32_t sizeWord = KickWord(kick_, QNT_KICK_PIXEL_EVENT_DATA_SIZE);
    if ((sizeWord & ~0x1FFu) != 0x200u)
      return Fault(Hex("unknown pixel-event data size word", sizeWord));
    PdsResult emitted;
    if (!RunProgram(KickDoubleWord(kick_, QNT_KICK_PIXEL_EVENT_DATA), (sizeWord & 0x1FF) * 4,
                    KickDoubleWord(kick_, QNT_KICK_PIXEL_EVENT_CODE), kMaxProgramWords, emitted))
      return false;
    if (!emitted.taskStarted)
      return Fault("the pixel-event PDS program starts no end-of-tile program");
    const uint32_t emit0 = emitted.input[0], emit1 = emitted.input[1];

    const uint64_t state0 = KickDoubleWord(kick_, QNT_KICK_PBE_STATE(0)), state1 = KickDoubleWord(kick_, QNT_KICK_PBE_STATE(1));
    if ((state0 & ~(kStateWord0Swizzle | kStateWord0Stride)) != kStateWord0Fixed)
      return Fault(Hex("PBE state word 0 asks for compression, a layout or a rotation not drawn here:", state0));
    if ((state1 & ~(0x3FFFull | 0x3FFFull << 32)) != 0 || KickDoubleWord(kick_, QNT_KICK_PBE_STATE(2)) != 0)
      return Fault(Hex("unknown PBE state word 1", state1));
    const uint32_t swizzle = uint32_t(state0 >> 20) & 0xFFF;
    const uint32_t packing = emit1 & ~0x3Fu;
    DrawTarget &target = out_.target;
    if (packing == kEmitPacked32 && swizzle == kSwizzleBGRA)
      target.format = 89;
    else if (packing == kEmitPacked32 && swizzle == kSwizzleBGR1)
      target.format = 90;
    else if (packing == kEmitPacked565 && swizzle == kSwizzleBGR1)
      target.format = 85;
    else
      return Fault(Hex("PBE emit word 1 and swizzle name no drawable format:", uint64_t(emit1) << 32 | swizzle));
    const uint64_t address = uint64_t(emit0) << 2 | uint64_t(emit1 & 0x3F) << 34;
    const uint32_t width = uint32_t(state1 >> 32 & 0x3FFF) + 1, height = uint32_t(state1 & 0x3FFF) + 1;

    // The row pitch comes from the background's surface words: the PBE keeps only half of it.
    uint64_t surfaceAddress = 0;
    if (!ReadBackground(surfaceAddress, target.pitch))
      return false;
    if (width > target.pitch)
      return Fault("the PBE rectangle is wider than its row pitch");
    const uint32_t bytesPerPixel = FindPixelFormat(target.format)->bytesPerPixel;
    const uint64_t bytes = (uint64_t(height - 1) * target.pitch + width) * bytesPerPixel;
    target.memory = reader_.Find(HeapUse::General, address, bytes, target.offset, out_.fault);
    if (target.memory == nullptr)
      return Fault("the render target rectangle: " + out_.fault);
    if (surfaceAddress != address || ((target.pitch - 1) >> 1) != (state0 >> 34 & 0xFFFF))
      return Fault("the background surface and the PBE surface differ");
    target.width = std::min(width, renderTarget_.width);
    target.height = std::min(height, renderTarget_.height);
    return true;
  }

  // The background object: its constant-load program loads the surface words into shared
  // registers, its pixel program reloads the tile (which changes nothing here).
  bool ReadBackground(uint64_t &surfaceAddress, uint32_t &pitch)
  {
    const uint64_t word0 = KickDoubleWord(kick_, QNT_KICK_BACKGROUND(0)), word1 = KickDoubleWord(kick_, QNT_KICK_BACKGROUND(1));
    const uint64_t sizes = KickDoubleWord(kick_, QNT_KICK_BACKGROUND(3));
    if ((sizes & ~0xFFFFFFFFull) != kBackgroundSizesFixed || (word1 & 0xFFFFFFFFFull) != 0)
      return Fault(Hex("unknown background word", (sizes & ~0xFFFFFFFFull) != kBackgroundSizesFixed ? sizes : word1));
    PdsResult loaded;
    if (!RunProgram((word1 >> 36) * 16, uint32_t(sizes & 0xFFFF) * 4, (word0 >> 36) * 16,
                    uint32_t(sizes >> 16 & 0xFFFF) * 4, loaded) ||
        !StartProgram(word0 & 0xFFFFFFF0u, kShaderStartDataDwords, "background"))
      return false;
    // Surface words 1 and 2 (registers 4-7): row pitch - 1 in bits 0-14 and the address
    // in dwords in bits 16-53 of word 2.
    const uint64_t surface2 = uint64_t(loaded.shared[7]) << 32 | loaded.shared[6];
    pitch = uint32_t(surface2 & 0x7FFF) + 1;
    surfaceAddress = (surface2 >> 16 & 0x3FFFFFFFFFull) << 2;
    return true;
  }

  bool ReadPixelState(const std::vector<uint32_t> &words)
  {
    // Triangle program words: the pixel program's shader-start PDS address, the sizes of
    // the two data segments in 4-dword units (varying: bits 4-8, shader: bits 9-15), the
    // varying program's address.
    const uint32_t sizes = words[6];
    PdsResult varying;
    if (!StartProgram(words[4], (sizes >> 9 & 0x7F) * 4, "triangle pixel") ||
        !RunDataThenCode(words[8], (sizes >> 4 & 0x1F) * 4, varying))
      return false;
    if (varying.iterators.empty())
      return Fault("the varying program sets no iterator");
    // Bits 24-25 of the colour iterator: interpolate; 0: flat.
    gouraud_ = (varying.iterators[0] & 0x3000000u) != 0;
    havePixelState_ = true;
    return true;
  }

  bool ReadControl(const std::vector<uint32_t> &words)
  {
    const bool link = words[0] == kPppControlLink;
    if (link == lastKick_)
      return Fault(link ? "the last kick's stream links to a further kick" : "a kick before the last ends the render");
    const uint32_t tiles = words[1];
    tilesWide_ = (tiles >> 18) + 1;
    tilesHigh_ = (tiles & 0x3FFFF) + 1;
    haveControl_ = true;
    return true;
  }

  bool ReadPppBlock(uint32_t header, uint32_t low)
  {
    const uint32_t count = header >> 8 & 0xFF;
    const uint64_t address = uint64_t(header & 0xFF) << 32 | (low & ~3u);
    std::vector<uint32_t> words;
    if (!reader_.ReadWords(HeapUse::General, address, count, words, out_.fault))
      return false;
    if (count == kPppStateWords && words[0] == kPppStateHeader)
      return ReadPixelState(words);
    if (count == kPppControlWords && (words[0] == kPppControlLink || words[0] == kPppControlEnd))
      return ReadControl(words);
    return Fault(Hex("unknown PPP block starting", words.empty() ? 0 : words[0]));
  }

  bool ShadeVertex(uint32_t index, DrawVertex &vertex)
  {
    PdsResult result;
    if (!RunProgram(vertexState_.dataAddress, vertexState_.dataDwords, vertexState_.codeAddress, kMaxProgramWords,
                    result, index))
      return false;
    if (!result.taskStarted)
      return Fault("the vertex PDS program starts no vertex shader");
    vertex.x = AsFloat(result.input[0]);
    vertex.y = AsFloat(result.input[1]);
    for (int c = 0; c < 4; ++c)
      vertex.colour[c] = AsFloat(result.input[4 + c]);
    return true;
  }

  bool Draw(uint64_t indexAddress, uint32_t indexCount)
  {
    if (!haveVertexState_ || !havePixelState_)
      return Fault("an indexed draw before its vertex and pixel state");
    if (indexCount > kMaxIndices)
      return Fault(Hex("an indexed draw of too many indices:", indexCount));
    std::vector<uint16_t> indices(indexCount);
    if (indexCount != 0 && !reader_.Read(HeapUse::General, indexAddress, 2ull * indexCount, indices.data(), out_.fault))
      return false;
    out_.draws++;
    for (uint32_t t = 0; t + 3 <= indexCount; t += 3) {
      DrawTriangle triangle;
      triangle.gouraud = gouraud_;
      for (int v = 0; v < 3; ++v)
        if (!ShadeVertex(indices[t + v], triangle.v[v]))
          return false;
      out_.triangles.push_back(triangle);
    }
    return true;
  }

  bool Word(uint64_t at, uint32_t &value) { return reader_.Read32(HeapUse::General, at, value, out_.fault); }

  bool WalkStream()
  {
    uint64_t at = KickDoubleWord(kick_, QNT_KICK_VDM_STREAM);
    for (uint32_t read = 0; read < kMaxStreamWords; ++read) {
      uint32_t w[5];
      if (!Word(at, w[0]))
        return false;
      if (w[0] == kVdmTerminate) {
        if (!haveControl_)
          return Fault("the stream ends without its render control block");
        DrawTarget &target = out_.target;
        target.width = uint32_t(std::min<uint64_t>(target.width, uint64_t(tilesWide_) * 16));
        target.height = uint32_t(std::min<uint64_t>(target.height, uint64_t(tilesHigh_) * 16));
        return true;
      }
      if ((w[0] >> 16) == 0 && (w[0] >> 8) != 0) {
        if (!Word(at + 4, w[1]) || !ReadPppBlock(w[0], w[1]))
          return false;
        at += 8;
      } else if ((w[0] & 0xFF000000u) == kVdmVertexState) {
        for (int k = 1; k < 5; ++k)
          if (!Word(at + 4 * k, w[k]))
            return false;
        if (w[3] != kVertexOutputDwords)
          return Fault(Hex("unknown vertex output size", w[3]));
        vertexState_ = {w[1], w[2], (w[4] & 0x3F) * 4};
        haveVertexState_ = true;
        at += 20;
      } else if ((w[0] & 0xFFFFFF00u) == kVdmIndexedDraw) {
        if (!Word(at + 4, w[1]) || !Word(at + 8, w[2]) || !Draw(uint64_t(w[0] & 0xFF) << 32 | w[1], w[2]))
          return false;
        at += 12;
      } else {
        return Fault(Hex("unknown VDM word", w[0]) + Hex(" at", at));
      }
    }
    return Fault("the VDM stream does not end");
  }

  const uint8_t *kick_;
  DeviceReader reader_;
  const RenderTarget &renderTarget_;
  bool lastKick_;
  KickDrawing &out_;
  VertexState vertexState_{};
  bool haveVertexState_ = false, havePixelState_ = false, haveControl_ = false, gouraud_ = false;
  uint32_t tilesWide_ = 0, tilesHigh_ = 0;
};

}  // namespace

void ReadKickStreams(const uint8_t *kick, DevMemContext &memory, const RenderTarget &target, bool lastKick,
                     KickDrawing &out)
{
  KickReader(kick, memory, target, lastKick, out).Read();
}

}  // namespace devsvc
