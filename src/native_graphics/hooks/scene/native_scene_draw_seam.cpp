/*
 * Draws a retained scene of textured boxes from guest mesh records. Each observed draw is
 * validated, turned into a cached mesh and a material, and entered in the bridge's retained store;
 * later the store's publication is filtered down to these objects and recorded with a depth
 * target. Shaders, pipelines, the texture and the latest camera live in one shared asset block,
 * which relies on the bridge mutex being held. Back-end objects are made lazily, so the shaders
 * come first, then the per-back-end assets, then pipelines for a mesh's layout. A different back
 * end or colour format discards what depended on the old one.
 */
#include "native_graphics/hooks/scene/native_scene_draw_seam.h"

#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/between_frame_scene.h"
#include "native_graphics/hooks/scene/camera_overrides.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_source_store.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/resources/native_reflected_shader_inputs.h"
#include "native_graphics/scene/native_scene_observation.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_instanced_variant.h"
#include "native_graphics/materials/native_input_element_hash.h"

namespace qel::native {
namespace {

// Within what Wine's HLSL compiler accepts (no ternary operator, no calls).
// Matrices are column-major in the constant buffer, so the material binds
// them transposed; the bridge's instancing companion of VS_Box gets the
// world's columns per instance.
constexpr const char kSceneEffect[] = R"hlsl(
cbuffer SceneVertex : register(b1)
{
    float4x4 ViewProjection;
    float4x4 g_mWorld;
};
struct BoxIn
{
    float3 position : POSITION;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD0;
};
struct BoxOut
{
    float4 position : SV_POSITION;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD0;
};
BoxOut VS_Box(BoxIn input)
{
    BoxOut output;
    float4 placed = mul(float4(input.position, 1.0), g_mWorld);
    output.position = mul(placed, ViewProjection);
    output.normal = mul(float4(input.normal, 0.0), g_mWorld).xyz;
    output.uv = input.uv;
    return output;
}
cbuffer ScenePixel : register(b0)
{
    float4 LightDirection;
    float4 Ambient;
};
Texture2D<float4> BoxTexture : register(t0);
SamplerState BoxSampler : register(s0);
float4 PS_Box(BoxOut input) : SV_TARGET
{
    // Each face has one normal and the worlds only turn, so it stays of unit length.
    float lit = saturate(dot(input.normal, LightDirection.xyz));
    float4 texel = BoxTexture.Sample(BoxSampler, input.uv);
    float shade = Ambient.x + (1.0 - Ambient.x) * lit;
    return float4(texel.rgb * shade, 1.0);
}
)hlsl";

// These are DXGI format numbers, as the back end's descriptors take them.
constexpr std::uint32_t kFormatRgba8Unorm = 28;
constexpr std::uint32_t kFormatD32Float = 40;
constexpr std::uint32_t kFormatR32G32B32A32Float = 2;
// "scen" in the upper half of the pipeline keys.
constexpr std::uint64_t kKeyBase = 0x7363656E00000000ull;
// Opaque; depth test less-or-equal with writes; no culling.
constexpr std::array<std::uint32_t, 6> kBoxState = {0x00010001, 0x36, 0, 0, 15, 0};
// This slot and the two sizes below mirror SceneVertex in the effect text: register b1, a 64-byte
// ViewProjection, then g_mWorld at byte 64, 128 bytes in all. Changing the cbuffer means changing
// them together.
constexpr std::uint32_t kWorldSlot = 1;
constexpr std::uint32_t kWorldOffset = 64;
constexpr std::uint32_t kVertexConstantBytes = 128;
constexpr std::uint32_t kInstanceSlot = 15;
constexpr float kAmbient = 0.3f;

constexpr std::uint32_t kMeshRecordMagic = 0x514D5348;  // "QMSH"
// The record is eight big-endian words: magic, declaration address and byte count, vertex address
// and byte count, stride, index address, index count.
constexpr std::uint32_t kMeshRecordWords = 8;
// Limit for the declaration, the vertices and the indices separately, checked before any of the
// three blocks is read.
constexpr std::uint64_t kMaxMeshBytes = 1u << 20;
constexpr std::uint32_t kInstanceCountOffset = 0;
// An instance table has its count at +0 and its worlds from +16, 64 bytes apart, so instance 2
// starts at 16 + 2 * 64 = 144.
constexpr std::uint32_t kInstanceWorldsOffset = 16;
constexpr std::uint32_t kWorldBytes = 64;
constexpr std::uint32_t kMaxInstances = 4096;
// Sources register no owners yet: every observed part is of registration 1.
constexpr std::uint64_t kStandInOwnerSerial = 1;
constexpr std::uint64_t kLogEvery = 600;

constexpr const char kSceneEffectPath[] = "native-scene-box.fx";

// Both stages compile from the same effect text; stage 0 selects the vertex profile and any other
// value the pixel profile.
NativeCompiledShader Compile(const char* entry, std::uint8_t stage) {
  Effect effect;
  effect.hlsl = kSceneEffect;
  return CompileGuestEffectEntry(nullptr, effect, {stage, entry, stage == 0 ? "vs_5_0" : "ps_5_0"}, kSceneEffectPath,
                                 false);
}

// The box's vertex shader as its instancing companion, the same one a guest
// effect gets; without one the boxes are drawn one at a time.
std::optional<NativeCompiledShader> CompileInstanced() {
  NativeCompiledShader plain = Compile("VS_Box", 0);
  Effect effect;
  effect.hlsl = kSceneEffect;
  std::string refusal;
  // The reflected slot and offset must equal the constants, because the pipelines are later told
  // to find the world there. A companion with another layout is turned down like a failed one.
  if (!InstanceGuestEffectSource(plain, effect, kSceneEffectPath, false, &refusal) ||
      plain.world_buffer_slot != kWorldSlot || plain.world_offset != kWorldOffset) {
    kuv::GetLogger("core")->warn("Native scene: no instanced box shader, each box draws alone: {}", refusal);
    return std::nullopt;
  }
  // Putting the instanced code in the ordinary bytecode field lets Code and MakePipeline treat the
  // companion like any other vertex shader.
  plain.bytecode = plain.instanced_bytecode;
  return plain;
}

// The span borrows the bytecode, so the shader must outlive its use; the callers pass shaders held
// in g_assets.
NativeByteSpan Code(const NativeCompiledShader& shader) {
  return {static_cast<const std::uint8_t*>(shader.bytecode->GetBufferPointer()), shader.bytecode->GetBufferSize()};
}

std::vector<std::uint8_t> TextureBytes() {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kNativeSceneTextureSize * kNativeSceneTextureSize * 4);
  for (std::uint32_t y = 0; y < kNativeSceneTextureSize; ++y) {
    for (std::uint32_t x = 0; x < kNativeSceneTextureSize; ++x) {
      const std::uint32_t rgba = NativeSceneTextureTexel(x, y);
      // Bytes go out from the highest down, so 0xE06030FF becomes E0, 60, 30, FF, the R, G, B, A
      // order of the texture format.
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(rgba >> shift));
    }
  }
  return bytes;
}

