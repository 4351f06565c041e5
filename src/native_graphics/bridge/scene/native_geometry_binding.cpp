#include "native_graphics/bridge/scene/native_geometry_binding.h"

namespace qel::native {
namespace {

NativeGeometryBufferQuery QueryOf(const NativeGuestGeometryRecord& record) {
  return {record.owner, record.physical, nullptr, record.size, record.candidate};
}

NativeGeometryBindingSide SideOf(const NativeGuestGeometryRecord& record, const NativeResolvedGeometryBuffer& buffer) {
  return {record.owner, record.offset, buffer.identity, buffer.revision, record.candidate};
}

}  // namespace

std::optional<NativeGeometryBinding> FindNativeGeometryBinding(NativeWriteSubscriptionHub& hub,
                                                              const NativeGuestGeometryRecord& vertex,
                                                              const NativeGuestGeometryRecord& index,
                                                              const NativeGeometryVerifyPolicy& policy) {
  // An offset at or past the end binds nothing of the buffer; checked first,
  // so a refused draw does not count as a use of its registrations.
  if (vertex.offset >= vertex.size || index.offset >= index.size) return std::nullopt;
  const NativeGeometryLookupResult found = FindCachedNativeGeometryBuffers(hub, QueryOf(vertex), QueryOf(index), policy);
  if (!found.found) return std::nullopt;
  // The fast path answers only for the registrations' own retained bytes,
  // which are the candidates.
  return NativeGeometryBinding{SideOf(vertex, found.buffers[0]), SideOf(index, found.buffers[1])};
}

}  // namespace qel::native
