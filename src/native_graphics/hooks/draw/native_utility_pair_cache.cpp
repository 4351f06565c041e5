/*
 * Decides which kind of utility draw a vertex and pixel shader pair is, and remembers the answer
 * in a slot table. A slot answers again only for the same pair under the same two registry
 * revisions; otherwise both shaders are looked up afresh and the slot is overwritten.
 */
#include "native_graphics/hooks/draw/native_utility_pair_cache.h"

namespace qel::native {

UtilityDrawKind ClassifyUtilityPair(const UtilityShaderRecords& vertex, const UtilityShaderRecords& pixel) {
  // Without both registered records only the middleware rows apply, and
  // without both middleware entries only the registered ones.
  const bool registered = vertex.registered != nullptr && pixel.registered != nullptr;
  // One unregistered shader withholds both sources: a registered vertex shader beside an
  // unregistered pixel shader still passes two empty values.
  return UtilityDrawKind{ClassifyGuestUtilityShaderPair(vertex.middleware, pixel.middleware,
                                                        registered ? vertex.source : std::nullopt,
                                                        registered ? pixel.source : std::nullopt)};
}

const UtilityPairClassification& UtilityPairClassificationCache::Resolve(std::uint32_t vertex_shader,
                                                                         std::uint32_t pixel_shader,
                                                                         const UtilityPairRevisions& revisions,
                                                                         bool reuse_allowed, const Lookup& lookup) {
  // Pairs that map to one slot evict each other, so the returned reference holds its contents only
  // until the next Resolve that lands there.
  UtilityPairClassification& entry = slots_[Slot(vertex_shader, pixel_shader)];
  if (reuse_allowed && entry.valid && entry.vertex_shader == vertex_shader && entry.pixel_shader == pixel_shader &&
      entry.material_source_revision == revisions.material_source &&
      entry.middleware_shader_revision == revisions.middleware_shader) {
    ++hits_;
    return entry;
  }
  ++misses_;
  // Cleared before the lookups, so if one throws the slot stays a miss instead of offering the old
  // or a half-written answer. With reuse disallowed the slot is still refilled.
  entry.valid = false;
  const UtilityShaderRecords vertex = lookup(vertex_shader);
  const UtilityShaderRecords pixel = lookup(pixel_shader);
  entry.vertex_shader = vertex_shader;
  entry.pixel_shader = pixel_shader;
  entry.material_source_revision = revisions.material_source;
  entry.middleware_shader_revision = revisions.middleware_shader;
  entry.kind = ClassifyUtilityPair(vertex, pixel);
  entry.vertex_source = vertex.registered;
  entry.pixel_source = pixel.registered;
  entry.valid = true;
  return entry;
}

}  // namespace qel::native
