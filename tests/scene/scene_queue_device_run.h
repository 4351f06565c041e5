#pragma once

// One queued group of three boxes on a real back end, drawn by the guest's
// routine (each object its own indexed draw) and by the queue override from
// the native queue (one instanced batch), then read back from the same
// device. The boxes' material is the scene seam's own or one the material
// bind makes from a guest effect (pipeline, generated instancing companion,
// constants by name, texture and sampler). The native queue takes the
// capture route, or the published one: the group's first object is its
// published instance in the thread's scene selection (a world-only part,
// its world in guest memory at the group's world register), bound with the
// group's program and constants, the later ones the transform route. A
// refused group's geometry is published too, but its material's vertex
// object is not the vertex source the geometry was published with: the
// eligibility refuses it (reason 1) and the guest's steps draw each object.
// The fixture takes the suite's device from its subclass, which sets `device_`
// in SetUpTestSuite.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "guest_records_scene_draw.h"
#include "kuv/byte_order.h"
#include "scene/box_scene_view.h"
#include "native_graphics/materials/native_input_element_hash.h"
#include "native_graphics/hooks/draw/instance_parameters_override.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_queued_group_material.h"
#include "native_graphics/hooks/draw/native_queued_group_setup.h"
#include "native_graphics/hooks/draw/native_queued_instance_append.h"
#include "native_graphics/hooks/draw/native_scene_material_binding.h"
#include "native_graphics/hooks/draw/native_scene_shader_reference.h"
#include "native_graphics/hooks/draw/scene_queue_override.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/scene_sources_for_pass.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_scene_observation.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_instanced_variant.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "scene/scene_snapshot_device_run.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native::scene_test {

// A guest effect for the box's vertices: the world, view and projection by
// the names the capture looks for, a tint and one texture; each stage's
// constants at b0, where a guest effect's loose uniforms land.
inline constexpr const char kBoundBoxEffect[] = R"hlsl(
cbuffer Transforms : register(b0) { float4x4 g_mWorld; float4x4 g_mView; float4x4 g_mProjection; };
cbuffer PixelConstants : register(b0) { float4 g_Tint; };
Texture2D g_Texture : register(t0);
SamplerState g_Texture_sampler : register(s0);
struct BoxIn { float3 position : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; };
struct BoxOut { float4 position : SV_Position; float2 uv : TEXCOORD0; };
BoxOut VS(BoxIn input) {
  BoxOut o;
  o.position = mul(mul(mul(float4(input.position, 1.0), g_mWorld), g_mView), g_mProjection);
  o.uv = input.uv;
  return o;
}
float4 PS(BoxOut i) : SV_Target { return g_Tint * g_Texture.Sample(g_Texture_sampler, i.uv); }
)hlsl";

enum class BoxMaterial { kSeam, kBound };
enum class GroupPath { kGuest, kCapture, kPublished, kRefused };

