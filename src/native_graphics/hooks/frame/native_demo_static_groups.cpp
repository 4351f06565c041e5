/*
 * Lets the guest's producer routine run, then reads the group blocks it was given and registers
 * what they describe. The override takes the block address and count from the guest registers and
 * passes them on under the bridge mutex. Registration works in two passes: the first reads and
 * checks every block into local copies, the second writes to the declaration registry and the
 * material descriptors. A failure in the first pass therefore leaves both targets as they were.
 */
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
// count, the material at +0x200 (+108 the shader pair).
constexpr std::uint32_t kGroupBlockSize = 0x280;
constexpr std::uint32_t kMaterial = 0x200;

GuestOverride g_producer{"demo static-group producer", kDemoStaticGroupsProducerAddress};

// Adds in 64 bits so that a sum past the guest's 32-bit space is seen instead of wrapping:
// 0xFFFFFF00 + 0x200 throws rather than giving 0x100.
std::uint32_t At(std::uint32_t base, std::uint64_t offset) {
  if (base + offset > 0xFFFFFFFFu) throw std::runtime_error("guest shader reference overflow");
  return static_cast<std::uint32_t>(base + offset);
}

void ProducerOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_producer, ctx, base, [](OverrideCall& call) {
    // Both arguments are taken before the original runs, since the guest routine is free to
    // overwrite r3 and r4.
    const std::uint32_t first = call.ctx().r3.u32;
    const std::uint32_t count = call.ctx().r4.u32;
    call.CallOriginal();
    // The guest routine has already finished, so a refused block costs only the native
    // registration: the error ends here as a warning and the guest carries on.
    try {
      Bridge& bridge = BridgeInstance();
      const BridgeLock lock(bridge);
      RegisterDemoStaticGroups(GuestReader(call.base()), first, count,
                               {&ResourcesLocked(bridge).declarations, &StaticMaterialsLocked()});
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
  // What the first pass keeps of a block. The declaration is a copy of the guest bytes, so the
  // second pass no longer reads guest memory.
  struct Group {
    std::uint32_t group;
    std::uint32_t material;
    StaticGeometryDescription description;
    std::vector<std::uint8_t> declaration;
  };
  std::vector<Group> groups;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Blocks lie 0x280 bytes apart: the fourth one (i = 3) starts at first + 0x780 and its
    // material at first + 0x980.
    const std::uint32_t block = At(first, std::uint64_t{i} * kGroupBlockSize);
    Group read{};
    read.group = ReadGuestU32(reader, block);
    read.material = At(block, kMaterial);
    GuestPageCache cache(reader, nullptr);
    GuestReadCapture capture;
    read.description = ReadNativeSceneGroupGeometry({&cache, &capture}, read.group);
    const std::uint32_t declaration_bytes = ReadGuestU32(reader, At(block, 4));
    const std::uint8_t* declaration = reader.Bytes(read.description.declaration, declaration_bytes);
    read.declaration.assign(declaration, declaration + declaration_bytes);
    MakeNativeDeclaration(read.declaration);  // the same checks as the registration below
    groups.push_back(std::move(read));
  }
  // Nothing is registered unless every group read.
  for (const Group& group : groups) {
    const StaticGeometryDescription& d = group.description;
    // Registers only when the address is unknown, its entry is empty or its bytes differ. Two
    // groups sharing one declaration thus register it once.
    const auto known = targets.declarations->find(d.declaration);
    // A repeated registration keeps the declaration's identity.
    if (known == targets.declarations->end() || !known->second || known->second->bytes != group.declaration) {
      RegisterNativeDeclaration(*targets.declarations, d.declaration, group.declaration);
    }
    // Stores the material's guest address, not its contents. When two blocks name the same group,
    // the later block wins.
    targets.materials->group_descriptors[group.group] = group.material;
  }
}

bool InstallDemoStaticGroupsProducer() { return InstallGuestOverride(g_producer, &ProducerOverride); }

}  // namespace qel::native
