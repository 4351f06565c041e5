#pragma once

// The static scene's material preload, right after the geometry preload in
// the between-frame step (bridge mutex held, engine thread): every static
// group gets a published material (a program plus its constant values) so
// that no material is built while a frame is recorded. An unchanged
// material costs a comparison of the guest bytes it was built from; moved
// constants are republished with the same program; a group whose inputs are
// not ready is deferred and tried again at the next step.
//
// Shader bindings, material parameters, textures and the published group
// materials belong to the material and scene subsystems; the preload
// reaches them through StaticMaterialPreloadServices.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "native_graphics/bridge/guest_read_capture.h"
#include "native_graphics/hooks/frame/static_geometry_preload.h"
#include "native_graphics/materials/native_material_constant_slot.h"
#include "native_graphics/resources/native_material_parameters.h"

namespace qel::native {

class GuestReader;
class NativeWorkerPool;

// A shader's constant and texture names.
class StaticMaterialBindings {
 public:
  virtual ~StaticMaterialBindings() = default;
  // The constant's size in bytes; 0 when the shader has none of that name.
  virtual std::uint64_t FindConstant(const std::string& name) const = 0;
  virtual bool ResolvesTexture(const std::string& name) const = 0;
};
using StaticMaterialBindingsPtr = std::shared_ptr<const StaticMaterialBindings>;

struct StaticMaterialShader {
  StaticMaterialBindingsPtr bindings;
  // Vertex shaders only; null for a pixel shader or a vertex shader without.
  StaticMaterialBindingsPtr variant_bindings;
};

// The material's published parameter groups (the material array's
// publication): the constants are read behind the guest's descriptors and
// the texture records from the groups' entries.
struct StaticMaterialParameters {
  std::uint32_t material = 0;
  std::shared_ptr<const NativeMaterialParameters::Groups> groups;
};
using StaticMaterialParametersPtr = std::shared_ptr<const StaticMaterialParameters>;

struct StaticMaterialLayoutEntry {
  std::uint32_t list = 0;
  std::uint32_t index = 0;
  std::uint32_t extent = 0;
  bool dynamic = false;
  bool world = false;
};
using StaticMaterialLayout = std::vector<StaticMaterialLayoutEntry>;

struct StaticMaterialConstant {
  std::string name;
  std::uint32_t kind = 0;  // the parameter list
  std::vector<std::uint8_t> bytes;
  bool operator==(const StaticMaterialConstant&) const = default;
};

struct StaticMaterialDescription {
  struct VertexRange {
    std::string name;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool operator==(const VertexRange&) const = default;
  };
  struct TextureRecord {
    std::string name;
    std::uint32_t slot = 0;
    std::uint32_t texture = 0;
    std::array<std::uint32_t, 4> words{};
    std::uint32_t stage = 0;
    std::uint32_t tag = 0;
    bool operator==(const TextureRecord&) const = default;
  };
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  std::vector<VertexRange> vertex_ranges;
  std::vector<TextureRecord> textures;
  std::vector<std::array<std::uint32_t, 2>> states;
};

// The preload's material key of a description: its shader pair, vertex
// ranges, texture records and render-state words, compared with
// NativeStaticMaterialLayoutEqual.
NativeStaticMaterialLayout StaticMaterialKeyOf(const StaticMaterialDescription& description);

// Immutable once made; shared by every publication that keeps it.
struct StaticMaterialProgram {
  const void* backend = nullptr;
  StaticMaterialDescription description;
  NativeStaticMaterialLayout key;
  StaticMaterialLayout layout;
  std::vector<std::uint32_t> samplers;
  std::vector<std::shared_ptr<const void>> textures;
  StaticMaterialBindingsPtr vertex_bindings;
  StaticMaterialBindingsPtr variant_bindings;
  StaticMaterialBindingsPtr pixel_bindings;
};
using StaticMaterialProgramPtr = std::shared_ptr<const StaticMaterialProgram>;

struct StaticGroupMaterial {
  StaticMaterialProgramPtr program;
  std::vector<StaticMaterialConstant> constants;
};
using StaticGroupMaterialPtr = std::shared_ptr<const StaticGroupMaterial>;

// The const members also run on the precheck's workers, so they only read.
class StaticMaterialPreloadServices {
 public:
  virtual ~StaticMaterialPreloadServices() = default;

  virtual const std::vector<StaticSceneGroup>& Groups() const = 0;
  // The group descriptor's material.
  virtual std::optional<std::uint32_t> FindGroupMaterial(std::uint32_t group) const = 0;
  virtual const StaticMaterialShader* FindShader(std::uint32_t address) const = 0;
  virtual StaticMaterialParametersPtr FindParameters(std::uint32_t material) const = 0;
  // Null when the texture is not registered or not ready.
  virtual std::shared_ptr<const void> FindReadyTexture(std::uint32_t address) const = 0;
  virtual const void* CurrentBackend() const = 0;

  virtual StaticGroupMaterialPtr FindPublishedMaterial(std::uint32_t group, std::uint64_t identity) const = 0;
  virtual void PublishMaterial(std::uint32_t group, std::uint64_t identity, StaticGroupMaterialPtr material) = 0;
  // The guest memory of the preload in progress, null after it; for
  // publications that read the guest's material records themselves.
  virtual void SetPreloadReader(const GuestReader* reader) { (void)reader; }
  virtual void WithdrawMaterial(std::uint32_t group) = 0;
  virtual std::size_t PublishedMaterialCount() const = 0;
  // The published program can still be activated with these parameters.
  virtual bool CanActivate(const StaticGroupMaterial& material,
                           const StaticMaterialParametersPtr& parameters) const = 0;
};

struct StaticMaterialPreloadEntry {
  std::uint64_t identity = 0;
  std::uint32_t material = 0;
  StaticMaterialParametersPtr parameters;
  StaticGroupMaterialPtr published;
  std::vector<GuestReadCapture::Span> watched_ranges;
  std::vector<std::uint8_t> watched_bytes;
  bool force_rebuild = false;
  StaticMaterialLayout layout;
};

struct StaticMaterialPreloadCounters {
  std::uint64_t loaded = 0;
  std::uint64_t reused = 0;
  std::uint64_t constants = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t deferred = 0;
};

inline constexpr std::size_t kStaticMaterialLoggedNames = 32;
inline constexpr std::size_t kStaticMaterialLoggedAddresses = 16;
inline constexpr std::uint32_t kStaticMaterialStateLimit = 4096;
inline constexpr std::uint32_t kStaticMaterialVertexRegisters = 256;

// Kept for the process.
struct StaticMaterialPreloadState {
  std::map<std::uint32_t, StaticMaterialPreloadEntry> entries;
  StaticMaterialPreloadCounters counters;
  std::set<std::string> deferral_texts;
  std::set<std::string> refreshed_names;
  std::set<std::uint32_t> changed_addresses;
};

struct StaticMaterialPreloadCall {
  const GuestReader* reader = nullptr;
  NativeWorkerPool* workers = nullptr;
  std::uint64_t scene_tick = 0;
  // Ticks the step advanced the scene tick by.
  std::uint64_t scene_ticks_advanced = 1;
};

void PreloadStaticSceneMaterialsLocked(StaticMaterialPreloadState& state, StaticMaterialPreloadServices& services,
                                       const StaticMaterialPreloadCall& call);

// The geometry preload's prune: the entries of groups no longer listed.
void PruneStaticMaterialPreloads(StaticMaterialPreloadState& state, const std::vector<StaticSceneGroup>& groups);

}  // namespace qel::native
