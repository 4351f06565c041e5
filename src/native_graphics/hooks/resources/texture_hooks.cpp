/*
 * Mirrors guest texture imports, allocations and releases in the native registries. An import
 * copies the source bytes before the guest loader runs, lets the loader finish, then builds a
 * native texture from the copy under the handle the guest stored. Allocations are recorded by
 * returned address, and a release purges whatever the bridge keyed by that address. With the
 * shader bridge gate closed, these hooks just run the guest function. Registry access happens
 * under the bridge lock, which is not held while guest code runs.
 */
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/override_body_failure.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/hooks/resources/resource_hook_bodies.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"
#include "native_graphics/hooks/resources/resource_load_trace.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_dds_bridge_texture.h"

namespace qel::native {
namespace {

constexpr int kPhaseSnapshot = 131;
constexpr int kPhaseLoader = 132;
constexpr int kPhaseLock = 133;
constexpr int kPhaseCreate = 134;
constexpr int kPhaseAllocate = 138;
constexpr std::uint64_t kTextureSourceLimit = 0x10000000;
constexpr std::uint32_t kHandleVariableSlot = 0x94;

// Counted per thread, so a loader running on one thread does not make hooks on another look
// nested. A counter rather than a flag keeps the outer import marked when an inner one ends.
thread_local unsigned t_import_depth = 0;

std::shared_ptr<spdlog::logger> Log() { return kuv::GetLogger("core"); }

// Raised while the guest loader runs, lowered however it leaves.
class ImportDepth final {
 public:
  ImportDepth() { ++t_import_depth; }
  ~ImportDepth() { --t_import_depth; }
  ImportDepth(const ImportDepth&) = delete;
  ImportDepth& operator=(const ImportDepth&) = delete;
};

// Empty bytes mean there is nothing to import, either because the snapshot failed or because the
// source had size zero.
struct Snapshot {
  std::vector<std::uint8_t> bytes;
  std::uint32_t handle_variable = 0;
};

// Must run before the guest loader, which is free to change the argument registers and its stack.
// The stack slot gives the address of the variable that will receive the handle; the handle itself
// does not exist yet.
Snapshot TakeSnapshot(const GuestReader& reader, const PPCContext& ctx) {
  Snapshot snapshot;
  snapshot.handle_variable = ReadGuestU32(reader, GuestOffset(ctx.r1.u32, kHandleVariableSlot));
  const std::uint32_t size = ctx.r5.u32;
  // The limit is inclusive and is applied before the source range is resolved or copied.
  if (size > kTextureSourceLimit) throw std::runtime_error("texture source exceeds size limit");
  const std::uint8_t* bytes = reader.Bytes(ctx.r4.u32, size);
  snapshot.bytes.assign(bytes, bytes + size);
  return snapshot;
}

void CreateImportedTextureLocked(Bridge& bridge, const GuestReader& reader, const Snapshot& snapshot) {
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  // Readable only now that the loader has returned and filled the variable whose address was saved
  // earlier.
  const std::uint32_t handle = ReadGuestU32(reader, snapshot.handle_variable);
  if (handle == 0) throw std::runtime_error("guest texture creation returned null");
  // Dropped before the steps that can throw. If creation fails, the handle then has no native
  // texture instead of one left from an earlier import.
  registries.textures.erase(handle);
  if (!NativeBridgeInitialized(bridge)) throw std::runtime_error("native texture bridge not initialized");
  HookTiming timing(kPhaseCreate);
  ResourceLoadTraceSpan trace(LoadTimingCategory::TextureCreate, snapshot.bytes.size());
  NativeBridgeTexture texture = CreateNativeDdsTexture(EnsureSceneBackendLocked(bridge), snapshot.bytes);
  // Both measurements end here so that the counting and logging below are not charged to texture
  // creation.
  trace.Finish();
  timing.Finish();
  ++registries.texture_loads;
  Log()->info("Native texture bridge: handle={:#x}, {}x{}, mips={}, cube={}, loads={}", handle, texture.width,
              texture.height, texture.mip_levels, texture.cube, registries.texture_loads);
  registries.textures.insert_or_assign(handle, std::move(texture));
}

}  // namespace

bool InsideTextureImport() { return t_import_depth != 0; }

// The caller holds the bridge lock. A release gives only an address, not a kind of object, so it
// is tried against the tables in turn; an address missing from one of them is harmless.
void PurgeReleasedAddressLocked(Bridge& bridge, std::uint32_t address) {
  BridgeResources& resources = ResourcesLocked(bridge);
  NativeResourceRegistries& registries = resources.registries;
  registries.texture_allocations.erase(address);
  const bool named_surface = resources.scene_surfaces.ForgetAddress(address);
  resources.indexed_mesh_cache.Prune(address);
  // A guest object later made at this address must not inherit the
  // subscription, or its writes would be judged against the old range.
  const bool subscribed = TrackedModelBuffers().Release(address);
  resources.declarations.erase(address);
  registries.depth_targets.erase(address);
  registries.surface_descriptions.erase(address);
  const bool middleware = resources.middleware_shaders.Erase(address);
  const std::size_t emptied = resources.scene_surfaces.EmptyTexture(address);
  // A render target goes when either half is released, because its entry is tied to both a texture
  // and a surface address.
  std::erase_if(registries.render_targets, [address](const auto& item) {
    return item.second.texture == address || item.second.surface == address;
  });
  // Told for the first releases that reach these tables, then at powers of two.
  const bool reached = subscribed || named_surface || middleware || emptied != 0;
  // Counts only releases that reached one of the four flagged tables. After the sixteenth, the bit
  // test passes powers of two: 32 & 31 is 0 and is logged, 33 & 32 is 32 and is not.
  const std::uint64_t reaches = reached ? ++resources.cross_table_releases : 0;
  if (reached && (reaches <= 16 || (reaches & (reaches - 1)) == 0)) {
    Log()->info("Native resource release: address={:#x}, subscription={}, scene_surfaces={}, middleware_shaders={}",
                address, subscribed, emptied + (named_surface ? 1 : 0), resources.middleware_shaders.drops);
  }
  if (registries.textures.erase(address) != 0) {
    Log()->info("Native texture bridge: released handle={:#x}, resident={}", address, registries.textures.size());
  }
}


// A native failure is logged and never keeps the guest loader from running, nor changes the result
// it returned.
void ImportTexture(OverrideCall& call) {
  if (!ShaderBridgeGateOpen()) {
    call.CallOriginal();
    return;
  }
  PPCContext& ctx = call.ctx();
  const GuestReader reader(call.base());
  Snapshot snapshot;
  {
    HookTiming timing(kPhaseSnapshot);
    ResourceLoadTraceSpan trace(LoadTimingCategory::TextureSnapshot);
    try {
      snapshot = TakeSnapshot(reader, ctx);
    } catch (const std::exception& error) {
      // The handle address may already have been stored when the copy failed, so the whole
      // snapshot is reset. Its empty bytes then end the import after the loader.
      snapshot = {};
      Log()->error("Native texture bridge: snapshot failed: {}", error.what());
    }
    trace.set_bytes(snapshot.bytes.size());
  }
  {
    // Lives exactly as long as the loader call, so allocation and loader hooks reached from it on
    // this thread see themselves as nested.
    ImportDepth depth;
    HookTiming timing(kPhaseLoader);
    ResourceLoadTraceSpan trace(LoadTimingCategory::TextureGuest);
    call.CallOriginal();
  }
  // The guest result is read as signed: 0x80000000 and above are negative and count as failure, in
  // which case the registries stay as they were.
  if (snapshot.bytes.empty() || static_cast<std::int32_t>(ctx.r3.u32) < 0) return;

  Bridge& bridge = BridgeInstance();
  HookTiming lock_timing(kPhaseLock);
  ResourceLoadTraceSpan lock_trace(LoadTimingCategory::TextureLockWait);
  // Taken only after the loader has returned, so hook bodies that the loader reaches can take the
  // bridge lock themselves.
  BridgeLock lock(bridge);
  lock_trace.Finish();
  lock_timing.Finish();
  try {
    CreateImportedTextureLocked(bridge, reader, snapshot);
  } catch (const std::exception& error) {
    const std::uint64_t errors = ++ResourcesLocked(bridge).registries.texture_errors;
    Log()->log(OverrideBodyFailureLevel(), "Native texture bridge: {} (errors={})", error.what(), errors);
  }
}

// Measures the call whether or not the gate is open, and passes along whether it is nested in an
// import.
void TimedTextureLoaderBody(OverrideCall& call, int phase) {
  HookTiming timing(phase, InsideTextureImport());
  call.CallOriginal();
}

void TextureAllocationBody(OverrideCall& call) {
  if (!ShaderBridgeGateOpen()) {
    call.CallOriginal();
    return;
  }
  PPCContext& ctx = call.ctx();
  // The arguments must be captured before the call: r3 carries the first argument on entry and the
  // new address on return. The link register is saved with them to identify the caller.
  const NativeTextureAllocation record{ctx.r3.u32, ctx.r4.u32,  ctx.r5.u32,
                                       ctx.r6.u32, ctx.r7.u32,  ctx.r8.u32,
                                       ctx.r9.u32, ctx.r10.u32, static_cast<std::uint32_t>(ctx.lr)};
  {
    HookTiming timing(kPhaseAllocate, InsideTextureImport());
    call.CallOriginal();
  }
  const std::uint32_t address = ctx.r3.u32;
  // A null result allocated nothing, so there is no address to record under.
  if (address == 0) return;
  try {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    // An import that lived at a reused address is stale.
    registries.textures.erase(address);
    registries.texture_allocations.insert_or_assign(address, record);
  } catch (const std::exception& error) {
    Log()->error("Native texture bridge: allocation record failed: {}", error.what());
  }
}

void ResourceReleaseBody(OverrideCall& call) {
  if (ShaderBridgeGateOpen()) {
    ResourceLoadTraceSpan trace(LoadTimingCategory::ResourceDestroy);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // Purged before the guest frees the object. Afterwards the address could be handed out again
    // on another thread, and the purge would then delete the new object's records.
    PurgeReleasedAddressLocked(bridge, call.ctx().r3.u32);
  }
  call.CallOriginal();
}

}  // namespace qel::native