// Guarded by the bridge mutex; what is made on a back end goes when the back end changes.
struct SceneAssets {
  // Compiled shaders belong to no back end, so Reset keeps them and a change of back end costs no
  // recompilation.
  std::optional<NativeCompiledShader> vs, vs_instanced, ps;
  std::unique_ptr<NativeReflectedShaderInputs> inputs;
  // Identifies the back end the other assets were made on; null makes PrepareBackend build them
  // again.
  NativeRenderBackend* backend = nullptr;
  // Input layout of the current pipelines. One layout is held at a time, so a mesh with another
  // one replaces both pipelines.
  std::uint64_t layout_hash = 0;
  NativeBackendPipeline* pipeline = nullptr;
  NativeBackendPipeline* instanced = nullptr;
  std::shared_ptr<NativeBackendTexture> texture;
  NativeBackendSampler* sampler = nullptr;
  std::unique_ptr<NativeBackendRenderTarget> depth;
  std::unique_ptr<NativeMeshCache> meshes;
  std::uint64_t publications = 0;
  // Survives Reset, so pipelines made on a new back end still match the output chosen earlier.
  NativeSceneColourFormat colour;
  // The store's objects the seam's own observations made; kept with the
  // store, not with the back end.
  std::unordered_set<std::uint64_t> observed;
  // The published camera of the latest observation.
  NativeScenePassCamera camera{};
  // False until a draw has been observed since the start or since the last release of the store;
  // nothing is recorded before that.
  bool camera_valid = false;

