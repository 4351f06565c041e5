/*
 * Turns a guest shader set into native shaders and keeps them in the bridge's registry under the
 * guest's own handles. ParseGuestShaderSet copies the source and entries out of guest memory;
 * RegisterShaders later pairs those entries with the handles the guest produced, compiles them on
 * a shared worker pool and publishes the results together. ForgetOwner takes them out again. The
 * registry is touched only under the bridge lock, while the pool and the test compiler have a
 * mutex each. Both registry changes advance the shader generation and clear cached draw state that
 * could refer to a replaced shader.
 */
#include "native_graphics/hooks/resources/shader_registration.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_shader_string.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_worker_pool.h"
#include "native_graphics/shaders/native_shader_precompiler.h"

#if defined(_WIN32)
#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_instanced_variant.h"
#endif

namespace qel::native {
namespace {

constexpr int kPhaseShaderLock = 136;
constexpr int kPhaseShaderEntry = 137;
constexpr std::uint64_t kSourceLimit = 16ull * 1024 * 1024;
constexpr std::uint64_t kEntryNameLimit = 256;
constexpr std::uint64_t kSecondNameLimit = 64;
constexpr std::uint32_t kTableEntrySize = 12;
constexpr std::uint32_t kCompiledEntrySize = 72;

std::shared_ptr<spdlog::logger> Log() { return kuv::GetLogger("core"); }

// Guards the test compiler only while it is copied or replaced; compilation itself runs outside
// this mutex.
std::mutex g_compiler_mutex;
NativeShaderEntryCompiler g_test_compiler;

std::mutex g_pool_mutex;
// Null until the first registration, and null again after a test reset.
std::unique_ptr<NativeWorkerPool> g_pool;

// Vertex entries (stage 0) get their instanced source added before reflection, because the
// compiled shader is moved into the reflection call and is not available here afterwards.
std::unique_ptr<ShaderBindings> CompileWithPlatform(Bridge& bridge, const Effect& effect, const GuestShaderEntry& entry,
                                                    const std::filesystem::path& effect_path, bool reversed) {
#if defined(_WIN32)
  ID3D11Device* device = bridge.d3d11_device.get();
  NativeCompiledShader shader = CompileGuestEffect(device, effect, entry, effect_path, reversed);
  if (entry.stage == 0) InstanceGuestEffectSource(shader, effect, effect_path, reversed, nullptr);
  return ReflectNativeShaderBindings(device, std::move(shader));
#else
  (void)bridge;
  (void)effect;
  (void)entry;
  (void)effect_path;
  (void)reversed;
  throw std::runtime_error("native shader compilation needs Direct3D 11");
#endif
}

// Returns a copy, so replacing the test compiler does not disturb a registration that already
// holds one. The platform version captures the bridge by reference, so the bridge must outlive the
// returned function.
NativeShaderEntryCompiler CurrentCompiler(Bridge& bridge) {
  std::lock_guard lock(g_compiler_mutex);
  if (g_test_compiler) return g_test_compiler;
  return [&bridge](const Effect& effect, const GuestShaderEntry& entry, const std::filesystem::path& path,
                   bool reversed) { return CompileWithPlatform(bridge, effect, entry, path, reversed); };
}

// The worker option is read only when the pool is created; a later change has no effect until the
// pool is reset. The reference outlives the lock taken here, so a reset must not overlap a
// registration.
NativeWorkerPool& SharedPool() {
  std::lock_guard lock(g_pool_mutex);
  if (!g_pool) {
    const unsigned hardware = std::thread::hardware_concurrency();
    g_pool = std::make_unique<NativeWorkerPool>(
        NativeShaderWorkerThreads(FLAGS_qel_native_shader_workers_storage_(), hardware));
  }
  return *g_pool;
}

// The draw hooks' last pair and current program name shaders that may be gone.
void ResetDrawShaderPair(NativeDrawShaderCache& cache) {
  cache.last_vertex_handle = 0;
  cache.last_pixel_handle = 0;
  cache.program_bound = false;
  ++cache.pair_resets;
}

// Outcome of one compile job. The job fills its own slot, and the registering thread reads it only
// after waiting for that job.
struct CompiledEntry {
  RegisteredShader shader;
  std::exception_ptr error;
  // Why the reversed-depth variant is the plain one, when it is.
  std::string reversed_error;
};

}  // namespace

// Header offsets are relative to the set, but the name and profile offsets are relative to their
// own table entry. With the set at 0x1000 and a table word of 0x40, the table is at 0x1040 and
// entry 2 at 0x1058; a name word of 0x30 there leads to 0x1088.
Effect ParseGuestShaderSet(const GuestReader& reader, std::uint32_t set) {
  Effect effect;
  const std::uint32_t source = GuestOffset(set, ReadGuestU32(reader, GuestOffset(set, 4)));
  const std::uint32_t count = ReadGuestU32(reader, GuestOffset(set, 16));
  // Checked before the reserve and the loop, so a corrupt count cannot drive a huge allocation or
  // a long walk through guest memory.
  if (count > kGuestShaderSetLimit) throw std::runtime_error("invalid guest shader count");
  const std::uint32_t table = GuestOffset(set, ReadGuestU32(reader, GuestOffset(set, 20)));
  effect.hlsl = ReadGuestShaderString(reader, source, kSourceLimit);
  effect.entries.reserve(count);
  for (std::uint32_t index = 0; index < count; ++index) {
    const std::uint32_t entry = GuestOffset(table, std::uint64_t{index} * kTableEntrySize);
    const std::uint32_t stage = ReadGuestU32(reader, entry);
    // Has to precede the narrowing below: a stage word of 256 would otherwise become 0 and pass as
    // a vertex shader.
    if (stage > 1) throw std::runtime_error("invalid guest shader stage");
    GuestShaderEntry parsed;
    parsed.stage = static_cast<std::uint8_t>(stage);
    parsed.name =
        ReadGuestShaderString(reader, GuestOffset(entry, ReadGuestU32(reader, GuestOffset(entry, 4))), kEntryNameLimit);
    parsed.profile = ReadGuestShaderString(reader, GuestOffset(entry, ReadGuestU32(reader, GuestOffset(entry, 8))),
                                           kSecondNameLimit);
    effect.entries.push_back(std::move(parsed));
  }
  return effect;
}

void SetNativeShaderEntryCompilerForTest(NativeShaderEntryCompiler compiler) {
  std::lock_guard lock(g_compiler_mutex);
  g_test_compiler = std::move(compiler);
}

// Zero is passed through, a positive option is capped at 64 and a negative one selects
// automatically. Automatic sizing leaves one hardware thread free and stops at eight: 6 threads
// give 5 workers, 16 give 8. Fewer than three give 1, which also covers hardware_concurrency
// reporting 0 for unknown.
unsigned NativeShaderWorkerThreads(std::int32_t option, unsigned hardware_threads) {
  if (option == 0) return 0;
  if (option > 0) return static_cast<unsigned>(std::min(option, 64));
  if (hardware_threads < 3) return 1;
  return std::min(hardware_threads - 1, 8u);
}

std::int64_t NativeShaderPoolThreadsForTest() {
  std::lock_guard lock(g_pool_mutex);
  return g_pool ? static_cast<std::int64_t>(g_pool->ThreadCount()) : -1;
}

void ResetNativeShaderPoolForTest() {
  // The pool is moved out under the mutex but stopped after it is released, so waiting for workers
  // to finish does not block others that need the mutex.
  std::unique_ptr<NativeWorkerPool> pool;
  {
    std::lock_guard lock(g_pool_mutex);
    pool = std::move(g_pool);
  }
  if (pool) pool->Stop();
}

// Validates the guest record, compiles, then publishes. The bridge lock is held throughout,
// including the wait for the workers, so a compile job must never take that lock: it would wait
// for this thread while this thread waits for it.
void RegisterShaders(Bridge& bridge, const GuestReader& reader, std::uint32_t owner, const Effect& effect) {
  HookTiming lock_timing(kPhaseShaderLock);
  BridgeLock lock(bridge);
  lock_timing.Finish();
  if (!NativeBridgeInitialized(bridge)) throw std::runtime_error("native shader bridge not initialized");

  // The handles the guest's function left in the owner record.
  const std::size_t count = effect.entries.size();
  const std::uint32_t table = ReadGuestU32(reader, owner);
  // The effect was parsed separately from the owner record, so count and stages are compared
  // before the two are paired by index. A record is 72 bytes with its stage at 68; for index 2 it
  // starts at table + 144 and the stage is at table + 212.
  if (ReadGuestU32(reader, GuestOffset(owner, 8)) != count) {
    throw std::runtime_error("guest compiled shader count mismatch");
  }
  std::vector<std::uint32_t> handles(count);
  for (std::size_t index = 0; index < count; ++index) {
    const std::uint32_t entry = GuestOffset(table, std::uint64_t{index} * kCompiledEntrySize);
    if (ReadGuestU32(reader, GuestOffset(entry, 68)) != effect.entries[index].stage) {
      throw std::runtime_error("guest compiled shader stage mismatch");
    }
    // A vertex handle sits at the start of the record and a pixel handle in the word after it.
    // Zero is refused here, before any compile work is spent.
    handles[index] = ReadGuestU32(reader, GuestOffset(entry, effect.entries[index].stage == 0 ? 0 : 4));
    if (handles[index] == 0) throw std::runtime_error("guest compiled shader handle is null");
  }

  NativeWorkerPool& pool = SharedPool();
  const NativeShaderEntryCompiler compile = CurrentCompiler(bridge);
  const std::filesystem::path effect_path = GuestEffectPath(bridge.game_folder);
  const std::uint64_t source_hash =
      Fnv1a64(std::span(reinterpret_cast<const std::uint8_t*>(effect.hlsl.data()), effect.hlsl.size()));

  // Sized in full before the first job is queued, because the jobs keep references into it and
  // growth would move the slots.
  std::vector<CompiledEntry> results(count);
  std::vector<std::uint64_t> jobs(count);
  for (std::size_t index = 0; index < count; ++index) {
    // The index is captured by value since the loop advances it. Everything else is captured by
    // reference, so those locals must outlive the jobs.
    jobs[index] = pool.Enqueue([&, index] {
      HookTiming timing(kPhaseShaderEntry);
      CompiledEntry& slot = results[index];
      try {
        const GuestShaderEntry& entry = effect.entries[index];
        slot.shader.owner = owner;
        slot.shader.source_hash = source_hash;
        slot.shader.source_length = effect.hlsl.size();
        slot.shader.bindings = compile(effect, entry, effect_path, false);
        // Only vertex entries have a reversed-depth variant; a pixel entry leaves those fields at
        // their defaults.
        if (entry.stage == 0) {
          try {
            slot.shader.reversed_bindings = compile(effect, entry, effect_path, true);
          } catch (const std::exception& error) {
            // An entry the depth reversal cannot rewrite (a return
            // semantic, no position member) keeps the plain variant in
            // its place rather than the shader being lost.
            slot.reversed_error = error.what();
            slot.shader.reversed_bindings = compile(effect, entry, effect_path, false);
          }
          slot.shader.same_layout = slot.shader.bindings && slot.shader.reversed_bindings &&
                                    slot.shader.bindings->SameConstantLayout(*slot.shader.reversed_bindings);
        }
      } catch (...) {
        slot.error = std::current_exception();
      }
    });
  }
  // All jobs are awaited before any error is looked at, because rethrowing destroys the results
  // that a running job would still be writing. The error reported is then the first in entry
  // order, whichever job failed first.
  for (const std::uint64_t job : jobs) pool.WaitFor(job);
  for (const CompiledEntry& result : results) {
    if (result.error) std::rethrow_exception(result.error);
  }
  for (std::size_t index = 0; index < count; ++index) {
    if (!results[index].reversed_error.empty()) {
      Log()->warn("Native shader bridge: reversed variant of {} not compiled, the plain variant stands in: {}",
                  effect.entries[index].name, results[index].reversed_error);
    }
    if (effect.entries[index].stage == 0 && !results[index].shader.same_layout) {
      Log()->info(
          "Native shader bridge: reversed variant of {} reflects a different constant layout; both variants take "
          "their own uploads",
          effect.entries[index].name);
    }
  }

  // Built beside the registry so that a duplicate handle within the set is refused while the
  // registered shaders are still untouched.
  NativeGuestKeyMap<RegisteredShader> fresh;
  for (std::size_t index = 0; index < count; ++index) {
    if (!fresh.emplace(handles[index], std::move(results[index].shader)).second) {
      throw std::runtime_error("duplicate guest shader handle");
    }
  }

  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  // Both tests must run before the erase below, which removes the evidence that this owner had
  // shaders. Either case means the last bound draw pair may name a shader about to be replaced.
  const bool owner_present = std::any_of(registries.shaders.begin(), registries.shaders.end(),
                                         [owner](const auto& item) { return item.second.owner == owner; });
  const bool handle_taken = std::any_of(fresh.begin(), fresh.end(),
                                        [&](const auto& item) { return registries.shaders.contains(item.first); });
  if (owner_present || handle_taken) ResetDrawShaderPair(registries.draw_shader_cache);
  // The owner's old shaders go first, so a new set with fewer entries leaves none behind.
  // Insert_or_assign then also takes over a handle still registered to a different owner.
  std::erase_if(registries.shaders, [owner](const auto& item) { return item.second.owner == owner; });
  for (auto& [handle, shader] : fresh) registries.shaders.insert_or_assign(handle, std::move(shader));
  ++registries.shader_generation;
  ++registries.draw_shader_cache.activation_cache_clears;
  Log()->info("Native shader bridge: owner={:#x}, {} guest shaders registered, {} resident", owner, count,
              registries.shaders.size());
}

// The generation, the draw pair and the activation caches are refreshed even if the owner had no
// shaders. The mesh caches are cleared only when something was erased.
void ForgetOwner(Bridge& bridge, std::uint32_t owner) {
  BridgeLock lock(bridge);
  BridgeResources& resources = ResourcesLocked(bridge);
  NativeResourceRegistries& registries = resources.registries;
  const std::size_t erased =
      std::erase_if(registries.shaders, [owner](const auto& item) { return item.second.owner == owner; });
  ++registries.shader_generation;
  ResetDrawShaderPair(registries.draw_shader_cache);
  ++registries.draw_shader_cache.activation_cache_clears;
  if (erased == 0) return;
  Log()->info("Native shader bridge: released {} shaders for owner={:#x}", erased, owner);
  resources.indexed_mesh_cache.Clear();
  resources.immediate_mesh_cache.Clear();
}

}  // namespace qel::native
