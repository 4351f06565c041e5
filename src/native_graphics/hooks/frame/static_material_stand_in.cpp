/*
 * Answers the preload's lookups from in-memory maps and records its publications in another. A
 * missing entry comes back as null, nullopt or zero, not as an exception. CanActivate ties the
 * maps together: it checks a program against the current back end, parameters and textures.
 * ReadConstants and ReadTextureNode are the parts that read guest memory, and both check the end
 * of their range in 64 bits first.
 */
#include "native_graphics/hooks/frame/static_material_stand_in.h"

#include <stdexcept>

#include "native_graphics/bridge/guest_page_cache.h"

namespace qel::native {

// Zero answers an unknown name, so an entry stored as zero looks the same as no entry.
std::uint64_t StaticMaterialStandIn::Bindings::FindConstant(const std::string& name) const {
  const auto found = constants.find(name);
  return found == constants.end() ? 0 : found->second;
}

std::optional<std::uint32_t> StaticMaterialStandIn::FindGroupMaterial(std::uint32_t group) const {
  const auto found = descriptors.find(group);
  if (found == descriptors.end()) return std::nullopt;
  return found->second;
}

// The pointer refers into the map: it outlives inserts of other shaders, but not the erasure of
// its own entry.
const StaticMaterialShader* StaticMaterialStandIn::FindShader(std::uint32_t address) const {
  const auto found = shaders.find(address);
  return found == shaders.end() ? nullptr : &found->second;
}

StaticMaterialParametersPtr StaticMaterialStandIn::FindParameters(std::uint32_t material) const {
  const auto found = parameters.find(material);
  return found == parameters.end() ? nullptr : found->second;
}

// A registered texture that is not ready answers null like an unknown one, so CanActivate rejects
// a program still holding its resource.
std::shared_ptr<const void> StaticMaterialStandIn::FindReadyTexture(std::uint32_t address) const {
  const auto found = textures.find(address);
  return found == textures.end() || !found->second.first ? nullptr : found->second.second;
}

// An entry under another identity counts as absent here, though it stays in the map until it is
// replaced or withdrawn.
StaticGroupMaterialPtr StaticMaterialStandIn::FindPublishedMaterial(std::uint32_t group, std::uint64_t identity) const {
  const auto found = published.find(group);
  return found == published.end() || found->second.first != identity ? nullptr : found->second.second;
}

// Replaces the group's entry whatever its identity; two calls for one group leave one entry but
// add 2 to the counter.
void StaticMaterialStandIn::PublishMaterial(std::uint32_t group, std::uint64_t identity,
                                            StaticGroupMaterialPtr material) {
  published[group] = {identity, std::move(material)};
  ++publications;
}

bool StaticMaterialStandIn::CanActivate(const StaticGroupMaterial& material,
                                        const StaticMaterialParametersPtr& wanted) const {
  if (!material.program || material.program->backend != CurrentBackend()) return false;
  for (const auto& [address, current] : parameters) {
    // Compares pointers, not contents: an equal copy in a new object does not match.
    if (current == wanted) {
      const StaticMaterialProgram& program = *material.program;
      for (std::size_t i = 0; i < program.description.textures.size() && i < program.textures.size(); ++i) {
        const std::uint32_t texture = program.description.textures[i].texture;
        if (texture != 0 && FindReadyTexture(texture) != program.textures[i]) return false;
      }
      return true;
    }
  }
  return false;
}

std::vector<StaticMaterialConstant> StaticMaterialStandIn::ReadConstants(const CapturingGuestReader& reader,
                                                                         const StaticMaterialLayout& layout,
                                                                         const StaticMaterialParameters& from) const {
  std::vector<StaticMaterialConstant> constants;
  for (const StaticMaterialLayoutEntry& entry : layout) {
    const StaticMaterialParameters::Parameter& parameter = from.lists.at(entry.list).at(entry.index);
    StaticMaterialConstant constant{parameter.name, entry.list, {}};
    // Registers are 16 bytes each: values 0x1000 and first 3 give 0x1030. The 64-bit sum keeps a
    // carry past 4 GiB visible to the check below, which still admits a range ending exactly
    // there.
    const std::uint64_t base = std::uint64_t{from.values} + 16ull * parameter.first;
    if (base + entry.extent > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
    // Register values are per-frame data, read past the capture: a change
    // of them alone is a constant refresh, not a rebuild.
    const std::uint8_t* bytes = reader.cache->Resolve(static_cast<std::uint32_t>(base), entry.extent, false);
    constant.bytes.assign(bytes, bytes + entry.extent);
    constants.push_back(std::move(constant));
  }
  return constants;
}

StaticMaterialTextureNode StaticMaterialStandIn::ReadTextureNode(const CapturingGuestReader& reader,
                                                                 std::uint32_t node) const {
  // Slot, texture and four words make 24 bytes, so 0xFFFFFFE8 is the highest node address
  // accepted.
  if (std::uint64_t{node} + 24 > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
  StaticMaterialTextureNode read;
  read.slot = reader.ReadU32(node);
  read.texture = reader.ReadU32(node + 4);
  read.words = reader.ReadWords4(node + 8);
  return read;
}

}  // namespace qel::native