  // Covers back-end objects only. The observed keys and the camera stay, since they go with the
  // store, and ReleaseRetainedSceneLocked clears them itself.
  void Reset() {
    depth.reset();
    texture.reset();
    meshes.reset();
    pipeline = instanced = nullptr;
    sampler = nullptr;
    layout_hash = 0;
    backend = nullptr;
  }
};
SceneAssets g_assets;

void PrepareShaders() {
  if (g_assets.vs) return;
  g_assets.vs = Compile("VS_Box", 0);
  g_assets.vs_instanced = CompileInstanced();
  g_assets.ps = Compile("PS_Box", 1);
  g_assets.inputs = std::make_unique<NativeReflectedShaderInputs>(g_assets.vs->reflection.Get());
}

NativeBackendPipeline* MakePipeline(NativeRenderBackend& backend, const NativeCompiledShader& vertex,
                                    std::span<const NativeBackendInputElement> layout, std::uint64_t key) {
  NativeBackendPipelineDesc desc;
  desc.vertex_shader = Code(vertex);
  desc.pixel_shader = Code(*g_assets.ps);
  // The callers pass 2 for the plain vertex shader and 3 for the instanced one, while the pixel
  // shader takes 1, so the three keys stay distinct.
  desc.vertex_shader_key = kKeyBase + key;
  desc.pixel_shader_key = kKeyBase + 1;
  desc.input_layout = layout;
  // Mixing in the layout hash gives meshes with different input elements different layout keys.
  desc.input_layout_key = kKeyBase ^ HashNativeInputElements(layout);
  desc.render_state = kBoxState;
  desc.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
  desc.render_target_count = 1;
  desc.render_target_formats[0] = g_assets.colour.format;
  desc.sample_count = g_assets.colour.samples;
  desc.depth_format = kFormatD32Float;
  NativeBackendPipeline* pipeline = backend.CreatePipeline(desc);
  if (pipeline == nullptr) throw std::runtime_error("the native scene pipeline was refused");
  return pipeline;
}

void PrepareBackend(NativeRenderBackend& backend) {
  PrepareShaders();
  // The cheap path for repeated draws: the same back end keeps its texture, sampler and mesh
  // cache.
  if (g_assets.backend == &backend) return;
  g_assets.Reset();
  NativeBackendTextureDesc desc;
  desc.width = kNativeSceneTextureSize;
  desc.height = kNativeSceneTextureSize;
  desc.format = kFormatRgba8Unorm;
  desc.sampled = true;
  const std::vector<std::uint8_t> texels = TextureBytes();
  g_assets.texture = backend.CreateTexture(desc, texels);
  if (!g_assets.texture) throw std::runtime_error("the native scene texture was refused");
  NativeSamplerDesc sampler;
  sampler.address_u = sampler.address_v = sampler.address_w = 2;
  sampler.max_lod = 16.0f;
  g_assets.sampler = backend.CreateSampler(sampler);
  if (g_assets.sampler == nullptr) throw std::runtime_error("the native scene sampler was refused");
  g_assets.meshes = std::make_unique<NativeMeshCache>(4u << 20, 16, false);
  // Set last, so that a refusal thrown above leaves it null and the next call starts again from
  // Reset instead of using half-made assets.
  g_assets.backend = &backend;
}

// The index counts words, not bytes: index 5 reads bytes 20 to 23.
std::uint32_t Word(const std::uint8_t* bytes, std::uint32_t index) {
  return kuv::LoadBE<std::uint32_t>(bytes + 4 * index);
}

}  // namespace

