// Random declarations, strides, spans and draw ranges, from fixed seeds: the
// meshes and the cache refuse what they cannot use with a runtime error and
// never read or write outside their buffers (the sanitizers watch).

#include <gtest/gtest.h>

#include <random>

#include "native_graphics/resources/native_mesh_cache.h"
#include "resources/mesh_test_fixture.h"

namespace qel::native::test {
namespace {

// The order matters: Declaration draws from the first six nine times in ten and otherwise may draw
// from the last two, so a type put in the middle would shift that split. The layout tests show
// 0x2A2287 being refused.
constexpr std::uint32_t kTypes[] = {kGuestTypeFloat1,      kGuestTypeFloat2, kGuestTypeFloat3, kGuestTypeFloat4,
                                    kGuestTypePackedColor, kGuestTypeUByte4, 0x2A2287,         0};
// Entry 0 is the name that plausible inputs get. Among the others, FOG is refused when the
// declaration lacks it, and the lower-case position has to match without regard to case.
constexpr const char* kNames[] = {"POSITION", "NORMAL", "COLOR", "TEXCOORD", "BLENDINDICES", "FOG", "position"};

// Draws all the random input of a seed from one generator, so a failing seed can be run again with
// the same build. Adding or removing a single draw changes everything generated after it.
class RandomMeshInput {
 public:
  explicit RandomMeshInput(std::uint32_t seed) : random_(seed) {}

  // Returns 0 to bound - 1. bound must be at least 1, since 0 - 1 wraps and would open the full
  // 32-bit range; callers add to a count or test for empty first.
  std::uint32_t Below(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
  }
  bool Chance(std::uint32_t percent) { return Below(100) < percent; }

  // Mostly a plausible layout (consecutive elements of known types, each
  // usage once), sometimes anything.
  std::vector<std::uint8_t> Declaration(std::uint32_t stride) {
    demo::BigEndianWriter out;
    const bool plausible = Chance(75);
    const std::uint32_t count = Chance(5) ? Below(70) : 1 + Below(4);
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t type =
          Chance(90) ? kTypes[Below(6)] : (Chance(50) ? kTypes[6 + Below(2)] : Below(0xFFFFFFFF));
      // Implausible offsets are usually multiples of 4 that reach one word past the stride: stride
      // 16 gives 4 * (0 to 5), so 0 to 20. The rest can be unaligned or far outside.
      const std::uint32_t at = plausible ? offset : (Chance(80) ? 4 * Below(stride / 4 + 2) : Below(0x10000));
      offset += type == kGuestTypeFloat2 ? 8 : type == kGuestTypeFloat3 ? 12 : type == kGuestTypeFloat4 ? 16 : 4;
      // Plausible usages count from 0 to 7 without a repeat. Later elements share 10, so the long
      // lists of up to 69 elements contain duplicates.
      const std::uint8_t usage = static_cast<std::uint8_t>(plausible ? (i < 8 ? i : 10) : Below(256));
      demo::WriteGuestDeclarationElement(
          out, static_cast<std::uint16_t>(at), type, usage, static_cast<std::uint8_t>(plausible ? 0 : Below(3)),
          static_cast<std::uint16_t>(Chance(3) ? 1 : 0), static_cast<std::uint8_t>(Chance(3) ? 1 : 0));
    }
    std::vector<std::uint8_t> bytes = out.Take();
    // The cut can fall on any byte, so a declaration may end inside an element or become empty.
    if (Chance(5) && !bytes.empty()) bytes.resize(Below(static_cast<std::uint32_t>(bytes.size())));
    return bytes;
  }

  std::vector<NativeShaderInputParameter> Inputs() {
    std::vector<NativeShaderInputParameter> inputs;
    const std::uint32_t count = Below(5);
    for (std::uint32_t i = 0; i < count; ++i) {
      const bool plausible = Chance(85);
      // A plausible entry is POSITION0 with component type 1 to 3, so several in one signature
      // repeat it. Otherwise the index can reach 19, and the layout tests refuse a default for
      // TEXCOORD16.
      inputs.push_back({kNames[plausible ? 0 : Below(7)], plausible ? 0 : Below(Chance(5) ? 20 : 3),
                        Chance(10) ? 6u : 0u, plausible ? 1 + Below(3) : Below(5), 0xF, 0xF});
    }
    return inputs;
  }

  std::vector<std::uint8_t> Bytes(std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(Below(256));
    // Some NaN and infinity words among the floats.
    for (std::uint32_t at = 0; at + 4 <= length; at += 4) {
      // A quiet NaN or negative infinity in guest byte order. The loop condition keeps the
      // four-byte store inside a buffer whose length is no multiple of 4.
      if (Chance(3)) kuv::StoreBE32(bytes.data() + at, Chance(50) ? 0x7FC00000u : 0xFF800000u);
    }
    return bytes;
  }

