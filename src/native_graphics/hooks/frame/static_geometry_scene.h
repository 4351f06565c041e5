#pragma once

// The geometry preload over the native scene: the group table is the scene
// sources' (each group's identity its revision), the buffer registrations
// are the write hub's geometry registrations with what the preload needs
// beside them (kind, format, readiness, the retained bytes a commit kept),
// declarations and shaders come from the bridge's registries, the mesh is
// built through the indexed mesh cache and the group's draw is published
// into the retained scene store, where the publication carries it to the
// draw paths.
//
// Everything here runs with the bridge mutex held; the const members also
// on the precheck's workers while the engine thread holds it.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <memory>
#include <optional>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/hooks/frame/static_geometry_preload.h"
#include "native_graphics/resources/native_declaration.h"
#include "native_graphics/resources/native_mesh_shader.h"

namespace qel::native {

class NativeMeshCache;
class NativeSceneSources;
struct NativeRetainedSceneStore;
struct NativeResourceRegistries;
class NativeWriteSubscriptionHub;

// Index format words of an index registration.
inline constexpr std::uint32_t kStaticIndexFormat16 = 1;
inline constexpr std::uint32_t kStaticIndexFormat32 = 2;

// What the preload keeps of each registered guest buffer object beside the
// hub's registration; keyed by the buffer object's guest address.
struct StaticGeometryBufferTable {
  StaticGeometryKeyedMap<StaticGeometryBuffer> buffers;
  std::uint64_t next_identity = 1;
};

// Registers the buffer object `object` (hub mutex taken here). A
// registration that changes nothing keeps its identity and revision, so a
// producer may repeat it; any change makes a new identity. "invalid native
// geometry registration" for object 0, a kind other than 0 or 1, or a data
// range past 2^32.
void RegisterStaticGeometryBuffer(NativeWriteSubscriptionHub& hub, StaticGeometryBufferTable& table,
                                  std::uint32_t object, std::uint32_t kind, std::uint32_t data, std::uint32_t size,
                                  std::uint32_t stride_or_format, bool ready);
void ForgetStaticGeometryBuffer(NativeWriteSubscriptionHub& hub, StaticGeometryBufferTable& table,
                                std::uint32_t object);

// One side of a commit: the buffer object, the registration identity and
// the observation words the lookup reported.
struct StaticGeometryCommitSide {
  std::uint32_t buffer = 0;
  std::uint64_t identity = 0;
  NativeObservation observation{};
};

// Keeps `vertex_bytes` and `index_bytes` as the two registrations' retained
// bytes, unless anything moved since the lookup observed them: a
// registration gone or replaced, a writer begun since, an open writer that
// may touch either range, or bytes of another size. False then, and nothing
// changes.
bool CommitNativeGeometrySources(NativeWriteSubscriptionHub& hub, StaticGeometryBufferTable& table,
                                 const StaticGeometryCommitSide& vertex, const NativeRetainedBytes& vertex_bytes,
                                 const StaticGeometryCommitSide& index, const NativeRetainedBytes& index_bytes);

// Where a load builds its mesh: the scene back end and the mesh shader are
// asked for at each load (both may throw), the store is made on first use.
struct StaticGeometryMeshSource {
  std::function<std::shared_ptr<NativeRenderBackend>()> backend;
  std::function<NativeMeshShader()> shader;
  NativeMeshCache* meshes = nullptr;
  std::function<NativeRetainedSceneStore&()> store;
};

// A guest buffer object as its owner tracks it: the kind (vertex or
// index), the data, its size and the stride or index format word.
struct StaticGeometryTrackedBuffer {
  std::uint32_t kind = 0;
  std::uint32_t data = 0;
  std::uint32_t size = 0;
  std::uint32_t stride_or_format = 0;
};

struct StaticGeometrySceneParts {
  const NativeSceneSources* sources = nullptr;
  NativeWriteSubscriptionHub* hub = nullptr;
  StaticGeometryBufferTable* buffers = nullptr;
  const NativeDeclarationRegistry* declarations = nullptr;
  const NativeResourceRegistries* registries = nullptr;
  // The store, or null while there is none.
  std::function<NativeRetainedSceneStore*()> existing_store;
  StaticGeometryMeshSource meshes;
  // The tracked buffer object at an address, none when nothing tracks it;
  // the registrations follow it. Absent: the registrations are the
  // table's as they stand.
  std::function<std::optional<StaticGeometryTrackedBuffer>(std::uint32_t object)> tracked;
};

class NativeStaticGeometryScene final : public StaticGeometryPreloadServices {
 public:
  explicit NativeStaticGeometryScene(StaticGeometrySceneParts parts) : parts_(std::move(parts)) {}

  // Takes the sources' group table and the shader registrations as they are
  // now; the engine thread calls it before each preload.
  void Refresh();
  void SetMeshSource(StaticGeometryMeshSource source) { parts_.meshes = std::move(source); }

  const std::vector<StaticSceneGroup>& Groups() const override { return groups_; }
  std::uint64_t SourcesRevision() const override { return revision_; }
  void PruneStalePublications() override;
  const StaticGeometryBuffer* FindBuffer(std::uint32_t address) const override;
  void AdoptBuffers(const StaticGeometryDescription& description) override;
  std::uint64_t BufferGeneration() const override { return parts_.buffers->buffers.generation(); }
  std::shared_ptr<const void> FindDeclaration(std::uint32_t address) const override;
  const void* FindDeclarationObject(std::uint32_t address) const override;
  const StaticGeometryShader* FindShader(std::uint32_t address) const override;
  bool HasPublishedGeometry(std::uint32_t group, std::uint64_t identity) const override;
  bool HasPublishedGeometryAt(std::uint32_t group, std::uint64_t identity,
                              StaticGeometryPublicationHint& hint) const override;
  std::size_t PublishedGeometryCount() const override;
  void ErasePublishedGeometry(std::uint32_t group) override;
  StaticGeometryBufferCache& BufferCache() const override { return unused_cache_; }
  bool SamplingAllowsSkip(const StaticGeometryVerifySettings& settings, const StaticGeometrySample& vertex,
                          const StaticGeometrySample& index, StaticGeometrySamplingMemo& memo) const override;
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

 private:
  struct ShaderEntry {
    const void* bindings = nullptr;
    StaticGeometryShader shader;
  };

  StaticGeometrySceneParts parts_;
  std::vector<StaticSceneGroup> groups_;
  std::uint64_t revision_ = 0;
  std::optional<std::uint64_t> sources_change_;
  std::optional<std::uint64_t> shader_generation_;
  std::unordered_map<std::uint32_t, ShaderEntry> shaders_;
  // Only the stand-in's sampling reads a cache of its own.
  mutable StaticGeometryBufferCache unused_cache_;
};

}  // namespace qel::native
