#include "native_graphics/hooks/frame/native_demo_static_groups.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/hooks/frame/between_frame_step_override.h"
#include "native_graphics/hooks/frame/static_geometry_scene.h"
#include "native_graphics/hooks/frame/static_material_scene.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

// The demo's group block: +0 the scene group, +4 the declaration's byte
// count, the material at +0x200 (+108 the shader pair). Its buffer objects
// are model buffer objects: their header's fetch words name the data.
constexpr std::uint32_t kGroupBlockSize = 0x280;
constexpr std::uint32_t kMaterial = 0x200;
constexpr std::uint32_t kFetchAddressWord = 24;
constexpr std::uint32_t kFetchSizeWord = 28;
constexpr std::uint32_t kFetchSizeMask = 0x03FFFFFC;

GuestOverride g_producer{"demo static-group producer", kDemoStaticGroupsProducerAddress};

std::uint32_t At(std::uint32_t base, std::uint64_t offset) {
  if (base + offset > 0xFFFFFFFFu) throw std::runtime_error("guest shader reference overflow");
  return static_cast<std::uint32_t>(base + offset);
}

struct DemoBuffer {
  std::uint32_t object = 0;
  std::uint32_t data = 0;
  std::uint32_t size = 0;
};

DemoBuffer ReadBuffer(const GuestReader& reader, std::uint32_t object) {
  // As the device's fetch reads them: the low two address bits are the
  // fetch type, the size word carries flags above the size.
  DemoBuffer buffer{object, ReadGuestU32(reader, At(object, kFetchAddressWord)) & ~3u,
                    ReadGuestU32(reader, At(object, kFetchSizeWord)) & kFetchSizeMask};
  // The data must be readable now; the preload reads it at every check.
  reader.Bytes(buffer.data, buffer.size);
  return buffer;
}

void ProducerOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_producer, ctx, base, [](OverrideCall& call) {
    const std::uint32_t first = call.ctx().r3.u32;
    const std::uint32_t count = call.ctx().r4.u32;
    call.CallOriginal();
    try {
      Bridge& bridge = BridgeInstance();
      const BridgeLock lock(bridge);
      RegisterDemoStaticGroups(GuestReader(call.base()), first, count,
                               {&NativePhysicalWriterRegistry().hub(), &StaticGeometryBuffersLocked(),
                                &ResourcesLocked(bridge).declarations, &StaticMaterialsLocked()});
    } catch (const std::exception& error) {
      if (auto* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) {
        core->warn("Native demo static groups refused: {}", error.what());
      }
    }
  });
}

}  // namespace

void RegisterDemoStaticGroups(const GuestReader& reader, std::uint32_t first, std::uint32_t count,
                              const DemoStaticGroupTargets& targets) {
  if (count > kDemoStaticGroupLimit) throw std::runtime_error("invalid demo static group count");
  struct Group {
    std::uint32_t group;
    std::uint32_t material;
    StaticGeometryDescription description;
    DemoBuffer vertex;
    DemoBuffer index;
    std::vector<std::uint8_t> declaration;
  };
  std::vector<Group> groups;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t block = At(first, std::uint64_t{i} * kGroupBlockSize);
    Group read{};
    read.group = ReadGuestU32(reader, block);
    read.material = At(block, kMaterial);
    GuestPageCache cache(reader, nullptr);
    GuestReadCapture capture;
    read.description = ReadNativeSceneGroupGeometry({&cache, &capture}, read.group);
    read.vertex = ReadBuffer(reader, read.description.vertex_buffer);
    read.index = ReadBuffer(reader, read.description.index_buffer);
    const std::uint32_t declaration_bytes = ReadGuestU32(reader, At(block, 4));
    const std::uint8_t* declaration = reader.Bytes(read.description.declaration, declaration_bytes);
    read.declaration.assign(declaration, declaration + declaration_bytes);
    MakeNativeDeclaration(read.declaration);  // the same checks as the registration below
    groups.push_back(std::move(read));
  }
  // Nothing is registered unless every group read.
  for (const Group& group : groups) {
    const StaticGeometryDescription& d = group.description;
    RegisterStaticGeometryBuffer(*targets.hub, *targets.buffers, d.vertex_buffer, kStaticVertexBufferKind,
                                 group.vertex.data, group.vertex.size, d.stride, true);
    RegisterStaticGeometryBuffer(*targets.hub, *targets.buffers, d.index_buffer, kStaticIndexBufferKind,
                                 group.index.data, group.index.size, kStaticIndexFormat16, true);
    const auto known = targets.declarations->find(d.declaration);
    // A repeated registration keeps the declaration's identity.
    if (known == targets.declarations->end() || !known->second || known->second->bytes != group.declaration) {
      RegisterNativeDeclaration(*targets.declarations, d.declaration, group.declaration);
    }
    targets.materials->group_descriptors[group.group] = group.material;
  }
}

bool InstallDemoStaticGroupsProducer() { return InstallGuestOverride(g_producer, &ProducerOverride); }

}  // namespace qel::native