  std::vector<std::uint8_t> Indices(std::uint32_t index_size, std::uint32_t vertex_count) {
    const std::uint32_t count = Chance(5) ? Below(4) : 1 + Below(40);
    demo::BigEndianWriter out;
    for (std::uint32_t i = 0; i < count; ++i) {
      // Goes up to two past the last vertex: with 4 vertices the values are 0 to 5, and 4 and 5
      // are outside unless a negative base brings them back.
      const std::uint32_t value = Chance(90) ? Below(vertex_count + 2) : Below(0xFFFFFFFF);
      if (index_size == 4)
        out.U32(value);
      else
        out.U16(static_cast<std::uint16_t>(value));
    }
    std::vector<std::uint8_t> bytes = out.Take();
    if (Chance(5) && !bytes.empty()) bytes.pop_back();
    return bytes;
  }

 private:
  std::mt19937 random_;
};

// Makes six random calls on a mesh the cache has accepted. A runtime error is a proper refusal and
// is swallowed, while any other exception escapes and fails the test. The results of accepted
// calls are not compared.
void Exercise(NativeIndexedMesh& mesh, RandomMeshInput& input, const std::vector<std::uint8_t>& vertices) {
  MeshTestRecorder recorder;
  const auto count = static_cast<std::uint32_t>(mesh.index_buffer()->indices().size());
  for (int draw = 0; draw < 6; ++draw) {
    const std::uint32_t first = input.Below(count + 2);
    // A count close to 0xFFFFFFFE can make first + n wrap in 32 bits, which a plain sum in a range
    // check would miss. base runs from -4 to 4.
    const std::uint32_t n = input.Chance(5) ? input.Below(0xFFFFFFFF) : input.Below(count + 3);
    const std::int32_t base = static_cast<std::int32_t>(input.Below(9)) - 4;
    try {
      switch (input.Below(7)) {
        case 0:
          mesh.RecordTriangles(recorder, first, n, base);
          break;
        case 1:
          mesh.RecordLines(recorder, first, n, base);
          break;
        case 2:
          mesh.ProbeFloat3(first, n, base, input.Below(mesh.vertex_buffer()->guest_stride() + 4));
          break;
        case 3:
          mesh.RecordTrianglesWithVertices(recorder, vertices, first, n, base);
          break;
        case 4:
          // Below(size + 1) includes both ends, so the prefix may be empty or the whole vertex
          // span.
          mesh.RecordPrefix(
              recorder, NativeByteSpan(vertices).first(input.Below(static_cast<std::uint32_t>(vertices.size()) + 1)),
              first, n);
          break;
        case 5:
          mesh.CachedDraw(first, n, base).Record(recorder);
          break;
        default:
          mesh.UpdateVertices(
              recorder, NativeByteSpan(vertices).first(input.Below(static_cast<std::uint32_t>(vertices.size()) + 1)));
          break;
      }
    } catch (const std::runtime_error&) {
    }
  }
}

TEST(NativeMeshRandomInput, RefusesGarbageWithoutFaults) {
  for (std::uint32_t seed : {1u, 20u, 300u, 4000u}) {
    RandomMeshInput input(seed);
    MeshTestBackend backend;
    NativeMeshCache indexed(0x40000, 16, false);
    NativeMeshCache immediate(0x40000, 16, true);
    std::size_t built = 0;
    for (int round = 0; round < 1000; ++round) {
      const std::uint32_t stride = input.Chance(5) ? input.Below(3000) : 4 * (4 + input.Below(12));
      const std::uint32_t vertex_count = 1 + input.Below(12);
      const std::uint32_t index_size = input.Chance(5) ? input.Below(9) : (input.Chance(50) ? 2 : 4);
      MeshTestShader shader(input.Inputs());
      shader.reflected = !input.Chance(3);
      const std::vector<std::uint8_t> declaration = input.Declaration(stride);
      std::vector<std::uint8_t> vertices = input.Bytes(stride * vertex_count + (input.Chance(5) ? 1 : 0));
      const std::vector<std::uint8_t> indices = input.Indices(index_size == 4 ? 4 : 2, vertex_count);
      NativeMeshCache& cache = input.Chance(50) ? indexed : immediate;
      // This gives 4 * 4 * 3 = 48 keys for 1000 rounds, so later rounds often come back to a key
      // that was used with other input.
      const NativeMeshKey key{{input.Below(4), input.Below(4), input.Below(3), 0, 0}};
      MeshTestRecorder recorder;
      NativeMeshRequest request;
      request.declaration = declaration;
      request.guest_stride = stride;
      request.vertices = vertices;
      request.indices = indices;
      request.index_size = index_size;
      request.recorder = input.Chance(50) ? &recorder : nullptr;
      const std::size_t entries = cache.entry_count();
      try {
        NativeIndexedMesh* mesh = cache.Acquire(backend, shader.View(), key, std::move(request));
        ++built;
        Exercise(*mesh, input, vertices);
      } catch (const std::runtime_error&) {
        // Exercise catches its own refusals, so this is reached from Acquire. A refused request
        // may have cost older entries but must not have added one.
        EXPECT_LE(cache.entry_count(), entries);
      }
      if (input.Chance(3)) cache.Prune(input.Below(4));
    }
    // Guards the generator: if nearly every request were refused, the meshes would hardly be
    // exercised. More than 50 of the 1000 rounds must get a mesh.
    EXPECT_GT(built, 50u) << seed;
  }
}

}  // namespace
}  // namespace qel::native::test