class SceneQueueDeviceTest : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  static constexpr std::uint32_t kHolder = 0x82300000;
  static constexpr std::uint32_t kDevice = 0x82301000;
  static constexpr std::uint32_t kQueue = 0x82310000;
  static constexpr std::uint32_t kGeometry = 0x82311000;
  static constexpr std::uint32_t kIndexResource = 0x82312000;
  static constexpr std::uint32_t kDeclarationHolder = 0x82312100;
  static constexpr std::uint32_t kMaterialHolder = 0x82312200;
  static constexpr std::uint32_t kSource = 0x82330000;
  static constexpr std::uint32_t kObjects = 0x82320000;
  // The published route's worlds and guest parameter lists, clear of the
  // device's constants.
  static constexpr std::uint32_t kWorlds = 0x82340000;
  static constexpr std::uint32_t kLists = 0x82341000;
  static constexpr std::uint32_t kWorldRegister = 8;
  // The refused route's guest material: shader pair, vertex object
  // {vertex shader, pixel record}, pixel record {-, pixel shader}.
  static constexpr std::uint32_t kGroupMaterial = 0x82313000;
  static constexpr std::uint32_t kGroupShaderPair = 0x82313100;
  static constexpr std::uint32_t kGroupVertexObject = 0x82313110;
  static constexpr std::uint32_t kGroupPixelRecord = 0x82313120;
  static constexpr std::uint32_t kCount = 3;

  static std::uint32_t Object(std::uint32_t i) { return kObjects + 0x40 * i; }
  static std::uint32_t SlotOf(std::uint32_t object) { return (object - kObjects) / 0x40; }
  static std::uint32_t World(std::uint32_t i) { return kWorlds + 0x40 * i; }
  static std::uint32_t List(std::uint32_t i) { return kLists + 12 * i; }
  static float SlotX(std::uint32_t i) { return -1.2f + 1.2f * static_cast<float>(i); }

  // What both paths draw with: the demo's box with the seam's lit, textured
  // material or a bound one, on the suite's device, into one target.
  struct BoxScene {
    BoxScene(NativeRenderBackend& device, BoxMaterial kind)
        : backend(std::shared_ptr<void>(), &device),
          mesh(device, NativeLitTexturedMeshShaderLocked(), declaration, demo::kGuestBoxVertexStride, vertices, indices,
               2, false, nullptr, nullptr, nullptr, 0, nullptr),
          geometry(mesh.MakeRetainedDraw(backend, 0, demo::kGuestBoxIndexCount, 0)),
          material(kind == BoxMaterial::kSeam ? MakeNativeLitTexturedMaterialLocked(backend, mesh) : BoundMaterial()) {
      NativeBackendTextureDesc desc;
      desc.width = kSize;
      desc.height = kSize;
      desc.format = 28;
      desc.render_target = true;
      desc.sampled = true;
      target = device.CreateRenderTarget(desc);
      desc.format = 40;  // D32_FLOAT
      desc.depth = true;
      desc.render_target = false;
      desc.sampled = false;
      depth = device.CreateRenderTarget(desc);
    }
    // The material as the bind makes it for a registered shader pair.
    NativeSceneMaterialRef BoundMaterial() {
      Effect effect;
      effect.hlsl = kBoundBoxEffect;
      NativeCompiledShader vertex = CompileGuestEffect(nullptr, effect, {0, "VS", "vs_3_0"}, "box.fx", false);
      std::string refusal;
      if (!InstanceGuestEffectSource(vertex, effect, "box.fx", false, &refusal)) {
        ADD_FAILURE() << "no instancing companion: " << refusal;
        return nullptr;
      }
      const std::unique_ptr<ShaderBindings> vs = ReflectNativeShaderBindings(nullptr, std::move(vertex));
      const std::unique_ptr<ShaderBindings> ps = ReflectNativeShaderBindings(
          nullptr, CompileGuestEffect(nullptr, effect, {1, "PS", "ps_3_0"}, "box.fx", false));
      NativeBackendTextureDesc image;
      image.width = image.height = kNativeSceneTextureSize;
      image.format = 28;
      image.sampled = true;
      std::vector<std::uint8_t> texels;
      for (std::uint32_t y = 0; y < kNativeSceneTextureSize; ++y) {
        for (std::uint32_t x = 0; x < kNativeSceneTextureSize; ++x) {
          for (int shift = 24; shift >= 0; shift -= 8) {
            texels.push_back(static_cast<std::uint8_t>(NativeSceneTextureTexel(x, y) >> shift));
          }
        }
      }
      program = std::make_shared<NativeSceneMaterialProgram>();
      program->backend = backend;
      program->vertex_shader = 0xB0C5E0;
      program->pixel_shader = 0xB0C5E1;
      program->vertex_main = NativeSceneShaderReferenceOf(*vs);
      program->vertex_reversed = NativeSceneShaderReferenceOf(*vs);
      program->pixel = NativeSceneShaderReferenceOf(*ps);
      program->samplers.push_back({0, 0, 0, 0, 0.0f, 0, 0, 0});
      program->resources.push_back({"g_Texture", backend->CreateTexture(image, texels)});
      program->vertex_parameters = {{"g_mWorld", kWorldRegister, 4}};
      const std::span<const NativeBackendInputElement> elements = mesh.input_elements().elements();
      NativeBackendPipelineDesc desc;
      desc.input_layout = elements;
      desc.input_layout_key = HashNativeInputElements(elements);
      desc.vertex_shader_key = 0xB0C5E0;
      desc.pixel_shader_key = 0xB0C5E1;
      desc.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
      desc.render_target_count = 1;
      desc.render_target_formats[0] = 28;
      desc.depth_format = 40;
      NativeMaterialState state = BoxState();
      NativeMaterialSamplerStates samplers{};
      NativeBoundSceneMaterial bound;
      BindNativeSceneMaterial(*program, bound, desc, false, TintConstants(), state, samplers, -1, false, {});
      EXPECT_TRUE(bound.capture.material && bound.capture.material->instanced());
      return bound.capture.material;
    }
    NativeSceneInstanceRef Instance(std::uint32_t i) const {
      auto instance = std::make_shared<NativeSceneInstance>();
      instance->key = i + 1;
      instance->desc.geometry = geometry;
      instance->desc.material = material;
      instance->desc.world = demo::DemoBoxWorld(0, SlotX(i), 0, 0);
      return instance;
    }

    std::shared_ptr<NativeRenderBackend> backend;
    std::vector<std::uint8_t> declaration = demo::GuestBoxDeclaration();
    std::vector<std::uint8_t> vertices = demo::GuestBoxVertices();
    std::vector<std::uint8_t> indices = demo::GuestBoxIndices16();
    NativeIndexedMesh mesh;
    std::shared_ptr<const NativeRetainedDraw> geometry;
    // The bound material's program, the group's on the published route.
    std::shared_ptr<NativeSceneMaterialProgram> program;
    NativeSceneMaterialRef material;
    std::unique_ptr<NativeBackendRenderTarget> target;
    std::unique_ptr<NativeBackendRenderTarget> depth;
  };

  // Guest registers: four big-endian floats, here 1.0 each.
  static std::vector<NativeMaterialConstantRecord> TintConstants() {
    std::vector<std::uint8_t> tint(16);
    for (std::size_t i = 0; i < tint.size(); i += 4) kuv::StoreBE32(tint.data() + i, 0x3F800000);
    return {{1, "g_Tint", tint, 0}};
  }
  // Opaque; depth test less-or-equal with writes; no culling.
  static NativeMaterialState BoxState() {
    NativeMaterialState state;
    state.blend_control = 0x00010001;
    state.depth_stencil_control = 0x36;
    state.target0_write_mask = 15;
    return state;
  }
  static NativeSceneMatrix Transposed(const NativeSceneMatrix& matrix) {
    NativeSceneMatrix result;
    for (std::size_t i = 0; i < 16; ++i) result[i] = matrix[(i % 4) * 4 + i / 4];
    return result;
  }
  // A matrix as the guest's float registers hold it for the effect's
  // column-major matrices: a column a register.
  static NativeMaterialConstantRecord VertexMatrix(const char* name, const NativeSceneMatrix& matrix) {
    demo::BigEndianWriter bytes;
    demo::WriteBoxWorld(bytes, Transposed(matrix));
    return {1, name, bytes.Take(), 0};
  }
  // The group's pass constants: the tint and the demo camera.
  static std::vector<NativeMaterialConstantRecord> PassConstants() {
    std::vector<NativeMaterialConstantRecord> constants = TintConstants();
    const NativeSceneView view = BoxSceneView(kSize, kSize);
    constants.push_back(VertexMatrix("g_mView", view.view));
    constants.push_back(VertexMatrix("g_mProjection", view.projection));
    return constants;
  }

  static void Nothing(PPCContext&, std::uint8_t*) {}
  static void InstanceSetup(PPCContext& ctx, std::uint8_t*) { set_up_ = ctx.r3.u32; }
  // The guest's indexed draw, as the indexed draw hook records it: the
  // object set up last, one draw of its own.
  static void IndexedDraw(PPCContext&, std::uint8_t*) {
    NativeRetainedSceneStore store;
    AddNativeSceneObject(store,
                         {scene_->geometry, scene_->material, demo::DemoBoxWorld(0, SlotX(SlotOf(set_up_)), 0, 0)});
    const NativeSceneSnapshotRef snapshot = PublishNativeScene(store, 1, nullptr, nullptr, {})->snapshot;
    RecordNativeSceneViewLocked(*device_, *scene_->target, *snapshot, BoxSceneView(kSize, kSize));
  }
  static void GuestSceneQueue(PPCContext& ctx, std::uint8_t* base) {
    const std::uint32_t queue = ctx.r3.u32;
    const std::uint32_t terminal = kuv::LoadBE32(PPCHostAddress(base, queue + 8));
    for (std::uint32_t node = kuv::LoadBE32(PPCHostAddress(base, queue + 4)); node != terminal;
         node = kuv::LoadBE32(PPCHostAddress(base, node + 4))) {
      ctx.r3.u64 = kuv::LoadBE32(PPCHostAddress(base, node));
      InstanceSetup(ctx, base);
      IndexedDraw(ctx, base);
    }
    kuv::StoreBE32(PPCHostAddress(base, queue + 4), 0);
  }
  // The group's material activation leaves it the published geometry, the
  // pass's target and viewport, as its first published draw would.
  // On the published route it leaves the group's program, constants and
  // state instead, for the first object's published draw to bind.
  // The refused group's activation binds the material's own pair: nothing
  // of the group's.
  static void MaterialActivation(PPCContext&, std::uint8_t*) {
    if (refused_) return;
    if (NativeQueuedSceneGroup* group = CurrentQueuedSceneGroup()) {
      if (published_) {
        // The guest's activation observed: the program's pair bound, its
        // vertex shader the device's.
        {
          BridgeLock lock(BridgeInstance());
          ActivationObservationLocked().active_vertex_shader = scene_->program->vertex_shader;
          ActivationObservationLocked().active_pixel_shader = scene_->program->pixel_shader;
          PublishNativeVertexShaderBindingLocked(kDevice, scene_->program->vertex_shader);
        }
        auto material = std::make_shared<NativeSceneGroupMaterial>();
        material->program = scene_->program;
        group->groupMaterial = material;
        group->passConstants = PassConstants();
        group->renderState = BoxState();
        group->materialInputsReady = true;
      } else {
        group->publishedGeometry = std::make_shared<NativeSceneGroupGeometry>();
        group->retainedMaterial = scene_->material;
        // The pair its activation bound, observed.
        group->vertexShaderKey = 0xB0C5E0;
        group->pixelShaderKey = 0xB0C5E1;
        BridgeLock lock(BridgeInstance());
        ActivationObservationLocked().active_vertex_shader = group->vertexShaderKey;
        ActivationObservationLocked().active_pixel_shader = group->pixelShaderKey;
        PublishNativeVertexShaderBindingLocked(kDevice, group->vertexShaderKey);
      }
      group->targets.colors[0] = scene_->target.get();
      group->targets.color_count = 1;
      group->targets.depth = scene_->depth.get();
      const NativeSceneView view = BoxSceneView(kSize, kSize);
      group->sceneView.viewport = view.viewport;
      group->sceneView.scissor = view.scissor;
    }
  }
  static bool Capture(NativeQueuedGroupCall&, std::uint32_t object, NativeQueuedCaptureResult& result) {
    result.instance = scene_->Instance(SlotOf(object));
    result.view = BoxSceneView(kSize, kSize);
    return true;
  }

  void SetUp() override {
    ASSERT_NE(device_, nullptr);
    static const PPCFuncMapping kFunctions[] = {
        {kGuestVertexStreamSetter, &Nothing},  {kGuestIndexBufferSetter, &Nothing},
        {kGuestDeclarationSetter, &Nothing},   {kGuestSceneMaterialActivation, &MaterialActivation},
        {kGuestInstanceSetup, &InstanceSetup}, {kGuestSceneQueueRoutine, &GuestSceneQueue},
        {kGuestIndexedDraw, &IndexedDraw},     {0, nullptr}};
    Start(qel::test::GuestTestImage(kFunctions));
    ResetNativeOverridesStoppedForTest();
    ASSERT_TRUE(InstallSceneQueueOverride());
    SetWord(kGuestSceneDeviceHolder, kHolder);
    SetWord(kHolder + 8, kDevice);
    SetWord(kQueue + 12, kGeometry);
    SetWord(kGeometry, kMaterialHolder);
    SetWord(kGeometry + kGroupGeometryIndexResource, kIndexResource);
    SetWord(kIndexResource + 4, 1);
    SetWord(kGeometry + kGroupGeometryDeclaration, kDeclarationHolder);
    SetWord(kGeometry + kGroupGeometryIndexCount, demo::kGuestBoxIndexCount);
    std::vector<NativeScenePart> parts;
    for (std::uint32_t i = 0; i < kCount; ++i) {
      SetWord(Object(i), Object(i));
      NativeScenePart part;
      part.key = Object(i);
      part.index = i;
      part.group = kQueue;
      parts.push_back(part);
    }
    BridgeLock lock(BridgeInstance());
    SceneMirror().sources.RegisterOwner(kSource, 0);
    SceneMirror().sources.SetOwnerParts(kSource, parts);
    BridgeInstance().scene_backend = std::shared_ptr<NativeRenderBackend>(std::shared_ptr<void>(), device_);
  }
  void TearDown() override {
    FLAGS_qel_native_scene_queued_storage_() = false;
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_scene_instance_owned_storage_() = false;
    FLAGS_qel_native_scene_geometry_owned_storage_() = false;
    FLAGS_qel_native_scene_material_owned_storage_() = false;
    FLAGS_qel_native_scene_selection_owned_storage_() = false;
    published_ = false;
    refused_ = false;
    {
      BridgeLock lock(BridgeInstance());
      ActivationObservationLocked().active_vertex_shader = 0;
      ActivationObservationLocked().active_pixel_shader = 0;
      ResetNativeInstanceStateForTest();
    }
    ThisThreadRenderView().scene.reset();
    SetNativeQueuedCapture(nullptr);
    ThisThreadSceneWalk().scene_queues = nullptr;
    {
      BridgeLock lock(BridgeInstance());
      SceneMirror().sources = NativeSceneSources();
      BridgeInstance().scene_backend.reset();
      BridgeInstance().frame_retained.clear();
      BridgeInstance().retained_scene.reset();
    }
    Stop();
  }

  // The published route's scene as the previous step left it: the group's
  // parts world-only, each world in guest memory at the group's register
  // (in the guest's order for the bound world), the group's geometry
  // published and its parts populated with the group's bound material.
  // A refused group's geometry carries the descriptor the preload
  // publishes, naming a vertex source its material does not.
  void PublishGroup(const BoxScene& scene, bool refused = false) {
    ASSERT_NE(scene.program, nullptr) << "the published route needs the bound material's program";
    FLAGS_qel_native_scene_instance_owned_storage_() = true;
    FLAGS_qel_native_scene_geometry_owned_storage_() = true;
    FLAGS_qel_native_scene_material_owned_storage_() = true;
    FLAGS_qel_native_scene_selection_owned_storage_() = true;
    published_ = true;
    refused_ = refused;
    std::optional<NativeSceneGeometryHandoff> handoff;
    if (refused) {
      demo::GuestRecordWriter(base(), kGroupMaterial + 108, 4).U32(kGroupShaderPair);
      demo::GuestRecordWriter(base(), kGroupShaderPair, 8).U32(kGroupVertexObject).U32(kGroupPixelRecord);
      demo::GuestRecordWriter(base(), kGroupVertexObject, 8).U32(0xB0C5E0).U32(kGroupPixelRecord);
      demo::GuestRecordWriter(base(), kGroupPixelRecord, 8).U32(0).U32(0xB0C5E1);
      handoff = NativeSceneGeometryHandoff{kGeometry + 4,  kGeometry + kGroupGeometryIndexBuffer,
                                           kDeclarationHolder, demo::kGuestBoxVertexStride,
                                           demo::kGuestBoxIndexCount, kGroupMaterial, 0xB0C5E4};
    }
    NativeQueuedSceneGroup group;
    auto material = std::make_shared<NativeSceneGroupMaterial>();
    material->program = scene.program;
    group.groupMaterial = material;
    group.passConstants = PassConstants();
    group.renderState = BoxState();
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    auto store = std::make_shared<NativeRetainedSceneStore>();
    bridge.retained_scene = store;
    const NativeQueuedGroupBound bound = BindQueuedGroupMaterialLocked(*store, group, *scene.geometry);
    {
      // The bind finds the capture's camera in the group's constants.
      const NativeSceneView demo = BoxSceneView(kSize, kSize);
      EXPECT_EQ(bound.view.view, demo.view);
      EXPECT_EQ(bound.view.projection, demo.projection);
      EXPECT_FALSE(bound.view.view_projection_engaged);
    }
    for (std::uint32_t i = 0; i < kCount; ++i) {
      const NativeSceneMatrix world = demo::DemoBoxWorld(0, SlotX(i), 0, 0);
      demo::BigEndianWriter words = demo::GuestRecordWriter(base(), World(i), 64);
      demo::WriteBoxWorld(words, bound.world_transposed ? Transposed(world) : world);
      // The instance's guest parameter list: its world, four registers.
      demo::GuestRecordWriter(base(), Object(i) + 16, 8).U32(List(i)).U32(List(i) + 12);
      demo::GuestRecordWriter(base(), List(i), 12).U32(World(i)).U32(kWorldRegister).U32(4);
      // Each instance its own source, whose transform is its world.
      const std::uint32_t owner = kSource + 0x100 * i;
      NativeScenePart part;
      part.key = Object(i);
      part.group = kQueue;
      part.descriptor_id = World(i);
      part.vertex_register = kWorldRegister;
      NativeSourceTransform transform{};
      std::memcpy(transform.data(), Host(World(i)), transform.size());
      if (i != 0) SceneMirror().sources.RegisterOwner(owner, 0);
      ASSERT_TRUE(SceneMirror().sources.SetOwnerParts(owner, std::span(&part, 1)));
      ASSERT_TRUE(SceneMirror().sources.SetOwnerTransform(owner, transform));
    }
    const std::shared_ptr<const NativeSceneSources::Publication> sources = NativeSceneSourcesForPass(bridge);
    const auto* held = sources->groups.FindByKey(kQueue);
    ASSERT_NE(held, nullptr);
    PublishNativeSceneGroupGeometry(*store, kQueue, held->second.revision, scene.geometry, handoff);
    NativeQueuedSceneGroup populating;
    const GuestReader reader(base());
    PPCContext ctx{};
    NativeQueuedGroupCall call{populating, kQueue, kDevice, reader, ctx, base(), 1, 0, sources};
    EXPECT_EQ(PopulateQueuedGroupLocked(*store, call, scene.geometry, bound.material, kWorldRegister).created, kCount);
    ThisThreadRenderView().scene = PublishNativeScene(*store, 1, sources, nullptr, {});
  }

  std::vector<std::uint8_t> DrawGroup(GroupPath path, BoxMaterial kind) {
    BoxScene scene(*device_, kind);
    scene_ = &scene;
    if (!scene.target || !scene.depth || !scene.material) {
      ADD_FAILURE() << "no render target or material";
      return {};
    }
    NativeSceneQueueRegistry queues;
    SetWord(kQueue + 4, 0);
    SetWord(kQueue + 8, 0);
    if (path != GroupPath::kGuest) {
      FLAGS_qel_native_scene_queued_storage_() = true;
      FLAGS_qel_native_shader_bridge_storage_() = true;
      if (path == GroupPath::kCapture) SetNativeQueuedCapture(&Capture);
      if (path == GroupPath::kPublished || path == GroupPath::kRefused) {
        PublishGroup(scene, path == GroupPath::kRefused);
      }
      for (std::uint32_t i = 0; i < kCount; ++i) AppendNativeSceneQueue(queues, kQueue, Object(i));
      ThisThreadSceneWalk().scene_queues = &queues;
    } else {
      for (std::uint32_t i = kCount; i-- > 0;) {
        SetWord(Object(i) + 4, Word(kQueue + 4));
        SetWord(kQueue + 4, Object(i));
      }
    }
    device_->BeginFrame();
    {
      BridgeLock lock(BridgeInstance());
      BridgeInstance().frame_open = true;
    }
    device_->Recorder(0).ClearColor(*scene.target, kClear);
    // The pass as the frame prepares it: the scene's assets, the target.
    const NativeSceneSnapshot empty;
    RecordNativeSceneViewLocked(*device_, *scene.target, empty, BoxSceneView(kSize, kSize));
    device_->Recorder(0).ClearDepthStencil(*scene.depth, true, false, 1.0f, 0);
    PPCContext ctx{};
    ctx.r3.u64 = kQueue;
    Call(kGuestSceneQueueRoutine, ctx);
    {
      BridgeLock lock(BridgeInstance());
      BridgeInstance().frame_open = false;
    }
    device_->Submit();
    std::vector<std::uint8_t> pixels = device_->ReadRenderTarget(*scene.target);
    {
      BridgeLock lock(BridgeInstance());
      BridgeInstance().frame_retained.clear();
    }
    ThisThreadRenderView().scene.reset();
    ReleaseNativeLitTexturedSceneLocked();
    scene_ = nullptr;
    return pixels;
  }

  // The guest's three draws and the override's one instanced batch cover
  // the same pixels, every channel within 1/255. On the published route
  // the first object is the published draw, the other two the transform
  // route's, none the guest's. On the refused route the guest draws all
  // three through the override: boundaries 2, 3, 4 and 11, no batch.
  void ExpectNativeAndGuestGroupsAlike(BoxMaterial kind, GroupPath path = GroupPath::kCapture) {
    const std::vector<std::uint8_t> guest = DrawGroup(GroupPath::kGuest, kind);
    const NativeQueuedAppendCounters before = QueuedAppendCountersForTest();
    qel::test::LogCapture log;
    const std::vector<std::uint8_t> native = DrawGroup(path, kind);
    const NativeQueuedAppendCounters after = QueuedAppendCountersForTest();
    if (path == GroupPath::kRefused) {
      EXPECT_TRUE(log.Contains("Native static group compatibility eligibility: reason=1 count=")) << log.Text();
      EXPECT_TRUE(log.Contains("completed=true recorded_batches=0 compatibility_calls=8 boundary_mask=0x81c"))
          << log.Text();
      EXPECT_EQ(after.guest_objects - before.guest_objects, kCount);
      EXPECT_EQ(after.direct_instances - before.direct_instances, 0u);
      EXPECT_EQ(after.bypassed - before.bypassed, 0u);
    } else {
      EXPECT_TRUE(log.Contains("completed=true recorded_batches=1")) << log.Text();
    }
    if (path == GroupPath::kPublished) {
      EXPECT_TRUE(log.Contains("Native queued group batch: instances=3 colour_targets=1 full_scene=false draws=1 "
                               "instanced_draws=1 "))
          << log.Text();
      EXPECT_EQ(after.bypassed - before.bypassed, 1u);
      EXPECT_EQ(after.worlds - before.worlds, kCount - 1);
      EXPECT_EQ(after.direct_instances - before.direct_instances, kCount - 1);
      EXPECT_EQ(after.guest_objects - before.guest_objects, 0u);
    } else if (path == GroupPath::kCapture) {
      EXPECT_EQ(after.direct_instances - before.direct_instances, kCount);
    }
    ASSERT_EQ(guest.size(), std::size_t{kSize} * kSize * 4);
    ASSERT_EQ(native.size(), guest.size());
    std::size_t differing = 0;
    std::size_t drawn = 0;
    std::size_t native_drawn = 0;
    for (std::size_t i = 0; i < guest.size(); i += 4) {
      bool within = true;
      for (std::size_t c = 0; c < 4; ++c) within = within && std::abs(int{guest[i + c]} - int{native[i + c]}) <= 1;
      differing += within ? 0 : 1;
      drawn += (guest[i] != 0x33 || guest[i + 1] != 0x66 || guest[i + 2] != 0x99) ? 1 : 0;
      native_drawn += (native[i] != 0x33 || native[i + 1] != 0x66 || native[i + 2] != 0x99) ? 1 : 0;
    }
    EXPECT_EQ(native_drawn, drawn);
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(drawn, 1000u);  // the boxes cover part of the target
    if (kind == BoxMaterial::kBound) {
      // Untinted and unlit: the texture's two colours, as sampled.
      std::size_t texels[2] = {0, 0};
      for (std::size_t i = 0; i < native.size(); i += 4) {
        const std::uint32_t rgba = std::uint32_t{native[i]} << 24 | std::uint32_t{native[i + 1]} << 16 |
                                   std::uint32_t{native[i + 2]} << 8 | native[i + 3];
        for (std::uint32_t t = 0; t < 2; ++t) texels[t] += Near(rgba, NativeSceneTextureTexel(8 * t, 0)) ? 1 : 0;
      }
      EXPECT_GT(texels[0], 300u);
      EXPECT_GT(texels[1], 300u);
    }
  }

  static inline NativeRenderBackend* device_ = nullptr;
  static inline BoxScene* scene_ = nullptr;
  static inline bool published_ = false;
  static inline bool refused_ = false;
  static inline std::uint32_t set_up_ = 0;
};

}  // namespace qel::native::scene_test
