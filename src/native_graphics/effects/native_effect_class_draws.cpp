/*
 * Turns one guest effect object into draws that hold finished vertices, choosing fields and
 * geometry by class kind. BuildNativeEffectClassDraws screens the kind and the object's address
 * range, hands over to BuildClass, and finally drops draws left without vertices. BuildClass reads
 * through Fields and ends in AppendNativeParticleDraw for particle quads or AppendRibbonDraw for
 * segments, strips and textured quads. Because of that last pass, a builder may append an empty
 * draw instead of testing for one. Read errors are not caught here, so a failing object yields no
 * partial list.
 */
#include "native_graphics/effects/native_effect_class_draws.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/effects/native_effect_chains.h"
#include "native_graphics/effects/native_effect_readers.h"
#include "native_graphics/bridge/guest_address_math.h"

namespace qel::native {
namespace {

// Selects the additive blend of the quad lists.
constexpr std::uint32_t kQuadListAdditiveByte = 0x82554BF0;
// Inclusive: a count of exactly 0x10000 is accepted, and one more throws.
constexpr std::int32_t kEtc01EntryLimit = 0x10000;
// Unlike the limit above, this one clamps silently: a count of 40 draws the first 32 quads.
constexpr std::int32_t kQuadListLimit = 32;

// The largest field offset each kind reads: an object whose fields would
// pass 2^32 is refused before anything is read.
constexpr std::array<std::uint32_t, 18> kLastField = {0,     0x1BC, 0x26C, 0x2BC, 0x39C, 0x390, 0x370, 0x38C, 0x374,
                                                      0x3D0, 0x32C, 0x280, 0x22C, 0x1E0, 0,     0x220, 0x2C0, 0x26C};

// Reads one object's fields by offset. Each call goes back to guest memory and forms its address
// through GuestOffset, so keep a value in a local where two uses must agree.
class Fields {
 public:
  Fields(const GuestReader& reader, std::uint32_t object) : reader_(reader), object_(object) {}
  std::uint32_t Word(std::uint32_t offset) const { return ReadGuestU32(reader_, GuestOffset(object_, offset)); }
  std::int32_t Signed(std::uint32_t offset) const { return static_cast<std::int32_t>(Word(offset)); }
  float Float(std::uint32_t offset) const { return ReadGuestFloat(reader_, GuestOffset(object_, offset)); }
  std::uint8_t Byte(std::uint32_t offset) const { return *reader_.Bytes(GuestOffset(object_, offset), 1); }
  NativeEffectVector3 Vector3(std::uint32_t offset) const {
    return ReadGuestEffectVector3(reader_, GuestOffset(object_, offset));
  }
  NativeEffectColour Vector4(std::uint32_t offset) const {
    return ReadGuestEffectWord(reader_, GuestOffset(object_, offset));
  }