std::uint32_t NativeSceneTextureTexel(std::uint32_t x, std::uint32_t y) {
  // Squares alternate with the parity of the summed square numbers: (8, 0) gives 1 and the second
  // colour, (8, 8) gives 2 and the first again.
  return ((x / 8 + y / 8) % 2 == 0) ? 0xE06030FFu : 0x3070D0FFu;
}

NativeMeshShader NativeLitTexturedMeshShaderLocked() {
  PrepareShaders();
  return NativeMeshShaderOf(*g_assets.vs, *g_assets.inputs);
}

NativeSceneMaterialRef MakeNativeLitTexturedMaterialLocked(const std::shared_ptr<NativeRenderBackend>& backend,
                                                           const NativeIndexedMesh& mesh) {
  // Must come first, as the sampler and texture bound below are made there, and a change of back
  // end clears the pipelines tested next.
  PrepareBackend(*backend);
  const std::span<const NativeBackendInputElement> elements = mesh.input_elements().elements();
  const std::uint64_t layout = HashNativeInputElements(elements);
  // Pipelines are also absent after a change of colour format, which clears them along with the
  // hash.
  if (g_assets.pipeline == nullptr || g_assets.layout_hash != layout) {
    std::vector<NativeBackendInputElement> instanced(elements.begin(), elements.end());
    for (std::uint32_t row = 0; row < 4; ++row) {
      // The four rows lie at bytes 0, 16, 32 and 48 of the instance slot and together fill one
      // 64-byte world.
      instanced.push_back({"QELINSTANCE", row, kFormatR32G32B32A32Float, kInstanceSlot, row * 16, 1, 1});
    }
    g_assets.pipeline = MakePipeline(*backend, *g_assets.vs, elements, 2);
    g_assets.instanced = g_assets.vs_instanced ? MakePipeline(*backend, *g_assets.vs_instanced, instanced, 3) : nullptr;
    // May be null when no instanced shader was compiled; the plain pipeline then stands alone.
    g_assets.pipeline->instanced_variant = g_assets.instanced;
    g_assets.pipeline->patch_slot = kWorldSlot;
    g_assets.pipeline->patch_offset = kWorldOffset;
    g_assets.layout_hash = layout;
  }
  std::vector<NativeSceneConstantBuffer> constants;
  // The 128 bytes start as zeros; the two entries refer to byte 0, where ViewProjection lies, and
  // byte 64, where the world lies.
  constants.push_back(
      {0, kWorldSlot, std::vector<std::uint8_t>(kVertexConstantBytes), {{3, 0, 1}, {0, kWorldOffset, 1}}});
  // The first four floats are LightDirection and the next four Ambient. A normal of (0, 0, -1)
  // gives lit 1 and shade 0.3 + 0.7 = 1; a face turned away gives lit 0 and keeps shade 0.3.
  const float pixel[8] = {0.0f, 0.0f, -1.0f, 0.0f, kAmbient, 0.0f, 0.0f, 0.0f};
  std::vector<std::uint8_t> pixel_bytes(sizeof(pixel));
  std::memcpy(pixel_bytes.data(), pixel, sizeof(pixel));
  constants.push_back({1, 0, std::move(pixel_bytes), {}});
  const NativeSceneSamplerBinding samplers[] = {{0, g_assets.sampler}};
  // Every call makes a new material, but materials of one layout share the pipeline, texture and
  // sampler.
  return std::make_shared<const NativeSceneMaterial>(backend, g_assets.pipeline, std::move(constants),
                                                     std::vector<NativeSceneTextureBinding>{{0, g_assets.texture}},
                                                     samplers, std::nullopt);
}

