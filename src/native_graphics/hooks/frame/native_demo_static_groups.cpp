#include "native_graphics/hooks/frame/native_demo_static_groups.h"

#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/between_frame_step_override.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/static_geometry_stand_in.h"
#include "native_graphics/hooks/frame/static_material_stand_in.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::native {
namespace {

// The demo's group block: geometry at +0x20 (+0 shading holder, +4 and +84
// the buffer objects, +60 stride), material at +0x200 (+108 shader pair).
constexpr std::uint32_t kGroupBlockSize = 0x280;
constexpr std::uint32_t kGeometry = 0x20;
constexpr std::uint32_t kMaterial = 0x200;

GuestOverride g_producer{"demo static-group producer", kDemoStaticGroupsProducerAddress};

std::uint32_t At(std::uint32_t base, std::uint64_t offset) {
  if (base + offset > 0xFFFFFFFFu) throw std::runtime_error("guest shader reference overflow");
  return static_cast<std::uint32_t>(base + offset);
}

StaticGeometryBuffer ReadBuffer(const GuestReader& reader, std::uint32_t object, std::uint32_t kind,
                                std::uint32_t stride_or_format) {
  StaticGeometryBuffer buffer;
  buffer.kind = kind;
  buffer.data_address = ReadGuestU32(reader, object);
  buffer.data_size = ReadGuestU32(reader, At(object, 4));
  buffer.stride_or_format = stride_or_format;
  buffer.identity = (std::uint64_t{object} << 8) | kind;
  buffer.data_key = buffer.data_address;
  buffer.ready = true;
  // The data must be readable now; the preload reads it at every check.
  reader.Bytes(buffer.data_address, buffer.data_size);
  return buffer;
}

// The demo's shaders have no constants or textures of their own.
std::shared_ptr<const StaticMaterialStandIn::Bindings> EmptyBindings() {
  static const auto bindings = std::make_shared<const StaticMaterialStandIn::Bindings>();
  return bindings;
}

void ProducerOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_producer, ctx, base, [](OverrideCall& call) {
    const std::uint32_t first = call.ctx().r3.u32;
    const std::uint32_t count = call.ctx().r4.u32;
    call.CallOriginal();
    StaticScenePreloadStandIns stand_ins = BetweenFrameStandIns();
    try {
      const std::lock_guard lock(FrameBridge().mutex);
      AppendDemoStaticGroups(GuestReader(call.base()), first, count, *stand_ins.geometry, *stand_ins.materials);
    } catch (const std::exception& error) {
      if (auto* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) {
        core->warn("Native demo static groups refused: {}", error.what());
      }
    }
  });
}

}  // namespace

void AppendDemoStaticGroups(const GuestReader& reader, std::uint32_t first, std::uint32_t count,
                            StaticGeometryStandIn& geometry, StaticMaterialStandIn& materials) {
  if (count > kDemoStaticGroupLimit) throw std::runtime_error("invalid demo static group count");
  struct Group {
    std::uint32_t address;
    StaticGeometryBuffer vertex;
    StaticGeometryBuffer index;
    std::uint32_t declaration;
    std::uint32_t vertex_shader;
    std::uint32_t pixel_shader;
  };
  std::vector<Group> groups;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t group = At(first, std::uint64_t{i} * kGroupBlockSize);
    const std::uint32_t geometry_record = At(group, kGeometry);
    GuestPageCache cache(reader, nullptr);
    GuestReadCapture capture;
    const StaticGeometryDescription description = ReadNativeSceneGroupGeometry({&cache, &capture}, group);
    const std::uint32_t pair = ReadGuestU32(reader, At(At(group, kMaterial), 108));
    const std::uint32_t pixel = ReadGuestU32(reader, At(ReadGuestU32(reader, At(pair, 4)), 4));
    groups.push_back({group, ReadBuffer(reader, At(geometry_record, 4), kStaticVertexBufferKind, description.stride),
                      ReadBuffer(reader, At(geometry_record, 84), kStaticIndexBufferKind, 1), description.declaration,
                      description.vertex_shader, pixel});
  }
  // Nothing is added unless every group read.
  for (const Group& group : groups) {
    geometry.buffers[At(group.address, kGeometry + 4)] = group.vertex;
    geometry.buffers[At(group.address, kGeometry + 84)] = group.index;
    if (!geometry.declarations.contains(group.declaration)) {
      geometry.declarations[group.declaration] = std::make_shared<const std::uint32_t>(group.declaration);
    }
    if (!geometry.shaders.contains(group.vertex_shader)) {
      geometry.shaders[group.vertex_shader] = {std::make_shared<const std::uint32_t>(group.vertex_shader)};
    }
    materials.shaders[group.vertex_shader] = {EmptyBindings(), EmptyBindings()};
    materials.shaders[group.pixel_shader] = {EmptyBindings(), nullptr};
    const std::uint32_t material = At(group.address, kMaterial);
    materials.descriptors[group.address] = material;
    if (!materials.parameters.contains(material)) {
      materials.parameters[material] = std::make_shared<const StaticMaterialParameters>();
    }
    geometry.SetGroup(group.address, (std::uint64_t{group.address} << 16) | 1);
  }
}

bool InstallDemoStaticGroupsProducer() { return InstallGuestOverride(g_producer, &ProducerOverride); }

}  // namespace qel::native