 private:
  // Held by reference, so a Fields must not outlive its reader.
  const GuestReader& reader_;
  std::uint32_t object_;
};

// Shared by the segment, strip and textured quad builders. Callers here pass layout 1 for geometry
// made of separate quads and 2 for a connected strip, and the vertices must match that choice.
// Depth writes are switched off through the override and its value together.
void AppendRibbonDraw(std::vector<NativeEffectDraw>& out, const NativeEffectBuildContext& context,
                      std::uint8_t layout, std::uint32_t texture, std::uint32_t blend,
                      std::vector<NativeEffectRibbonVertex> vertices) {
  NativeEffectDraw draw;
  draw.layout = layout;
  draw.techniqueSlot = 2;
  draw.techniqueOwner = context.techniqueOwner;
  draw.texture = texture;
  draw.blend = blend;
  draw.depthWriteOverride = 1;
  draw.depthWrite = 0;
  draw.ribbonVertices = std::move(vertices);
  out.push_back(std::move(draw));
}

NativeEffectRibbonVertex Corner(const NativeEffectVector3& p, float u, float v, const NativeEffectColour& c) {
  return {p[0], p[1], p[2], u, v, c[0], c[1], c[2], c[3]};
}

// One segment between two points of the object, then an optional single particle in the same
// texture. The particle's colour and size are the segment's colour and width times K7.
void BuildSegmentWithFlare(std::vector<NativeEffectDraw>& out, const Fields& f, const NativeEffectBuildContext& context) {
  const float width = f.Float(0x3A8) * f.Float(0x2A4);
  const NativeEffectVector3 a = f.Vector3(0x3B0);
  const NativeEffectVector3 b = f.Vector3(0x3C0);
  const float k2 = context.K(2);
  const std::array<NativeEffectLinePoint, 2> points = {NativeEffectLinePoint{a[0], a[1], a[2], k2},
                                                       NativeEffectLinePoint{b[0], b[1], b[2], k2}};
  const NativeEffectColour c = f.Vector4(0x290);
  const std::uint32_t texture = f.Word(0x370);
  AppendRibbonDraw(out, context, 1, texture, 1,
                   BuildNativeEffectLineSegments(points, c, width, context.eye, context.constants));
  // A zero byte ends the build with the segment alone, before the particle's position is read.
  if (f.Byte(0x3D0) == 0) return;
  const NativeEffectVector3 p = f.Vector3(0x390);
  const float k7 = context.K(7);
  AppendNativeParticleDraw(out, context, {{p[0], p[1], p[2], k7 * c[0], k7 * c[1], k7 * c[2], k7 * c[3], k7 * width,
                                           context.K(0)}},
                           f.Word(0x370), 1);
}

// A strip through n guest points, then one particle on the last of them. Colour is not read from
// the object: all four components are K1.
void BuildStripWithFlare(std::vector<NativeEffectDraw>& out, const GuestReader& reader, const Fields& f,
                         const NativeEffectBuildContext& context) {
  const std::uint32_t base = f.Word(0x310);
  const std::int32_t n = f.Signed(0x318);
  const float k1 = context.K(1);
  const NativeEffectColour c = {k1, k1, k1, k1};
  // Fewer than two points make no strip, but the particle below is still built.
  if (n >= 2) {
    const std::uint32_t texture = f.Word(0x31C);
    const float width = f.Float(0x30C) * f.Float(0x1E4);
    const std::vector<NativeEffectLinePoint> points = ReadGuestEffectLinePoints(reader, base, n);
    AppendRibbonDraw(out, context, 2, texture, 0,
                     BuildNativeEffectLineStrip(points, c, width, context.eye, context.constants));
  }
  // The strip's last point; 32-bit arithmetic as the guest's, so no points
  // reach back before the base.
  const std::uint32_t last = base + 32u * static_cast<std::uint32_t>(n) - 32u;
  // Points lie 32 bytes apart, so n = 5 gives base + 160 - 32 = base + 128, the fifth point.
  const NativeEffectVector3 p = ReadGuestEffectVector3(reader, last);
  // The same product as the strip's width, times K8, so the particle scales with the strip.
  const float size = context.K(8) * (f.Float(0x30C) * f.Float(0x1E4));
  AppendNativeParticleDraw(out, context, {{p[0], p[1], p[2], c[0], c[1], c[2], c[3], size, context.K(0)}},
                           f.Word(0x32C), 0);
}

// Up to 32 quads gathered into one draw, four vertices each, sharing one colour and one texture
// rectangle. A count of zero or less appends a draw without vertices, which the entry point
// removes.
void BuildQuadList(std::vector<NativeEffectDraw>& out, const GuestReader& reader, const Fields& f,
                   const NativeEffectBuildContext& context) {
  const std::int32_t count = f.Signed(0x220);
  std::vector<NativeEffectRibbonVertex> vertices;
  if (count > 0) {
    const std::int32_t n = std::min(count, kQuadListLimit);
    const NativeEffectColour c = f.Vector4(0x250);
    const float ua = f.Float(0x1F4), va = f.Float(0x1F8), ub = f.Float(0x1FC), vb = f.Float(0x200);
    // The pairs go round the rectangle, not row by row, and must stay in step with the order of
    // the guest's corners, since j indexes both.
    const std::array<std::pair<float, float>, 4> uv = {{{ua, va}, {ub, va}, {ub, vb}, {ua, vb}}};
    const std::uint32_t base = f.Word(0x280);
    vertices.reserve(4 * static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
      // A quad takes 64 bytes and a corner 16: i = 2, j = 3 reads at base + 128 + 48 = base + 176.
      for (std::uint32_t j = 0; j < 4; ++j) {
        const NativeEffectVector3 p =
            ReadGuestEffectVector3(reader, GuestOffset(base, 64ull * static_cast<std::uint32_t>(i) + 16ull * j));
        vertices.push_back(Corner(p, uv[j].first, uv[j].second, c));
      }
    }
  }
  const std::uint32_t texture = f.Word(0x210);
  const std::uint32_t blend = *reader.Bytes(kQuadListAdditiveByte, 1) != 0 ? 1 : 0;
  AppendRibbonDraw(out, context, 1, texture, blend, std::move(vertices));
}

// Two draws from one array of point pairs: the first covers count segments at one width, the
// second the single segment that follows them at its own width. Colour and texture are shared.
void BuildSegmentLists(std::vector<NativeEffectDraw>& out, const GuestReader& reader, const Fields& f,
                       const NativeEffectBuildContext& context) {
  const std::uint32_t base = f.Word(0x1D0);
  const std::uint32_t p = f.Word(0x180);
  const std::uint32_t count = f.Word(0x1A8);
  const std::uint32_t texture = f.Word(0x18C);
  const NativeEffectColour colour = f.Vector4(0x1E0);
  const std::uint32_t width_field = GuestOffset(p, 0x14);
  AppendNativeSegmentDraw(out, context, reader, colour, texture, base, static_cast<std::int32_t>(2u * count),
                          ReadGuestFloat(reader, width_field));
  // A segment is two 32-byte points, and its width field is stepped by the same 64 bytes. With
  // count = 3 the first draw uses six points, the second starts at base + 192, and its width comes
  // from 192 bytes past the first width. The product is formed in 64 bits, so it reaches
  // GuestOffset without wrapping.
  const std::uint64_t tail = 64ull * count;
  AppendNativeSegmentDraw(out, context, reader, colour, texture, GuestOffset(base, tail), 2,
                          ReadGuestFloat(reader, GuestOffset(width_field, tail)));
}

// One draw per entry, not one for the whole list as in BuildQuadList, so n entries give n draws of
// four vertices. A count of zero or less gives none.
void BuildEtc01Entries(std::vector<NativeEffectDraw>& out, const GuestReader& reader, const Fields& f,
                       const NativeEffectBuildContext& context) {
  const std::int32_t n = f.Signed(0x264);
  // Comes before the reserve and the loop, so an absurd count cannot ask for a huge allocation or
  // a long run of reads.
  if (n > kEtc01EntryLimit) throw std::runtime_error("native clEffectEtc01 entry count out of range");
  const NativeEffectColour c = f.Vector4(0x290);
  const float k0 = context.K(0), k1 = context.K(1);
  const std::array<std::pair<float, float>, 4> uv = {{{k0, k0}, {k1, k0}, {k1, k1}, {k0, k1}}};
  if (n > 0) out.reserve(out.size() + static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint32_t base = f.Word(0x2C0);
    const std::uint32_t texture = f.Word(0x254);
    std::vector<NativeEffectRibbonVertex> vertices;
    vertices.reserve(4);
    for (std::uint32_t j = 0; j < 4; ++j) {
      // Entries are 224 bytes long with the corners starting at byte 64: i = 1, j = 2 gives 224 +
      // 64 + 32 = 320.
      const std::uint64_t offset = 224ull * static_cast<std::uint32_t>(i) + 64 + 16ull * j;
      vertices.push_back(Corner(ReadGuestEffectVector3(reader, GuestOffset(base, offset)), uv[j].first,
                                uv[j].second, c));
    }
    AppendRibbonDraw(out, context, 1, texture, 0, std::move(vertices));
  }
}

// Dispatches on kind; the field offsets in each case belong to that class alone, so the same
// offset can mean different things in two cases. An offset added here above the kind's entry in
// kLastField must raise that entry, or the early range check no longer covers it.
void BuildClass(std::vector<NativeEffectDraw>& out, const GuestReader& reader, std::uint32_t object,
                std::uint8_t kind, const NativeEffectBuildContext& context) {
  const Fields f(reader, object);
  const NativeEffectVector3& eye = context.eye;
  const NativeEffectConstants& k = context.constants;
  switch (kind) {
    // Both texture and blend come from the object here, where many other cases fix the blend.
    case 1: {
      auto particles = ReadGuestEffectParticles(reader, f.Word(0x18C), f.Word(0x194));
      const std::uint32_t texture = f.Word(0x1A8);
      AppendNativeParticleDraw(out, context, std::move(particles), texture, f.Word(0x1BC));
      return;
    }
    case 2: {
      const std::uint32_t count = f.Word(0x26C);
      // Leaves before the particle pointer is read, so an empty list need not have a valid one.
      if (count == 0) return;
      auto particles = ReadGuestEffectParticles(reader, f.Word(0x25C), count);
      const std::uint32_t texture = f.Word(0x188);
      AppendNativeParticleDraw(out, context, std::move(particles), texture, f.Word(0x1A4));
      return;
    }
    case 3: {
      const std::uint32_t texture = f.Word(0x254);
      AppendNativeParticleDraw(out, context, ReadGuestEffectParticles(reader, f.Word(0x2BC), f.Word(0x2AC)),
                               texture, 0);
      return;
    }
    case 4: {
      // Two words bound the list and the smaller wins: 10 and 6 read six particles. The comparison
      // is unsigned.
      const std::uint32_t count = std::min(f.Word(0x39C), f.Word(0x378));
      auto particles = ReadGuestEffectParticles(reader, f.Word(0x380), count);
      AppendNativeParticleDraw(out, context, std::move(particles), f.Word(0x38C), 1);
      return;
    }
    // Kinds 5 to 8 take their particles from the chain builders, which read the object themselves
    // and not through f. Of the four, only this one passes blend 0.
    case 5: {
      const std::uint32_t texture = f.Word(0x370);
      AppendNativeParticleDraw(out, context, BuildNativeEffectDecayChain(reader, object, context), texture, 0);
      return;
    }
    case 6: {
      const std::uint32_t texture = f.Word(0x370);
      AppendNativeParticleDraw(out, context, BuildNativeEffectUniformChain(reader, object, context), texture, 1);
      return;
    }
    case 7: {
      const std::uint32_t texture = f.Word(0x38C);
      AppendNativeParticleDraw(out, context, BuildNativeEffectTaperChain(reader, object, context), texture, 1);
      return;
    }
    case 8: {
      const std::uint32_t texture = f.Word(0x374);
      AppendNativeParticleDraw(out, context, BuildNativeEffectForwardTaperChain(reader, object, context), texture,
                               1);
      return;
    }
    case 9:
      BuildSegmentWithFlare(out, f, context);
      return;
    case 10:
      BuildStripWithFlare(out, reader, f, context);
      return;
    case 11:
      BuildQuadList(out, reader, f, context);
      return;
    // The points carry no colour or width of their own into the strip; one value of each from the
    // object serves the whole of it.
    case 12: {
      const std::uint32_t texture = f.Word(0x210);
      const float width = f.Float(0x1B8);
      const NativeEffectColour colour = f.Vector4(0x200);
      const auto points = ReadGuestEffectLinePoints(reader, f.Word(0x220), f.Signed(0x22C));
      AppendRibbonDraw(out, context, 2, texture, 1, BuildNativeEffectLineStrip(points, colour, width, eye, k));
      return;
    }
    case 13:
      BuildSegmentLists(out, reader, f, context);
      return;
    // Records replace the separate colour and width arguments used for line points. Pairs become
    // separate segments here, while kind 17 joins its records into one strip.
    case 15: {
      const std::uint32_t texture = f.Word(0x1D8);
      const auto records = ReadGuestEffectLineRecordPairs(reader, f.Word(0x218), f.Signed(0x220));
      AppendRibbonDraw(out, context, 1, texture, 1, BuildNativeEffectRecordSegments(records, eye, k));
      return;
    }
    case 16:
      BuildEtc01Entries(out, reader, f, context);
      return;
    case 17: {
      const std::uint32_t count = f.Word(0x26C);
      // A strip needs two records, so a shorter list returns before its pointer is read.
      if (count < 2) return;
      const std::uint32_t blend = f.Word(0x1A8);
      const std::uint32_t texture = f.Word(0x188);
      const auto records = ReadGuestEffectLineRecords(reader, f.Word(0x25C), count);
      AppendRibbonDraw(out, context, 2, texture, blend, BuildNativeEffectRecordStrip(records, eye, k));
      return;
    }
    default:
      return;
  }
}

// Looks only at the list that the draw's layout uses. For layout 0 that is the built quads, not
// the particles kept beside them.
bool HasVertices(const NativeEffectDraw& draw) {
  if (draw.layout == 0) return !draw.quadVertices.empty();
  if (draw.layout == 3) return !draw.elements.empty();
  return !draw.ribbonVertices.empty();
}

}  // namespace

std::vector<NativeEffectDraw> BuildNativeEffectClassDraws(const GuestReader& reader, std::uint32_t object,
                                                          std::uint32_t kind_word,
                                                          const NativeEffectBuildContext& context) {
  // Higher bits are ignored: 0x10B selects kind 11.
  const std::uint8_t kind = static_cast<std::uint8_t>(kind_word & 0xFF);
  if (kind == 0) throw std::runtime_error("unsupported native effect class");
  if (kind == 18) throw std::runtime_error("clGrassMap is a map effect (BuildNativeGrassMapDraws)");
  std::vector<NativeEffectDraw> out;
  // Must stay ahead of the lookup below: kLastField has 18 entries, so its last valid index is 17.
  if (kind == 14 || kind > 18) return out;
  GuestOffset(object, kLastField[kind]);
  BuildClass(out, reader, object, kind, context);
  // Runs once everything is built and keeps the remaining draws in their order.
  std::erase_if(out, [](const NativeEffectDraw& draw) { return !HasVertices(draw); });
  return out;
}

void AppendNativeParticleDraw(std::vector<NativeEffectDraw>& out, const NativeEffectBuildContext& context,
                              std::vector<NativeEffectParticle> particles, std::uint32_t texture, std::uint32_t blend) {
  NativeEffectDraw draw;
  draw.layout = 0;
  draw.techniqueSlot = 0;
  draw.techniqueOwner = context.techniqueOwner;
  draw.texture = texture;
  draw.blend = blend;
  // The quads must be built before the next line moves the particle list away.
  draw.quadVertices = BuildNativeEffectParticleQuads(particles, context.constants);
  draw.particles = std::move(particles);
  out.push_back(std::move(draw));
}

// Reads the points and builds their quads in one go; BuildSegmentLists calls it twice. Direct
// callers do not get the removal of empty draws that BuildNativeEffectClassDraws performs.
void AppendNativeSegmentDraw(std::vector<NativeEffectDraw>& out, const NativeEffectBuildContext& context,
                             const GuestReader& reader, const NativeEffectColour& colour, std::uint32_t texture,
                             std::uint32_t points, std::int32_t count, float width) {
  const std::vector<NativeEffectLinePoint> pairs = ReadGuestEffectLinePointPairs(reader, points, count);
  AppendRibbonDraw(out, context, 1, texture, 1,
                   BuildNativeEffectLineSegments(pairs, colour, width, context.eye, context.constants));
}

}  // namespace qel::native