NativeSceneView NativeScenePublishedView(const NativeScenePassCamera& camera, std::uint32_t width,
                                         std::uint32_t height) {
  NativeSceneView view;
  view.view = camera.view;
  view.projection = camera.projection;
  view.view_projection = camera.view_projection;
  view.view_projection_engaged = true;
  // Viewport and scissor cover the same rectangle, and the 0 to 1 depth range agrees with the
  // clear to 1.0 made before recording.
  view.viewport = {0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  view.scissor = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  return view;
}

NativeSceneRecordResult RecordNativeSceneViewLocked(NativeRenderBackend& backend, NativeBackendRenderTarget& output,
                                                    const NativeSceneSnapshot& snapshot, const NativeSceneView& view) {
  PrepareBackend(backend);
  // The depth target is kept between frames and remade when the output's size differs. A new
  // sample count needs no test here, since setting the colour format already drops the target.
  if (!g_assets.depth || g_assets.depth->Width() != output.Width() || g_assets.depth->Height() != output.Height()) {
    NativeBackendTextureDesc desc;
    desc.width = output.Width();
    desc.height = output.Height();
    desc.format = kFormatD32Float;
    desc.sample_count = g_assets.colour.samples;
    desc.depth = true;
    g_assets.depth = backend.CreateRenderTarget(desc);
    if (!g_assets.depth) throw std::runtime_error("the native scene depth target was refused");
  }
  NativeBackendRecorder& recorder = backend.Recorder(0);
  // With a tap installed the commands go through it, and it is pointed at recorder 0 before the
  // first one is issued.
  NativeBackendRecorder& used = backend.recorder_tap != nullptr ? *backend.recorder_tap : recorder;
  if (backend.recorder_tap != nullptr) backend.recorder_tap->SetTarget(&recorder);
  NativeBackendRenderTarget* const colors[] = {&output};
  used.SetRenderTargets(colors, g_assets.depth.get());
  // Only depth is cleared, to the far value that less-or-equal testing needs. The output's colour
  // is left alone, so the scene lands on top of what is already there.
  used.ClearDepthStencil(*g_assets.depth, true, false, 1.0f, 0);
  // Kept across calls and shared by all of them, which is one more reason the bridge mutex must be
  // held.
  static NativeSceneRecordContext context;
  NativeSceneRecordResult result;
  RecordNativeSceneSnapshot(context, result, backend, snapshot, view, 1.0f);
  // Empties pixel texture slot 0, where the box texture is bound, so that later commands on this
  // recorder do not inherit it.
  used.SetTextures(NativeShaderStage::Pixel, 0, nullptr);
  return result;
}

void SetNativeSceneColourFormatLocked(const NativeSceneColourFormat& colour) {
  // Setting the same format again must cost nothing, or a caller doing so each frame would rebuild
  // the pipelines each time.
  if (g_assets.colour == colour) return;
  // Materials made from here on take pipelines of the new format.
  g_assets.colour = colour;
  g_assets.pipeline = g_assets.instanced = nullptr;
  g_assets.layout_hash = 0;
  // Depth and colour targets bound together need equal sample counts, so the next recording makes
  // a depth target for the new one.
  g_assets.depth.reset();
}

void ReleaseNativeLitTexturedSceneLocked() { g_assets.Reset(); }

NativeRetainedSceneStore& RetainedSceneLocked(Bridge& bridge) {
  if (!bridge.retained_scene) {
    bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
    // The source overrides forget and move what the store keeps of their sources.
    ConnectNativeSceneSourceStoreLocked(*bridge.retained_scene);
  }
  return *bridge.retained_scene;
}

bool NativeSceneDrawSeamEnabled() {
  // Both are required because publishing takes the sources and the membership from the native
  // mirror.
  return NativeGateEnabled(NativeGate::kSceneMembershipOwned) && NativeGateEnabled(NativeGate::kSceneSourcesOwned);
}

std::uint64_t ObserveNativeSceneMeshDraw(const std::uint8_t* base, std::uint32_t record, std::uint32_t table,
                                         std::uint32_t index) {
  // Guest records are read and checked before the lock is taken, so a bad record throws with the
  // store and the assets untouched.
  const GuestReader reader(base);
  const std::uint8_t* words = reader.Bytes(record, kMeshRecordWords * 4);
  const std::uint32_t declaration = Word(words, 1), declaration_bytes = Word(words, 2), vertices = Word(words, 3),
                      vertex_bytes = Word(words, 4), stride = Word(words, 5), indices = Word(words, 6),
                      index_count = Word(words, 7);
  // Indices are 16 bits wide. The product is formed in 64 bits because a count of 0x80000001 would
  // wrap to 2 bytes in 32 bits and pass the size limit.
  const std::uint64_t index_bytes = std::uint64_t{index_count} * 2;
  if (Word(words, 0) != kMeshRecordMagic || declaration_bytes == 0 || vertex_bytes == 0 || index_count == 0 ||
      declaration_bytes > kMaxMeshBytes || vertex_bytes > kMaxMeshBytes || index_bytes > kMaxMeshBytes) {
    throw std::runtime_error("invalid native scene mesh record");
  }
  const std::uint32_t count = kuv::LoadBE<std::uint32_t>(reader.Bytes(table + kInstanceCountOffset, 4));
  // The first test also refuses an empty table, as no index is below a count of 0.
  if (index >= count || count > kMaxInstances) throw std::runtime_error("invalid native scene instance");
  // Computed in 64 bits so that a world running past the guest's 4 GiB is refused, not wrapped.
  // For a table at 0xFFFFFFC0, instance 0 starts at 0xFFFFFFD0 and would end at 0x100000010.
  const std::uint64_t world_at = std::uint64_t{table} + kInstanceWorldsOffset + std::uint64_t{index} * kWorldBytes;
  if (world_at + kWorldBytes > 0x100000000ull) throw std::runtime_error("invalid native scene instance");
  const std::uint8_t* world = reader.Bytes(static_cast<std::uint32_t>(world_at), kWorldBytes);
  // The camera state belongs to the calling thread, so the draw has to come from the thread whose
  // scene begin published it.
  const NativeCameraThreadState& camera = ThisThreadCameraState();
  if (!camera.slot_valid) throw std::runtime_error("native scene draw has no camera");

  NativeMeshKey key;
  // The key is built from guest addresses and the stride, not from the contents of the blocks.
  key.words = {vertices, indices, declaration, stride, 0};
  NativeMeshRequest request;
  request.declaration = {reader.Bytes(declaration, declaration_bytes), declaration_bytes};
  request.guest_stride = stride;
  request.vertices = {reader.Bytes(vertices, vertex_bytes), vertex_bytes};
  request.indices = {reader.Bytes(indices, index_bytes), static_cast<std::size_t>(index_bytes)};
  request.index_size = 2;

  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  // Has to precede the read of scene_backend below, and PrepareBackend has to precede the use of
  // the mesh cache, which it creates.
  EnsureSceneBackendLocked(bridge);
  const std::shared_ptr<NativeRenderBackend> backend = bridge.scene_backend;
  PrepareBackend(*backend);
  NativeIndexedMesh* mesh =
      g_assets.meshes->Acquire(*backend, NativeLitTexturedMeshShaderLocked(), key, std::move(request));
  if (mesh == nullptr) throw std::runtime_error("the native scene mesh cache gave no mesh");
  // The mesh is acquired first because its input elements decide which pipelines the material
  // gets.
  NativeSceneMaterialRecord material{MakeNativeLitTexturedMaterialLocked(backend, *mesh), {}};
  for (std::size_t i = 0; i < 16; ++i) material.world[i] = kuv::LoadBEFloat(world + 4 * i);
  // The table address and the instance index tell parts apart, so drawing the same instance again
  // names the same part.
  const NativeSceneSourceRef source{table, kStandInOwnerSerial, 0, index, 0};
  const std::uint64_t object =
      ObserveNativeSceneDraw(RetainedSceneLocked(bridge), source, backend, *mesh, 0, index_count, 0, material);
  // SeamDrawnSnapshot later picks objects by this key; without the entry the object would be
  // stored but not drawn here.
  g_assets.observed.insert(object);
  // The latest observation wins: the whole snapshot is recorded with this one camera, whichever
  // draw supplied it.
  g_assets.camera = camera.slot;
  g_assets.camera_valid = true;
  return object;
}

NativeSceneSnapshot SeamDrawnSnapshot(const NativeSceneSnapshot& snapshot,
                                      const std::unordered_set<std::uint64_t>& observed) {
  std::uint64_t kept = 0;
  // Counting first avoids building a list in the common case where nothing has to be left out.
  for (const auto& entry : snapshot.instances) kept += observed.contains(entry.second->key) ? 1 : 0;
  // The snapshot is returned whole when all its objects are observed, and also when it is empty.
  // With 5 instances and 3 of them observed, a new list of 3 is built.
  if (kept == snapshot.instances.size()) return snapshot;
  // The recording builds the packs of the smaller list itself.
  NativeSceneSnapshot drawn;
  drawn.tick = snapshot.tick;
  for (const auto& entry : snapshot.instances) {
    // The pair is copied because the source snapshot is const and remains part of the publication.
    if (observed.contains(entry.second->key)) drawn.instances.PushBack(std::pair(entry));
  }
  return drawn;
}

bool PublishAndRecordNativeSceneLocked(Bridge& bridge, NativeBackendRenderTarget& output, std::uint64_t tick,
                                       NativeSceneRecordResult* recorded) {
  NativeRetainedSceneStore& store = RetainedSceneLocked(bridge);
  // A store with no sources that has published before still goes on, so that an emptied scene can
  // replace the earlier publication.
  if (store.source_objects.empty() && store.publication.load() == nullptr) return false;
  NativeScenePublicationRef publication;
  // Publishing has one owner per configuration. When the between-frame step does it, this function
  // only loads the result, and before the first one there is nothing to record.
  if (StepPublishesNativeScene()) {
    // The between-frame step publishes the store; the frame records its latest.
    publication = store.publication.load();
    if (!publication) return false;
  } else {
    // Both are owned natively while the seam runs (NativeSceneDrawSeamEnabled).
    NativeSceneMirror& mirror = SceneMirror();
    publication = PublishNativeScene(store, tick, mirror.sources.Publish(), mirror.membership.Publish(), {});
  }
  // Tested after publishing, so the store's publication moves forward even when there is no camera
  // to draw with.
  if (!g_assets.camera_valid) return false;
  const NativeSceneView view = NativeScenePublishedView(g_assets.camera, output.Width(), output.Height());
  // An object the seam forgot is gone from the store for good (a key is never reused).
  std::erase_if(g_assets.observed, [&](std::uint64_t key) { return !store.objects.contains(key); });
  // A scene queue group's populated parts are the queue's batch to draw.
  const NativeSceneSnapshot drawn = SeamDrawnSnapshot(*publication->snapshot, g_assets.observed);
  const NativeSceneRecordResult result = RecordNativeSceneViewLocked(*bridge.scene_backend, output, drawn, view);
  if (recorded != nullptr) *recorded = result;
  const std::uint64_t n = ++g_assets.publications;
  // Logs counts 1, 2, 3, 600, 1200 and so on. Frames that returned early above are not counted.
  if (n <= 3 || n % kLogEvery == 0) {
    kuv::GetLogger("core")->info(
        "Native scene publication: tick={} objects={} sources={} drawn={} culled={} draws={} instanced_draws={} "
        "count={}",
        publication->snapshot->tick, store.objects.size(), publication->source_index.size(), result.drawn, result.culled, result.draws,
        result.instanced_draws, n);
  }
  return true;
}

void ReleaseRetainedSceneLocked(Bridge& bridge) {
  // Disconnecting comes before the reset so that the source overrides no longer refer to the store
  // when it is dropped. Without a store there is no connection to undo.
  if (bridge.retained_scene) DisconnectNativeSceneSourceStoreLocked();
  bridge.retained_scene.reset();
  g_assets.Reset();
  // The keys name objects of the dropped store, and clearing the camera flag makes recording wait
  // for a fresh observation.
  g_assets.observed.clear();
  g_assets.camera_valid = false;
}

}  // namespace qel::native
