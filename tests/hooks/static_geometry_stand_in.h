#pragma once

// A small in-memory scene for the geometry preload's own tests and bench:
// they append groups and registrations here, and the preload publishes into
// it. The program runs the preload over the native scene
// (static_geometry_scene.h).

#include <unordered_map>

#include "native_graphics/hooks/frame/static_geometry_preload.h"

namespace qel::native {

class StaticGeometryStandIn : public StaticGeometryPreloadServices {
 public:
  const std::vector<StaticSceneGroup>& Groups() const override { return groups; }
  std::uint64_t SourcesRevision() const override { return revision; }
  void PruneStalePublications() override;
  const StaticGeometryBuffer* FindBuffer(std::uint32_t address) const override;
  std::uint64_t BufferGeneration() const override { return buffers.generation(); }
  std::shared_ptr<const void> FindDeclaration(std::uint32_t address) const override;
  const void* FindDeclarationObject(std::uint32_t address) const override;
  const StaticGeometryShader* FindShader(std::uint32_t address) const override;
  bool HasPublishedGeometry(std::uint32_t group, std::uint64_t identity) const override;
  // The hint keeps the map's generation and the entry found.
  bool HasPublishedGeometryAt(std::uint32_t group, std::uint64_t identity,
                              StaticGeometryPublicationHint& hint) const override;
  std::size_t PublishedGeometryCount() const override { return published.size(); }
  void ErasePublishedGeometry(std::uint32_t group) override { published.erase(group); }
  StaticGeometryBufferCache& BufferCache() const override { return cache; }
  std::optional<StaticGeometryTransaction> FindCachedBuffers(const StaticGeometryBufferQuery& vertex,
                                                             const StaticGeometryBufferQuery& index,
                                                             const StaticGeometryVerifySettings& settings) override;
  std::optional<StaticGeometryTransaction> ResolveBuffers(const StaticGeometryBufferQuery& vertex,
                                                          const std::uint8_t* vertex_data,
                                                          const StaticGeometryBufferQuery& index,
                                                          const std::uint8_t* index_data,
                                                          const StaticGeometryVerifySettings& settings) override;
  void LoadGroupGeometry(std::uint32_t group, std::uint64_t identity, const StaticGeometryDescription& description,
                         const StaticGeometryTransaction& transaction) override;

  // Appends or replaces a group and moves the revision on.
  void SetGroup(std::uint32_t address, std::uint64_t identity);
  void RemoveGroup(std::uint32_t address);

  std::vector<StaticSceneGroup> groups;
  std::uint64_t revision = 1;
  StaticGeometryKeyedMap<StaticGeometryBuffer> buffers;
  std::unordered_map<std::uint32_t, std::shared_ptr<const void>> declarations;
  std::unordered_map<std::uint32_t, StaticGeometryShader> shaders;
  // group -> (identity, description)
  StaticGeometryKeyedMap<std::pair<std::uint64_t, StaticGeometryDescription>> published;
  mutable StaticGeometryBufferCache cache;
  // The next commits are refused (a guest write came in between).
  bool refuse_commit = false;
  std::uint64_t loads = 0;
  std::uint64_t write_sequence = 0;
};

}  // namespace qel::native
