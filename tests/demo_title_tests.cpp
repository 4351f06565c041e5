/*
 * Checks the demo title on three levels: its image as plain bytes, single guest functions called
 * with hand-made register contexts, and whole runs of the entry point on the test's thread, on a
 * guest thread and through the Runtime. Image words are big-endian and lie at their guest address
 * minus the image base. The run fixture places image and stack in guest memory before it sets up
 * the function table and the kernel state. Results are then read back from guest records and from
 * the statics of KernelCalls. The frame limit is a process-wide flag that is set back to 0 after
 * use.
 */
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "demo_input.h"
#include "demo_post_effect.h"
#include "guest_records_post_chain.h"
#include "demo_worker_startup.h"
#include "guest_records_view_draws.h"
#include "guest_records_mesh_draw.h"
#include "guest_records.h"
#include "guest_records_scene_copy.h"
#include "guest_records_utility_draws.h"
#include "guest_records_sky.h"
#include "guest_records_corner.h"
#include "guest_records_declarations.h"
#include "guest_records_frame_output.h"
#include "guest_records_game_world.h"
#include "guest_records_gpu_submission.h"
#include "guest_records_gpu_work.h"
#include "guest_records_depth_key.h"
#include "guest_records_hooked_models.h"
#include "guest_records_effect_shaders.h"
#include "guest_records_model_passes.h"
#include "guest_records_registry_model_buffers.h"
#include "guest_records_input.h"
#include "guest_records_instance_constants.h"
#include "guest_records_kbm.h"
#include "guest_records_loading.h"
#include "guest_records_material_shaders.h"
#include "guest_records_middleware.h"
#include "guest_records_hud.h"
#include "guest_records_movie.h"
#include "guest_records_present_steps.h"
#include "guest_records_resources.h"
#include "guest_records_scene_resolve.h"
#include "guest_records_render_objects.h"
#include "guest_records_camera_cut.h"
#include "guest_records_walk_groups.h"
#include "guest_records_world_walk.h"
#include "guest_records_scene_world.h"
#include "guest_records_scene_queue.h"
#include "guest_records_queue_capture.h"
#include "guest_records_queue_geometry.h"
#include "guest_records_queue_variant.h"
#include "guest_records_queue_worlds.h"
#include "kuv/cvar_define.h"
#include "kuv/kernel/kernel.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/logging.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xthread.h"
#include "kuv/xex/xex2.h"
#include "guest_records_gpu_worker.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"
#include "test_support/log_capture.h"

// The tests write this flag's storage directly. It limits the frames of a run, and 0 lets the
// title run until it is terminated.
KUV_DECLARE_int32(qel_demo_frames);

namespace qel::demo {
namespace {

namespace xboxkrnl = kuv::kernel::xboxkrnl;

// A file that can't be opened is recorded as a failure but doesn't stop the test; the result is
// then an empty vector, so callers still assert on the parse result before they use the image.
std::vector<std::uint8_t> ReadDemoXex() {
  std::ifstream in(QELVANE_DEMO_XEX, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << QELVANE_DEMO_XEX;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(DemoTitleTest, BuiltDefaultXexDescribesTheDemoTitle) {
  const std::vector<std::uint8_t> file = ReadDemoXex();
  // The title id is read twice, by the short reader from the raw file and by the full parser
  // below, and both must agree with the demo's constant.
  EXPECT_EQ(kuv::xex::ReadXex2TitleId(file), kDemoTitleId);

  const kuv::xex::Xex2ParseResult result = kuv::xex::ParseXex2(file);
  ASSERT_TRUE(result.ok()) << result.error;
  const kuv::xex::Xex2Image& image = *result.image;
  EXPECT_EQ(image.title_id(), kDemoTitleId);
  EXPECT_EQ(image.execution_info.version, kDemoVersion);
  EXPECT_EQ(image.entry_point, kGuestEntryPoint);
  EXPECT_EQ(image.image_base, kImageBase);
  EXPECT_EQ(image.image_size, kImageSize);
  EXPECT_EQ(image.module_flags, kuv::xex::kXex2ModuleFlagTitle);
  // The file on disk must hold byte for byte what this program's own builder makes. That is why
  // later tests can check the layout on a fresh BuildDemoBaseFile result instead of reading the
  // file again.
  EXPECT_EQ(image.base_file, BuildDemoBaseFile(kDemoTitleId, kGuestHeartbeat));
  // Fatal, because the lookups below index the bytes by guest address without a range check of
  // their own.
  ASSERT_EQ(image.base_file.size(), kDemoBaseFileSize);

  const std::uint8_t* data = image.base_file.data();
  const auto at = [data](std::uint32_t address) { return data + (address - kImageBase); };
  EXPECT_EQ(std::memcmp(at(kDemoHeaderAddress), kDemoHeaderMagic, sizeof(kDemoHeaderMagic)), 0);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoHeaderAddress) + 12), kDemoTitleId);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoHeaderAddress) + 16), kDemoFrameRecordAddress);
  EXPECT_EQ(ReadFrameRecord(at(kDemoFrameRecordAddress)), DemoFrameRecord{});
  EXPECT_EQ(ReadPadState(at(kDemoPadStateAddress)), DemoPadState{});
  EXPECT_EQ(kuv::LoadBE32(at(kDemoSceneManagerAddress)), kDemoCameraNodesAddress);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoSceneManagerAddress) + kSceneDeviceOffset), kDemoDeviceAddress);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoSceneManagerAddress) + kSceneFrameRecordOffset), kDemoFrameRecordAddress);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoSceneManagerAddress) + kScenePacingOffset), kDemoPacingObjectAddress);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoPacingObjectAddress) + kPacingDivisorOffset), 1u);
  // The pacing object's type word is the first entry of its method table, and that entry is the
  // heartbeat.
  EXPECT_EQ(kuv::LoadBE32(at(kDemoPacingTypeWord)), kGuestHeartbeat);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoDeviceAddress)), kDeviceMagic);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoDeviceAddress) + kDeviceSwapIntervalOffset), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(at(kDemoMessagePrefixAddress)), kDemoMessagePrefix);
  // The render manager's view in the host's layout: its camera, pass word
  // and rectangle; one listener in the overlay list; two HUD phases.
  const std::uint8_t* view = at(kDemoViewAddress);
  EXPECT_EQ(kuv::LoadBE32(view), kDemoViewMethodsAddress);
  // The view matrix is the identity: i % 5 == 0 picks elements 0, 5, 10 and 15, the diagonal of a
  // 4x4 matrix. With an identity view, the view-projection equals the projection, so both are
  // compared with the same sixteen numbers.
  for (std::uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(kuv::LoadBEFloat(view + kViewProjectionOffset + 4 * i), DemoSceneCameraProjection()[i]) << i;
    EXPECT_EQ(kuv::LoadBEFloat(view + kViewViewOffset + 4 * i), i % 5 == 0 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(kuv::LoadBEFloat(view + kViewViewProjectionOffset + 4 * i), DemoSceneCameraProjection()[i]) << i;
  }
  EXPECT_EQ(kuv::LoadBE32(view + kViewPassWordOffset), 1u);
  const float rectangle[4] = {0.0f, 0.0f, 1280.0f, 720.0f};
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(kuv::LoadBEFloat(view + kViewRectangleOffset + 4 * i), rectangle[i]);
  // The overlay list is circular: the sentinel's first word names the single listener node, and
  // that node's first word names the sentinel again.
  EXPECT_EQ(kuv::LoadBE32(at(kDemoOverlaySentinelAddress)), kDemoListenerNodeAddress);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoListenerNodeAddress)), kDemoOverlaySentinelAddress);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoListenerNodeAddress) + kOverlayNodeObjectOffset), kDemoListenerAddress);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoListenerMethodsAddress) + 12), kGuestListenerView);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoListenerMethodsAddress) + 16), kGuestListenerPhase);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoRenderManagerAddress) + kRenderPhaseFirstOffset), 0u);
  EXPECT_EQ(kuv::LoadBE32(at(kDemoRenderManagerAddress) + kRenderPhaseEndOffset), kDemoHudPhases);
}

// The registered models draw with pass records that are whole materials:
// each names the shader chain (+108) and the vertex globals (+24), so the
// models pass builds a program for every slot; before they stand, a model's
// material names none rather than records of zeros.
TEST(DemoTitleTest, TheRegisteredModelsPassRecordsAreMaterials) {
  // One image from the tree's records to past the pass records.
  constexpr std::uint32_t kFirst = kDemoRenderRecordsAddress;
  // The poker maps guest addresses from kFirst on into this buffer, so the records can be written
  // and followed through their pointers without a whole image.
  std::vector<std::uint8_t> memory(kDemoModelPassesEnd - kFirst);
  const GuestPoker poker(memory, kFirst);
  const std::uint32_t material = kDemoModelPassMaterials[0];
  // Puts non-zero words into the material's pass pointer and pass count, so the zeros checked
  // after UseDemoModelPasses show that it cleared them and did not just leave them alone.
  poker.U32(material + 16, kDemoRenderModelStorage + 0x100);
  poker.U32(material + 24, 2);
  ASSERT_FALSE(DemoModelPassesReady(poker));
  UseDemoModelPasses(poker, material);
  EXPECT_EQ(poker.Word(material + 16), 0u);
  EXPECT_EQ(poker.Word(material + 24), 0u);

  // The order matters: the records have to be written before a material is pointed at them. The
  // same UseDemoModelPasses call that gave zeros above now stores the record address and the
  // count.
  WriteDemoModelPasses(poker, kDemoStaticVertexShader, kDemoStaticPixelShader);
  ASSERT_TRUE(DemoModelPassesReady(poker));
  UseDemoModelPasses(poker, material);
  EXPECT_EQ(poker.Word(material + 16), kDemoModelPassesAddress);
  EXPECT_EQ(poker.Word(material + 24), kDemoModelPassCount);
  for (std::uint32_t p = 0; p < kDemoModelPassCount; ++p) {
    const std::uint32_t record = kDemoModelPassesAddress + kModelPassSize * p;
    EXPECT_TRUE(IsDemoModelPass(record));
    // The chain is followed as the shaders are found: its first word leads to a vertex object
    // whose first word is the vertex shader, its second word to a pixel object that keeps the
    // pixel shader at +4.
    const std::uint32_t chain = poker.Word(record + 108);
    ASSERT_EQ(chain, kDemoModelPassChain);
    const std::uint32_t vertex_object = poker.Word(chain);
    const std::uint32_t pixel_object = poker.Word(chain + 4);
    EXPECT_EQ(poker.Word(vertex_object), kDemoStaticVertexShader);
    EXPECT_EQ(poker.Word(pixel_object + 4), kDemoStaticPixelShader);
    EXPECT_EQ(poker.Word(record + 24), kDemoModelPassGlobals);
    // The number of vertex globals, which matches the two 16-byte entries read below.
    EXPECT_EQ(poker.Word(record + 32), 2u);
  }
  // Only the exact start of a record counts as a pass: an address 4 bytes into the first record
  // and the address just past the last one are both refused.
  EXPECT_FALSE(IsDemoModelPass(kDemoModelPassesAddress + 4));
  EXPECT_FALSE(IsDemoModelPass(kDemoModelPassesAddress + kModelPassSize * kDemoModelPassCount));
  // Each global names its vector and its text.
  const char* const names[2] = {"g_mWorld", "g_mViewProjection"};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::uint32_t entry = kDemoModelPassGlobals + 16 * i;
    // An entry keeps the address of its name at +4 and its first register at +12. A matrix takes
    // four registers, so the entries start at 0 and 4.
    const std::uint32_t name = poker.Word(entry + 4);
    const std::string text(reinterpret_cast<const char*>(memory.data() + (name - kFirst)));
    EXPECT_EQ(text, names[i]);
    EXPECT_EQ(poker.Word(entry + 12), 4 * i);
  }
}

// Every record the demo keeps in its image has room of its own: features
// added side by side once placed two records at one address.
TEST(DemoTitleTest, TheImageRecordsDoNotOverlap) {
  // One stretch of the image, from address up to but not including address + size; the name is for
  // failure messages.
  struct Region {
    const char* name;
    std::uint32_t address;
    std::uint32_t size;
  };
  const std::uint32_t mesh_vertices = 4 * kGuestMeshVertexStride;
  // A record added to the image needs a row here, or a clash with it goes unnoticed. The device's
  // own range is listed in two parts because the effect manager's gather slot lies inside it; the
  // device words further on have rows of their own. Several rows cover a whole group of records,
  // from its first address to its end constant.
  const Region regions[] = {
      {"header", kDemoHeaderAddress, kDemoHeaderSize},
      {"frame record", kDemoFrameRecordAddress, kFrameRecordSize},
      {"pacing object", kDemoPacingObjectAddress, kPacingObjectSize},
      {"scene manager", kDemoSceneManagerAddress, kSceneManagerSize},
      {"pad state", kDemoPadStateAddress, kPadStateSize},
      {"message prefix", kDemoMessagePrefixAddress, 0x40},
      {"text buffer", kDemoTextBufferAddress, kDemoTextBufferSize},
      {"audio decoder holder", kDemoAudioDecoderHolderAddress, 4},
      {"audio decoder", kDemoAudioDecoderAddress, kAudioDecoderSize},
      {"audio records", kDemoAudioRecordsAddress, kDemoAudioRecordCount * kAudioRecordSize},
      {"audio second contexts", kDemoAudioSecondContextsAddress, kDemoAudioRecordCount * kXmaContextSize},
      {"worker table", kDemoWorkerTableAddress, 4 + kDemoWorkerSlots * kDemoWorkerEntrySize},
      {"mesh record", kDemoMeshRecordAddress, kMeshRecordSize},
      {"declaration list and pool", kDemoDeclarationListAddress,
       kDemoDeclarationPoolAddress + kDemoDeclarationPoolCapacity * kDeclarationRecordSize - kDemoDeclarationListAddress},
      {"mesh declaration", kDemoMeshDeclarationAddress,
       static_cast<std::uint32_t>(GuestColoredVertexDeclaration().size())},
      {"mesh vertices", kDemoMeshVerticesAddress, mesh_vertices},
      {"mesh indices", kDemoMeshIndicesAddress, static_cast<std::uint32_t>(GuestQuadIndices16().size())},
      {"depth near constant", kDemoDepthNearAddress, 4},
      {"depth far constant", kDemoDepthFarAddress, 4},
      {"device", kDemoDeviceAddress, kDemoEffectManagerGatherSlot - kDemoDeviceAddress},
      {"effect manager's gather slot", kDemoEffectManagerGatherSlot, 4},
      {"device past the gather slot", kDemoEffectManagerGatherSlot + 4,
       kDemoDeviceAddress + kDemoDeviceSize - (kDemoEffectManagerGatherSlot + 4)},
      {"middleware shader objects", kDemoMiddlewareObjectsAddress, kDemoMiddlewareObjectsSize},
      {"HUD records", kDemoHudDeclarationListAddress, kDemoHudRecordsEnd - kDemoHudDeclarationListAddress},
      {"HUD sampler words", kDemoHudSamplerWordsAddress, kDemoHudSamplerWordsSize},
      {"movie records", kDemoMovieOwnerAddress, kDemoMovieRecordsEnd - kDemoMovieOwnerAddress},
      {"HUD images and font records", kDemoHudBrushDdsAddress, kDemoHudImageRecordsEnd - kDemoHudBrushDdsAddress},
      {"HUD brush and text records", kDemoHudFadeVerticesAddress,
       kDemoHudSceneRecordsEnd - kDemoHudFadeVerticesAddress},
      {"material", kDemoMaterialAddress, kMaterialRecordSize},
      {"material shader chain", kDemoMaterialShaderPairAddress, kDemoMaterialShaderChainSize},
      {"material items", kDemoMaterialVertexItemsAddress, kDemoMaterialItemsSize},
      {"material constants", kDemoMaterialConstantsAddress, kDemoMaterialConstantsSize},
      {"material globals", kDemoMaterialGlobalsAddress, kDemoMaterialGlobalsSize},
      {"material vertex globals", kDemoMaterialVertexGlobalsAddress, kDemoMaterialVertexGlobalsSize},
      {"material textures", kDemoMaterialTextureAddress, kDemoMaterialTextureCount * kMaterialTextureSize},
      {"retirement queue", kDemoRetirementQueueAddress, kDemoRetirementQueueSize},
      {"material shaders", kDemoMaterialVertexShader, 2 * kDemoMaterialShaderSize},
      {"material shader owner", kDemoMaterialShaderOwnerAddress, kDemoMaterialShaderOwnerSize},
      {"material compiled shaders", kDemoMaterialCompiledShadersAddress, kDemoMaterialCompiledShadersSize},
      {"material shader set", kDemoMaterialShaderSetAddress, kDemoMaterialShaderSetSize},
      {"static shader owner", kDemoStaticShaderOwnerAddress, kDemoStaticShaderOwnerSize},
      {"static shader set", kDemoStaticShaderSetAddress, kDemoStaticShaderSetSize},
      {"static shader handles", kDemoStaticVertexShader, kDemoStaticShaderHandlesSize},
      {"material parameter tables", kDemoMaterialVertexParametersAddress, kDemoMaterialParameterTablesSize},
      {"material names", kDemoMaterialNamesAddress, kDemoMaterialNamesSize},
      {"material texture variable", kDemoMaterialTextureVariableAddress, 4},
      {"material texture image", kDemoMaterialDdsAddress, kDemoMaterialDdsSize},
      {"sampler bias scale", kGuestSamplerBiasScale, 4},
      {"sampler filter table", kGuestSamplerFilterTable, kGuestSamplerFilterTableSize},
      {"colour scale", kGuestColorScale, 4},
      {"pacing methods", kDemoPacingTypeWord, kDemoPacingMethodsSize},
      {"corner constants", kDemoCornerConstantsAddress, kCornerConstantsSize},
      {"quad list record", kDemoQuadListRecordAddress, kQuadListRecordSize},
      {"effect objects", kDemoEffectManagerAddress, kDemoEffectRecordsEnd - kDemoEffectManagerAddress},
      {"effects in view", kDemoEffectExtraNodes, kDemoEffectExtraEnd - kDemoEffectExtraNodes},
      {"effect shaders", kDemoEffectTechniqueOwner, kDemoEffectShadersEnd - kDemoEffectTechniqueOwner},
      {"bucket priority scale", kDemoBucketPriorityScale, 4},
      {"utility shader owner", kDemoUtilityShaderOwnerAddress, 0x20 + kUtilityEntries * kCompiledShaderEntrySize},
      {"particle shader owner", kDemoParticleShaderOwnerAddress, 0x20 + kParticleEntries * kCompiledShaderEntrySize},
      {"utility shader handles", kDemoUtilityShaderHandles, (kUtilityEntries + kParticleEntries) * kDemoUtilityHandleStride},
      {"utility declaration lists", kDemoUtility2dDeclarationListAddress, kDemoUtilityDeclarationsAddress + 12 - kDemoUtility2dDeclarationListAddress},
      {"utility viewports", kDemoUtilityViewportAddress, kDemoUtilitySavedViewportAddress + 24 - kDemoUtilityViewportAddress},
      {"utility 2D vertices", kDemoQuadListQuadVerticesAddress, 2 * 8 * kUtility2dStride},
      {"textured utility draws", kDemoSceneCopyRangeStart, kDemoSceneCopyRangeEnd - kDemoSceneCopyRangeStart},
      {"utility scene vertices", kDemoSceneStripVerticesAddress,
       kDemoSceneParticleVerticesAddress + kDemoSceneParticleVertexCount * kParticleStride - kDemoSceneStripVerticesAddress},
      {"utility counts", kDemoUtilityCountsAddress, kUtilityCountsSize},
      {"utility shader set", kDemoUtilityShaderSetAddress, kDemoUtilityShaderSetSize},
      {"particle shader set", kDemoParticleShaderSetAddress, kDemoParticleShaderSetSize},
      {"resource manager", kDemoResourceManager.manager, kResourceManagerSize},
      {"resource owner", kDemoResourceManager.owner, kResourceOwnerSize},
      {"scene HDR texture", kDemoSceneHdrTextureAddress, kDemoSceneHdrTextureSize},
      {"resource owner methods", kDemoResourceManager.owner_methods, kResourceOwnerMethodsSize},
      {"resource list head", kDemoResourceManager.head, kResourceNodeSize},
      {"resource nodes", kDemoResourceManager.nodes, kDemoResourceCallbacks * kResourceNodeSize},
      {"resource objects", kDemoResourceManager.objects, kDemoResourceCallbacks * kResourceObjectSize},
      {"resource methods", kDemoResourceManager.methods, kResourceMethodsSize},
      {"loading record", kDemoLoadingRecordAddress, kDemoLoadingRecordSize},
      {"vertex buffer record", kDemoVertexBufferRecordAddress, kDemoVertexBufferRecordSize},
      {"read status block and handle", kDemoReadStatusBlockAddress, 12},
      {"file attributes", kDemoFileAttributesAddress, 12},
      {"file name string", kDemoFileNameStringAddress, 8},
      {"gamma table", kDemoGammaTableAddress, kDemoGammaTableSize},
      {"gamma loads", kDemoGammaLoadsAddress, kDemoGammaLoadsSize},
      {"depth key words", kDemoDepthKeyScaleAddress, 8},
      {"file name", kDemoFileNameAddress, kDemoFileNameSize},
      {"game world types", kDemoGameTypesAddress, kDemoGameTypesSize},
      {"game world block words", kDemoGameWorldBlockAddress, kDemoGameWorldWordsSize},
      {"quad vertices", kDemoQuadVerticesAddress, kDemoQuadVertexBytes},
      {"rewritten vertices", kDemoRewrittenVerticesAddress, kDemoQuadVertexBytes},
      {"device statistics", kDemoDeviceAddress + kDeviceStatisticsOffset, kDeviceStatisticsExtent},
      {"device mode words", kDemoDeviceAddress + kDeviceModeOffset, kDeviceModeWordsSize},
      {"device observer word", kDemoDeviceAddress + 0x4DF4, 4},
      {"device submission callback", kDemoDeviceAddress + 0x4E84, 4},
      {"monitor record word", kGuestMonitorRecordPointer, 4},
      {"current device word", kGuestCurrentDeviceGlobal, 4},
      {"start-up record word", kGuestStartupRecordPointer, 4},
      {"current device", kDemoCurrentDeviceAddress, 4},
      {"submission counters", kDemoSubmissionCountersAddress, kDemoSubmissionCountersSize},
      {"command ring", kDemoRingAddress, kDemoRingSize},
      {"busy ticks total", kDemoBusyTicksTotalAddress, 8},
      {"front buffer", kDemoFrontBufferAddress, kDemoFrontBufferSize},
      {"render manager", kDemoRenderManagerAddress, kDemoRenderManagerSize},
      {"view nodes", kDemoViewNodeAddress, 2 * kDemoListNodeSize},
      {"gatherer nodes", kDemoGathererNodeAddress, 2 * kDemoListNodeSize},
      {"overlay sentinel", kDemoOverlaySentinelAddress, kDemoListNodeSize},
      {"dispatcher", kDemoDispatcherAddress, kDemoDispatcherSize},
      {"post second pyramid", kDemoPostSecondTargetsAddress, kDemoPostSecondTargets * kPostOwnerTargetSize},
      {"post techniques to the pool's tone map", kDemoPostTechniquesAddress, kDemoPostRangeEnd - kDemoPostTechniquesAddress},
      {"2D scope save list", kGuestScopeSaveList, kGuestScopeSaveListSize},
      {"post texture record names", kDemoPostSamplerNamesAddress, kDemoPostSamplerNamesSize},
      {"post technique texture records", kDemoPostSamplerRecordsAddress, kDemoPostSamplerRecordsSize},
      {"post shader owner", kDemoPostShaderOwnerAddress, kDemoPostShaderOwnerSize},
      {"post shader handles", kDemoPostShaderHandlesAddress, kDemoPostShaderHandlesSize},
      {"output posted flag", kDemoOutputPostedAddress, kDemoOutputPostedSize},
      {"post 2D object and setter counts", kDemoPost2DObjectAddress, kDemoPostChainRangeEnd - kDemoPost2DObjectAddress},
      {"target and bloom viewports", kDemoTargetViewportAddress, kDemoTargetViewportRangeEnd - kDemoTargetViewportAddress},
      {"post technique parameters", kDemoPostParameterNamesAddress, kDemoPostParametersRangeEnd - kDemoPostParameterNamesAddress},
      {"dispatcher methods", kDemoDispatcherMethodsAddress, kDemoMethodTableSize},
      {"view methods", kDemoViewMethodsAddress, kDemoMethodTableSize},
      {"gatherer methods", kDemoGathererMethodsAddress, kDemoMethodTableSize},
      {"object methods", kDemoObjectMethodsAddress, kDemoMethodTableSize},
      {"gatherer", kDemoGathererAddress, kDemoGathererSize},
      {"view", kDemoViewAddress, kDemoViewSize},
      {"second view", kDemoSecondViewAddress, kDemoViewSize},
      {"second view node", kDemoSecondViewNodeAddress, kDemoListNodeSize},
      {"second view methods", kDemoSecondViewMethodsAddress, kDemoMethodTableSize},
      {"view listener node", kDemoListenerNodeAddress, kDemoListNodeSize},
      {"view listener", kDemoListenerAddress, kDemoListenerSize},
      {"view listener methods", kDemoListenerMethodsAddress, kDemoMethodTableSize},
      {"shared effect pool", kDemoEffectPoolAddress, kDemoEffectPoolSize},
      {"render object 1", kDemoRenderObjectAddresses[0], kDemoRenderObjectSize},
      {"render object 2", kDemoRenderObjectAddresses[1], kDemoRenderObjectSize},
      {"frame loop record", kDemoFrameLoopRecordAddress, kDemoFrameLoopRecordSize},
      {"render records", kDemoRenderRecordsAddress, kDemoRenderRecordsSize},
      {"scene manager lists", kDemoSceneManagerAddress + kSceneRenderListFirstOffset, kSceneListWordsSize},
      {"render list nodes", kDemoRenderListNodes, kDemoRenderListNodesSize},
      {"render list strip tree", kDemoStripObject, kDemoTreeObjectSize},
      {"render list dummy", kDemoPartsObject, kDemoPartsObjectSize},
      {"dummy sphere records", kDemoPartsSphereRecords, kDemoPartsSpheres * kMotherSphereRecordSize},
      {"dummy pose", kDemoPartsPose, 64},
      {"strip poses", kDemoStripPoses, 64 * kDemoStripBones},
      {"strip resource 1", kDemoStripResources[0], kDemoStripResourceSize},
      {"strip resource 2", kDemoStripResources[1], kDemoStripResourceSize},
      {"model pool and its list", kDemoModelPool, kDemoModelPoolBlocks - kDemoModelPool},
      {"model pool blocks", kDemoModelPoolBlocks, 3 * kDemoModelPoolBlockSize},
      {"render list broken object", kDemoBrokenObject, kDemoBrokenObjectSize},
      {"render list poses", kDemoRenderListPoses, kDemoRenderListPosesSize},
      {"box mesh record", kDemoBoxMeshRecordAddress, kMeshRecordSize},
      {"box declaration", kDemoBoxDeclarationAddress, static_cast<std::uint32_t>(GuestBoxDeclaration().size())},
      {"box vertices", kDemoBoxVerticesAddress, kGuestBoxVertexCount * kGuestBoxVertexStride},
      {"box indices", kDemoBoxIndicesAddress, kGuestBoxIndexCount * 2},
      {"box instances", kDemoBoxInstancesAddress, kDemoBoxInstanceTableSize},
      {"render list node and bones", kDemoBrokenNode, kModelNodeSize + 4},
      {"render list model", kDemoRenderListModel, kDemoRenderListModelSize},
      {"render helper models", kHookedModelsAddress, kHookedModelsSize},
      {"render helper model materials", kHookedMaterialsAddress, kHookedMaterialsSize},
      {"registered models' pass records", kDemoModelPassesAddress, kDemoModelPassesEnd - kDemoModelPassesAddress},
      {"registered models' buffers state", kDemoRegistryModelBuffersState, 4},
      {"resource device", kDemoResourceDeviceAddress, kDemoResourceDeviceSize},
      {"resource device blend factor", kDemoResourceDeviceBlendAddress, 16},
      {"shader owner", kDemoShaderOwnerAddress, kDemoShaderOwnerSize},
      {"compiled shaders", kDemoCompiledShadersAddress, 2 * kCompiledShaderEntrySize},
      {"shader set", kDemoShaderSetAddress, kDemoShaderSetSize},
      {"DDS image", kDemoDdsAddress, static_cast<std::uint32_t>(BuildDdsImage(kDemoDdsSide, 0).size())},
      {"texture variable", kDemoTextureVariableAddress, 4},
      {"imported texture", kDemoImportedTextureAddress, kDemoTextureObjectSize},
      {"allocated texture", kDemoAllocatedTextureAddress, kDemoTextureObjectSize},
      {"render target owner", kDemoRenderTargetOwnerAddress, kRenderTargetOwnerSize},
      {"render target texture", kDemoRenderTargetTextureAddress, kDemoTextureObjectSize},
      {"device surfaces", kDemoSurfacesAddress, kDemoSurfaceSlots * kDemoSurfaceRecordSize},
      {"render sizes", kDemoRenderSizesAddress, 8},
      {"engine record", kDemoEngineRecordAddress, kDemoEngineRecordSize},
      {"full scene owner", kDemoSceneOwnerAddress, kDemoSceneOwnerSize},
      {"frame output record", kDemoFrameOutputRecordAddress, kDemoFrameOutputRecordSize},
      {"worker record", kDemoWorkerRecordAddress, kDemoWorkerRecordSize},
      {"CPU worker counters", kDemoGpuWorkerCountersAddress, kDemoGpuWorkerCountersSize},
      {"CPU worker list", kDemoGpuWorkerListAddress, kDemoGpuWorkerListSize},
      {"CPU worker ranges", kDemoGpuWorkerRangesAddress, kDemoGpuWorkerRangesSize},
      {"ring record", kDemoRingRecordAddress, kDemoRingRecordSize},
      {"cache packet space", kDemoCachePacketSpaceAddress, kDemoCachePacketSpaceSize},
      {"CPU worker state source", kDemoGpuWorkerStateSourceAddress, kDemoGpuWorkerStateSize},
      {"CPU worker state destination", kDemoGpuWorkerStateDestinationAddress, kDemoGpuWorkerStateSize},
      {"full scene colour surface", kDemoSceneColourSurfaceAddress, kDemoSceneSurfaceSize},
      {"full scene output surface", kDemoSceneOutputSurfaceAddress, kDemoSceneSurfaceSize},
      {"full scene viewport", kDemoSceneViewportAddress, kDemoSceneViewportSize},
      {"full scene device allocation", kDemoSceneAllocationAddress, kDemoSceneAllocationSize},
      {"input record", kDemoInputRecordAddress, kDemoInputRecordSize},
      {"input text", kDemoInputTextAddress, kDemoInputTextSize},
      {"soldier", kDemoSoldierAddress, kSoldierRecordSize},
      {"weapon", kDemoWeaponAddress, kWeaponRecordSize},
      {"present ring", kDemoPresentRingAddress, kDemoPresentRingSize},
      {"scaler setups", kDemoScalerSetupsAddress, 4},
      {"device present words", kDemoDeviceAddress + kDevicePresentWordsOffset, kDevicePresentWordsSize},
      {"world owner", kDemoWorldOwnerAddress, kDemoWorldOwnerSize},
      {"world level and group list", kDemoWorldLevelAddress, kDemoWorldCellsAddress - kDemoWorldLevelAddress},
      {"world cells", kDemoWorldCellsAddress, kDemoWorldCellCount * kCellSize},
      {"world nodes", kDemoWorldNodesAddress, kDemoWorldObjectCount * kListNodeSize},
      {"world objects", kDemoWorldObjectsAddress, kDemoWorldObjectCount * kObjectSize},
      {"world vtable", kDemoWorldVtableAddress, kDemoWorldVtableSize},
      {"scene source", kDemoSourceAddress, kSourceSize},
      {"scene queue state and device holder", kSceneQueueStateAddress, 0x50},
      {"scene queues", kSceneQueueAddresses[0], 2 * kSceneQueueSize},
      {"scene queue geometry", kSceneQueueGeometry[0], 2 * kGeometryRecordSize},
      {"scene queue shared records", kSceneQueueIndexResource, kSceneQueueSharedSize},
      {"scene queue source", kSceneQueueSourceAddress, kSceneQueueSourceSize},
      {"scene queue descriptor", kSceneQueueDescriptorAddress, 8},
      {"scene queue instances", kSceneQueueInstancesAddress, kSceneQueueInstanceCount * kSceneQueueInstanceSize},
      {"scene queue text", kSceneQueueTextAddress, kSceneQueueTextSize},
      {"scene queue capture source", kQueueCaptureSourceAddress, kQueueCaptureRangeEnd - kQueueCaptureSourceAddress},
      {"queue geometry blocks", kQueueGeometryBlocksAddress, kQueueGeometryGroups * kStaticGroupBlockSize},
      {"queue geometry quads", kQueueGeometryVerticesAddress[0],
       kQueueGeometryRangeEnd - kQueueGeometryVerticesAddress[0]},
      {"variant queue group", kVariantQueueBase, kVariantRangeEnd - kVariantQueueBase},
      {"lifecycle render object", kDemoLifecycleObjectAddress, kDemoLifecycleObjectSize},
      {"circling camera", kDemoCameraAddress, kDemoCameraSize},
      {"view draw state", kViewDrawStateAddress, kViewDrawStateSize},
      {"view draw damaged declaration", kViewLongDeclarationAddress, kViewLongDeclarationSize},
      {"view draw objects", kViewObjectsAddress, kViewObjectCount * kViewObjectSize},
      {"mesh draw buffer objects", kMeshDrawVertexBufferAddress, kMeshDrawBufferObjectsSize},
      {"mesh draw state", kMeshDrawBuiltRecordAddress, kMeshDrawStateSize},
      {"scene source node", kDemoSourceNodeAddress, kListNodeSize},
      {"scene source descriptors", kDemoSourceDescriptorsAddress, 3 * 8},
      {"scene source instances", kDemoSourceInstancesAddress, 7 * kInstanceSize},
      {"scene source group", kDemoSourceGroupAddress, 0x40},
      {"walk group list", kWalkGroupListNodesAddress, kWalkGroupListRangeEnd - kWalkGroupListNodesAddress},
      {"box queue material", kDemoBoxQueueMaterialAddress, kDemoBoxQueueMaterialSize},
      {"box world entry", kDemoBoxWorldEntryAddress, 12},
      {"box register world", kDemoBoxRegisterWorldAddress, 64},
      {"scene camera registers", kDemoSceneCameraRegistersAddress, 64},
      {"queue material globals", kQueueMaterialParametersAddress,
       kQueueMaterialRangeEnd - kQueueMaterialParametersAddress},
      {"world state", kDemoWorldStateAddress, kDemoWorldStateSize},
      {"scene resource state", kDemoSceneManagerAddress + kSceneResourceActualOffset, 2},
      {"static groups", kDemoStaticGroupsAddress, kDemoStaticGroups * kStaticGroupBlockSize},
      {"camera nodes", kDemoCameraNodesAddress, kDemoCameraViews * kDemoCameraNodeSize},
      {"camera views", kDemoCameraViewsAddress, kDemoCameraViews * kDemoCameraViewSize},
      {"options player blocks", kDemoOptionsAddress + kOptionsPlayerBlocksOffset, kDemoOptionsPlayerBlocksSize},
      {"input device", kDemoInputDeviceAddress, kInputDeviceSize},
      {"input device buttons", kDemoButtonArrayAddress, 4 * kDemoDeviceButtons},
      {"input button values", kDemoButtonRecordsAddress, kDemoDeviceButtons * kValueRecordSize},
      {"input axis values", kDemoAxisRecordsAddress, kDeviceAxisCount * kValueRecordSize},
      {"control profile", kDemoControlProfileAddress, kControlProfileSize},
      {"keyboard-and-mouse step", kDemoKbmStepAddress, kKbmStepSize},
      {"keyboard-and-mouse text", kDemoKbmTextAddress, kDemoKbmTextSize},
      {"walk world", kWalkOwnerAddress, kWalkRangeEnd - kWalkOwnerAddress},
      {"walk tree roots", kWalkCellAddress, kWalkRootsRangeEnd - kWalkCellAddress},
      {"instance constants", kDemoInstanceObjectAddress, kDemoInstanceRangeEnd - kDemoInstanceObjectAddress},
      {"static bind effects", kDemoBindEffectsAddress, kDemoBindEffectsSize},
      {"strip skeleton", kDemoStripSlotAddress, kDemoStripSkeletonSize},
      {"sky objects and model records", kDemoSkySlotsAddress, kDemoSkyRecordsEnd - kDemoSkySlotsAddress},
      {"map-effect manager and list", kDemoMapEffectManagerAddress,
       kDemoMapEffectRecordsEnd - kDemoMapEffectManagerAddress},
      {"map-effect manager methods", kMapEffectManagerVtable, 12},
      {"map-effect wire and grass maps", kDemoMapEffectWireLink, kDemoGrassRecordsEnd - kDemoMapEffectWireLink},
      {"wire constants", kGuestWireConstants, 16},
      {"grass map with cells", kDemoGrassMapAddress, kDemoGrassCellsEnd - kDemoGrassMapAddress},
      {"grass quad list words", kGuestQuadListWords, 8},
      {"sky draw records", kDemoSkyDrawRecords, kDemoSkyDrawRecordsEnd - kDemoSkyDrawRecords},
      {"camera cut", kDemoCameraCutAddress, kDemoCameraCutSize},
      {"sorted and hidden trees", kDemoModelEntriesAddress, kDemoModelEntriesEnd - kDemoModelEntriesAddress},
      {"person, its poses and the bit's and its nodes", kDemoPeopleObject, kDemoPeopleRecordsEnd - kDemoPeopleObject},
      {"tint carrier with its pose, pool and tint shader", kDemoTintCarrier, kDemoTintCarrierSize},
      {"tinted model and tint pass", kDemoTintModelStorage, kDemoTintRecordsEnd - kDemoTintModelStorage},
      {"sorted and hidden trees' nodes and poses", kDemoModelEntryRecordsAddress,
       kDemoModelEntryRecordsEnd - kDemoModelEntryRecordsAddress},
      {"passing tree, its node and pose", kDemoPassingTree, kDemoPassingTreeEnd - kDemoPassingTree},
  };
  // The table uses the room reserved for a shader set, not its real size, so the built sets have
  // to be measured here. One that outgrew its room would run into its neighbour without any row
  // overlapping.
  EXPECT_LE(BuildShaderSet(kDemoShaderSetSource, DemoShaderSetEntries()).size(), kDemoShaderSetSize);
  EXPECT_LE(BuildShaderSet(kDemoMaterialShaderSource, DemoMaterialShaderEntries()).size(),
            kDemoMaterialShaderSetSize);
  // The scene manager keeps room for the words the native step reads.
  EXPECT_GE(kDemoRenderListAddress, kDemoSceneManagerAddress + kDemoSceneManagerRoom);
  for (const Region& a : regions) {
    // Added in 64 bits, so an address near the top of the 32-bit range can't wrap round and pass
    // as a small end.
    EXPECT_LE(std::uint64_t{a.address} + a.size, std::uint64_t{kDemoImageBase} + kDemoBaseFileSize) << a.name;
    for (const Region& b : regions) {
      if (&a == &b) continue;
      // Two regions are apart when one ends at or before the start of the other; touching is
      // allowed, so 4 bytes at 0x100 and a record at 0x104 pass. Both orders of a pair are
      // visited, so an overlap is reported twice, once under each name.
      const bool apart =
          std::uint64_t{a.address} + a.size <= b.address || std::uint64_t{b.address} + b.size <= a.address;
      EXPECT_TRUE(apart) << a.name << " overlaps " << b.name;
    }
  }
}

// The render list goes on from the broken object to the sorted tree, the
// tree beyond its draw distance, the hidden one and the one blended by
// depth, whose depth key words make a negative factor.
TEST(DemoTitleTest, TheRenderListEndsWithTheSortedTheFarTheHiddenAndTheBlendedTree) {
  const std::vector<std::uint8_t> file = BuildDemoBaseFile(kDemoTitleId, kGuestHeartbeat);
  const auto word = [&file](std::uint32_t address) { return kuv::LoadBE32(file.data() + (address - kDemoImageBase)); };
  // The address of the last node in the array: with n nodes it is node n - 1. A node keeps the
  // next node's address in its first word and its object at +8, which is how the walk below moves
  // on.
  const std::uint32_t last = kDemoRenderListNodes + kDemoRenderListNodeSize * (kDemoRenderListObjects - 1);
  EXPECT_EQ(word(last + 8), kDemoBrokenObject);
  std::uint32_t node = word(last);
  ASSERT_EQ(node, kDemoModelEntryNodes);
  // Follows the links rather than the array, so both the order of the four trees and the way they
  // are chained are checked. The end marker is tested before the node's words are read.
  for (const std::uint32_t object : {kDemoSortedEntry, kDemoFarEntry, kDemoHiddenEntry, kDemoBlendedEntry}) {
    ASSERT_NE(node, kDemoRenderListEnd);
    EXPECT_EQ(word(node + 8), object);
    EXPECT_EQ(word(object), kDemoRenderObjectClass);
    EXPECT_EQ(word(object + 0x1A0), kDemoRenderListModel);
    node = word(node);
  }
  // The bit and the person follow them, then the tree that goes behind the
  // camera.
  EXPECT_EQ(node, kDemoTintCarrierNode);
  // Each of these trees takes another way through the render list: mode 2 for the sorted one, 1
  // for the one blended by depth, and 0 for the far and the hidden tree, which differ in their
  // draw distance and their hidden byte.
  EXPECT_EQ(word(kDemoSortedEntry + kRenderObjectSortMode), 2u);
  EXPECT_EQ(word(kDemoFarEntry + kRenderObjectSortMode), 0u);
  EXPECT_EQ(word(kDemoHiddenEntry + kRenderObjectSortMode), 0u);
  EXPECT_EQ(word(kDemoBlendedEntry + kRenderObjectSortMode), 1u);
  // The depth key words are the title's own, clear of the gamma table; the
  // image holds frame 0's.
  EXPECT_EQ(word(kDemoDepthKeyScaleAddress), std::bit_cast<std::uint32_t>(kDemoDepthKeyScale));
  EXPECT_EQ(word(kDemoDepthKeyBiasAddress), std::bit_cast<std::uint32_t>(DemoDepthKeyBias(0)));
  // The two depth key words and the gamma table may stand in either order as long as one ends
  // before the other begins.
  EXPECT_TRUE(kDemoGammaTableAddress >= kDemoDepthKeyBiasAddress + 4 ||
              kDemoGammaTableAddress + kDemoGammaTableSize <= kDemoDepthKeyScaleAddress);
  EXPECT_EQ(file[kDemoHiddenEntry + kRenderObjectHidden - kDemoImageBase], 1u);
  EXPECT_EQ(file[kDemoSortedEntry + kRenderObjectHidden - kDemoImageBase], 0u);
  EXPECT_EQ(file[kDemoFarEntry + kRenderObjectHidden - kDemoImageBase], 0u);
  EXPECT_EQ(word(kDemoSortedEntry + kRenderObjectDrawDistance), 0u);
  // A draw distance of -1 lies below any real distance, so the tree counts as too far wherever the
  // camera stands.
  EXPECT_EQ(word(kDemoFarEntry + kRenderObjectDrawDistance), std::bit_cast<std::uint32_t>(-1.0f));
  // Each tree keeps its bounds, pose and model as written.
  EXPECT_EQ(word(kDemoSortedEntry + 288), 0x3F800000u);
  // Compared as raw bits: 0x3F800000 is 1.0, and this word is sixteen float steps above it, so a
  // value that had been rounded to 1.0 would be noticed.
  EXPECT_EQ(word(kDemoSortedEntry + 352), 0x3F800010u);
  EXPECT_EQ(word(kDemoFarEntry + 288), 0x3F800000u);
  // The pose pointers follow the order of the trees: indices 0 to 3 for sorted, far, hidden and
  // blended.
  EXPECT_EQ(word(kDemoSortedEntry + 0x194), DemoModelEntryPoseAddress(0));
  EXPECT_EQ(word(kDemoFarEntry + 0x194), DemoModelEntryPoseAddress(1));
  EXPECT_EQ(word(kDemoHiddenEntry + 0x194), DemoModelEntryPoseAddress(2));
  EXPECT_EQ(word(kDemoBlendedEntry + 0x194), DemoModelEntryPoseAddress(3));
  EXPECT_EQ(word(kDemoBlendedEntry + 288), 0x3F800000u);
}

// The sorted tree's box (the render list's shared unit box, as its pose
// places it) seen by the scene camera falls in the lower left corner of
// the 1280x720 frame that the program tests leave out of their guest
// comparisons (x 55 to 150, y 500 to 585), clear of the views' middle.
TEST(DemoTitleTest, TheSortedTreeStandsInTheViewsLowerLeftCorner) {
  const std::vector<std::uint8_t> file = BuildDemoBaseFile(kDemoTitleId, kGuestHeartbeat);
  const auto number = [&file](std::uint32_t address) {
    return std::bit_cast<float>(kuv::LoadBE32(file.data() + (address - kDemoImageBase)));
  };
  // The object's word at +0x194 leads to its pose, a row-major matrix of sixteen floats in the
  // image.
  const std::uint32_t poses = kuv::LoadBE32(file.data() + (kDemoSortedEntry + 0x194 - kDemoImageBase));
  ASSERT_EQ(poses, kDemoModelEntryPoses);
  const std::array<float, 16> projection = DemoSceneCameraProjection();
  for (int corner = 0; corner < 8; ++corner) {
    // The three low bits of the corner number choose the signs of x, y and z. Corner 5 is binary
    // 101 and gives (0.5, -0.5, 0.5). The fourth component of 1 lets the matrix's last row act as
    // the translation.
    const float local[4] = {corner & 1 ? 0.5f : -0.5f, corner & 2 ? 0.5f : -0.5f, corner & 4 ? 0.5f : -0.5f, 1.0f};
    float world[4] = {};
    for (int c = 0; c < 4; ++c) {
      // Row vector times matrix: element (r, c) is number 4 * r + c, and each float takes 4 bytes.
      // The projection below uses the same convention.
      for (int r = 0; r < 4; ++r) world[c] += local[r] * number(poses + 4 * (4 * r + c));
    }
    float clip[4] = {};
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) clip[c] += world[r] * projection[4 * r + c];
    }
    // Fatal, because the next lines divide by this value, and a corner at or behind the camera
    // would give a meaningless pixel.
    ASSERT_GT(clip[3], 0.9f) << "corner " << corner;
    // Maps -1..1 to 0..1280 across and, turned over, to 0..720 down. A clip x/w of -0.85 gives
    // (0.15) * 640 = 96, inside the allowed 55 to 150; a y/w of -0.5 gives 1.5 * 360 = 540.
    const float x = (clip[0] / clip[3] + 1.0f) * 640.0f;
    const float y = (1.0f - clip[1] / clip[3]) * 360.0f;
    EXPECT_GE(x, 55.0f) << "corner " << corner;
    EXPECT_LE(x, 150.0f) << "corner " << corner;
    EXPECT_GE(y, 500.0f) << "corner " << corner;
    EXPECT_LE(y, 585.0f) << "corner " << corner;
  }
}

// A unit box at a guest pose (a row-major world matrix in the image) seen
// by the scene camera: its x and y extents in pixels of the 1280x720 frame.
std::array<float, 4> ProjectedBoxExtents(const std::vector<std::uint8_t>& file, std::uint32_t pose) {
  // Returns smallest x, largest x, smallest y and largest y, in that order; callers use the plain
  // indices 0 to 3. A corner too close to the camera is recorded as a failure without stopping,
  // because a fatal gtest check can't be used in a function that returns a value.
  const auto number = [&file](std::uint32_t address) {
    return std::bit_cast<float>(kuv::LoadBE32(file.data() + (address - kDemoImageBase)));
  };
  const std::array<float, 16> projection = DemoSceneCameraProjection();
  // Starts with the limits the wrong way round, so the first corner replaces all four of them.
  std::array<float, 4> e = {1e9f, -1e9f, 1e9f, -1e9f};
  for (int corner = 0; corner < 8; ++corner) {
    const float local[4] = {corner & 1 ? 0.5f : -0.5f, corner & 2 ? 0.5f : -0.5f, corner & 4 ? 0.5f : -0.5f, 1.0f};
    float world[4] = {};
    float clip[4] = {};
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) world[c] += local[r] * number(pose + 4 * (4 * r + c));
    }
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) clip[c] += world[r] * projection[4 * r + c];
    }
    EXPECT_GT(clip[3], 0.9f);
    const float x = (clip[0] / clip[3] + 1.0f) * 640.0f;
    const float y = (1.0f - clip[1] / clip[3]) * 360.0f;
    e = {std::min(e[0], x), std::max(e[1], x), std::min(e[2], y), std::max(e[3], y)};
  }
  return e;
}

// The frame writes the depth key words: sort mode 1's key, (distance x
// scale + bias) x key scale, from the models pass's distance (next to zero:
// the views' distance factor is a denormal), is a normal bucket on most
// frames and bucket zero once every 120; the particles (weight 1000, a few
// units in front) keep the lowest key on every frame.
TEST(DemoTitleTest, TheDepthKeyWordsPutTheBlendedTreeInBucketZeroOnceEvery120Frames) {
  // The key as the models pass forms it: multiply and add in double with a single rounding, then
  // to float, clamped to 0..65535. A negative factor becomes 0. The bucket is the key's high byte,
  // so keys 0 to 255 are bucket zero and 256 is the first of bucket one.
  const auto models_key = [](float distance, float bias) {
    const float factor = static_cast<float>(
        std::fma(static_cast<double>(distance), static_cast<double>(kDemoDepthKeyScale), static_cast<double>(bias)));
    return factor >= 0.0f ? static_cast<std::uint32_t>(std::min(factor, 65535.0f)) : 0u;
  };
  const auto effect_value = [](float depth, float bias, float weight) {
    return static_cast<float>(static_cast<double>(kDemoDepthKeyScale) * depth + bias) * weight;
  };
  std::uint32_t bucket_zero_frames = 0;
  for (std::uint32_t frame = 0; frame < 600; ++frame) {
    const float bias = DemoDepthKeyBias(frame);
    const bool zero = frame % 120 == 0;
    bucket_zero_frames += zero ? 1 : 0;
    // The distance of the models pass is next to nothing, so plain zero, negative zero and the
    // smallest steps on both sides must lead to the same bucket; the bias alone decides.
    for (const float distance : {0.0f, 1.4e-44f, -1.4e-44f, -0.0f}) {
      EXPECT_EQ((models_key(distance, bias) >> 8) == 0, zero) << frame << " " << distance;
    }
    // On normal frames the bias has to be at least 256 to leave bucket zero. For the nearest depth
    // of 0.05 to stay at or below zero with such a bias, the scale must be -5120 or lower.
    for (const float depth : {kDemoEffectDepth, 1.0f, 0.05f}) {
      EXPECT_LE(effect_value(depth, bias, 1000.0f), 0.0f) << frame << " " << depth;
    }
  }
  // Frames 0, 120, 240, 360 and 480 of the 600.
  EXPECT_EQ(bucket_zero_frames, 5u);
  // The step writes them: a poker over a copy of the image.
  std::vector<std::uint8_t> file = BuildDemoBaseFile(kDemoTitleId, kGuestHeartbeat);
  const auto word = [&file](std::uint32_t address) { return kuv::LoadBE32(file.data() + (address - kDemoImageBase)); };
  // Picks the frames on both sides of a multiple of 120, where a period or comparison that is off
  // by one would show. The scale word must come out the same on each of them.
  for (const std::uint32_t frame : {1u, 119u, 120u, 121u, 240u}) {
    WriteDemoDepthKeyWords(GuestPoker(file, kDemoImageBase), frame);
    EXPECT_EQ(word(kDemoDepthKeyScaleAddress), std::bit_cast<std::uint32_t>(kDemoDepthKeyScale)) << frame;
    EXPECT_EQ(word(kDemoDepthKeyBiasAddress),
              std::bit_cast<std::uint32_t>(frame % 120 == 0 ? kDemoDepthKeyBucketZeroBias : kDemoDepthKeyBias))
        << frame;
  }
  // Neither the gamma table's load nor any other record lies over them.
  EXPECT_EQ(word(kDemoDepthKeyScaleAddress - 4), 0u);
  EXPECT_GE(kDemoGammaTableAddress, kDemoDepthKeyBiasAddress + 4);
}

// The blended tree, now drawn, stands tiny below the sorted tree in the
// corner the program tests leave out, clear of the sorted and the passing tree.
TEST(DemoTitleTest, TheBlendedTreeStandsInTheLeftOutCorner) {
  const std::vector<std::uint8_t> file = BuildDemoBaseFile(kDemoTitleId, kGuestHeartbeat);
  // Makes sure that the object really points at the pose whose box is projected below; otherwise
  // the position checks would say nothing about the blended tree.
  ASSERT_EQ(kuv::LoadBE32(file.data() + (kDemoBlendedEntry + 0x194 - kDemoImageBase)),
            DemoModelEntryPoseAddress(kDemoBlendedEntryIndex));
  const std::array<float, 4> mine = ProjectedBoxExtents(file, DemoModelEntryPoseAddress(kDemoBlendedEntryIndex));
  const std::array<float, 4> sorted = ProjectedBoxExtents(file, kDemoModelEntryPoses);
  const std::array<float, 4> passing = ProjectedBoxExtents(file, kDemoPassingTreePose);
  EXPECT_GE(mine[0], 55.0f);
  EXPECT_LE(mine[1], 150.0f);
  EXPECT_GE(mine[2], 500.0f);
  EXPECT_LE(mine[3], 585.0f);
  // Pixel y grows downwards, so a top edge greater than the sorted tree's bottom edge means that
  // this tree stands below it. The next check puts it to the left of the passing tree.
  EXPECT_GT(mine[2], sorted[3]) << mine[2] << " / " << sorted[3];
  EXPECT_LT(mine[1], passing[0]) << mine[1] << " / " << passing[0];
}

// The person near the render list's end carries its weapon as the class row
// reads it: present byte, model and pose vector, each pose one matrix.
TEST(DemoTitleTest, TheRenderListGoesOnWithAPersonCarryingAWeapon) {
  const std::vector<std::uint8_t> file = BuildDemoBaseFile(kDemoTitleId, kGuestHeartbeat);
  const auto word = [&file](std::uint32_t address) { return kuv::LoadBE32(file.data() + (address - kDemoImageBase)); };
  // The last of the tree nodes. From there the chain is checked link by link: the bit, the person,
  // the passing tree, then the end marker, so a record inserted between them has to be added here.
  const std::uint32_t last = kDemoModelEntryNodes + kDemoRenderListNodeSize * (kDemoModelEntryCount - 1);
  ASSERT_EQ(word(last), kDemoTintCarrierNode);
  EXPECT_EQ(word(kDemoTintCarrierNode + 8), kDemoTintCarrier);
  ASSERT_EQ(word(kDemoTintCarrierNode), kDemoPeopleNode);
  EXPECT_EQ(word(kDemoPeopleNode + 8), kDemoPeopleObject);
  ASSERT_EQ(word(kDemoPeopleNode), kDemoPassingTreeNode);
  EXPECT_EQ(word(kDemoPassingTreeNode), kDemoRenderListEnd);
  EXPECT_EQ(word(kDemoPeopleObject), 0x820042BCu);
  EXPECT_EQ(word(kDemoPeopleObject + kRenderObjectOwner), kDemoSceneManagerAddress);
  EXPECT_EQ(file[kDemoPeopleObject + kPeopleWeaponPresentOffset - kDemoImageBase], 1u);
  struct Model {
    const char* name;
    std::uint32_t instance;
    std::uint32_t header;
    std::uint32_t pose;
  };
  // The person and its weapon share one stored model and differ in their pose. In the vector
  // header, +4 is the first matrix and +8 the end; 64 bytes between them are sixteen floats, hence
  // one matrix.
  const Model models[] = {
      {"own", kDemoPeopleObject + kPeopleModelOffset, kDemoPeopleObject + kPeoplePoseOffset, kDemoPeoplePose},
      {"weapon", kDemoPeopleObject + kPeopleWeaponModelOffset, kDemoPeopleObject + kPeopleWeaponPoseOffset,
       kDemoPeopleWeaponPose},
  };
  for (const Model& m : models) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(word(m.instance), kDemoTintModelStorage);
    EXPECT_EQ(word(m.instance + 4), kDemoTintModelStorage + 0x20);
    EXPECT_EQ(word(m.header + 4), m.pose);
    EXPECT_EQ(word(m.header + 8), m.pose + 64);
  }
  // No LOD table: the own model is the level-0 one.
  EXPECT_EQ(word(kDemoPeopleObject + kRenderObjectLodTable), 0u);
  EXPECT_EQ(word(kDemoPeopleObject + kRenderObjectLodCount), 0u);
}

// The bit, the person, its weapon and the dummy's three sphere parts, projected by
// the scene camera, all fall in the rectangle low in the views' middle
// that the program tests leave out of their comparisons with the guest roads.
TEST(DemoTitleTest, TheBitThePersonTheWeaponAndTheDummysPartsStandLowInTheViewsMiddle) {
  const std::vector<std::uint8_t> file = BuildDemoBaseFile(kDemoTitleId, kGuestHeartbeat);
  const auto number = [&file](std::uint32_t address) {
    return std::bit_cast<float>(kuv::LoadBE32(file.data() + (address - kDemoImageBase)));
  };
  using Matrix = std::array<double, 16>;
  // Reads the floats into doubles, so the sphere and box arithmetic below adds next to no rounding
  // to the positions it compares with pixel limits.
  const auto read = [&](std::uint32_t address) {
    Matrix m{};
    for (int i = 0; i < 16; ++i) m[i] = number(address + 4 * i);
    return m;
  };
  // A sphere record's matrix in the dummy's world (rotation about x by the
  // angle, about y by speed x time + phase, out along z by the distance;
  // the third row a tenth).
  const Matrix world = read(kDemoPartsObject + kPartsWorldOffset);
  const double time = number(kDemoPartsObject + kPartsSphereTimeOffset);
  const auto sphere = [&](std::uint32_t record) {
    // The sphere record's words from +4 on: the angle about x, the phase, the distance and the
    // speed of the turn about y.
    const double a = number(record + 4), phase = number(record + 8), d = number(record + 12), w = number(record + 16);
    Matrix m = {1, 0, 0, 0, 0, std::cos(a), std::sin(a), 0, 0, -std::sin(a), std::cos(a), 0, 0, 0, 0, 1};
    const double theta = w * time + phase;
    for (int r = 0; r < 3; ++r) {
      // Both old values are kept first because the second assignment still needs the x that the
      // first one overwrites.
      const double x = m[4 * r], z = m[4 * r + 2];
      m[4 * r] = std::cos(theta) * x + std::sin(theta) * z;
      m[4 * r + 2] = std::cos(theta) * z - std::sin(theta) * x;
    }
    // The translation is the distance along the already turned third row. With no turn at all a
    // part sits at (0, 0, d); with theta a quarter turn and no tilt it sits at (d, 0, 0).
    for (int c = 0; c < 3; ++c) m[12 + c] = d * m[8 + c];
    Matrix result{};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) result[4 * r + c] += m[4 * r + k] * world[4 * k + c];
    // Flattens the part along its own third axis. This comes last, after the translation was taken
    // from that row; done earlier, it would shrink the distance to a tenth as well.
    for (int c = 0; c < 3; ++c) result[8 + c] *= 0.1;
    return result;
  };
  std::vector<std::pair<std::string, Matrix>> boxes = {{"person", read(kDemoPeoplePose)},
                                                       {"weapon", read(kDemoPeopleWeaponPose)},
                                                       {"bit", read(kDemoTintCarrierPose)}};
  // The count in the image must match the constant before the loop uses it to read the records
  // that follow.
  ASSERT_EQ(kuv::LoadBE32(file.data() + (kDemoPartsObject + kPartsSphereCountOffset - kDemoImageBase)),
            kDemoPartsSpheres);
  for (std::uint32_t i = 0; i < kDemoPartsSpheres; ++i)
    boxes.emplace_back("part " + std::to_string(i), sphere(kDemoPartsSphereRecords + kMotherSphereRecordSize * i));
  const std::array<float, 16> projection = DemoSceneCameraProjection();
  // The unit box stands for the extent of each piece: all eight corners must land in x 595 to 890
  // and y 530 to 639. A pose moved outside would put these pieces into the area that is compared
  // with the guest roads.
  for (const auto& [name, matrix] : boxes) {
    for (int corner = 0; corner < 8; ++corner) {
      SCOPED_TRACE(name + " corner " + std::to_string(corner));
      const double local[4] = {corner & 1 ? 0.5 : -0.5, corner & 2 ? 0.5 : -0.5, corner & 4 ? 0.5 : -0.5, 1.0};
      double at[4] = {}, clip[4] = {};
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) at[c] += local[r] * matrix[4 * r + c];
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) clip[c] += at[r] * projection[4 * r + c];
      ASSERT_GT(clip[3], 0.9);
      const double x = (clip[0] / clip[3] + 1.0) * 640.0;
      const double y = (1.0 - clip[1] / clip[3]) * 360.0;
      EXPECT_GE(x, 595.0);
      EXPECT_LE(x, 890.0);
      EXPECT_GE(y, 530.0);
      EXPECT_LE(y, 639.0);
    }
  }
}

// The bit carries "g_vObjectColor" as its class row reads a named constant:
// the pool pointer at +0x510 (key inline before the pool, in use), the
// 16-byte value at +0x4F0, no second constant. The tinted model's material
// names no pass record in the image; the tint pass it later names gives its
// shader pair the world, the view-projection and the colour.
TEST(DemoTitleTest, TheBitCarriesItsColourForTheTintedModel) {
  const std::vector<std::uint8_t> file = BuildDemoBaseFile(kDemoTitleId, kGuestHeartbeat);
  const auto word = [&file](std::uint32_t address) { return kuv::LoadBE32(file.data() + (address - kDemoImageBase)); };
  EXPECT_EQ(word(kDemoTintCarrier), 0x82005EF8u);
  EXPECT_EQ(word(kDemoTintCarrier + kTintCarrierModelOffset), kDemoTintModelStorage);
  EXPECT_EQ(word(kDemoTintCarrier + kTintCarrierPoseOffset + 4), kDemoTintCarrierPose);
  // The value lies in the carrier itself; the pool supplies the name it goes by and whether the
  // entry is in use.
  const std::uint32_t pool = word(kDemoTintCarrier + kTintCarrierPoolOffset);
  ASSERT_EQ(pool, kDemoTintCarrierPool);
  EXPECT_EQ(word(kDemoTintCarrier + 0x514), 0u);
  EXPECT_NE(word(pool + 8), 0u);
  // The key is a string object just before the pool: sixteen bytes of text at -24, the length at
  // -8 and the capacity at -4. A capacity below 16 means that the text itself stands there and not
  // a pointer to it; "g_vObjectColor" with its 14 characters fits.
  const std::uint32_t length = word(pool - 8);
  ASSERT_LT(word(pool - 4), 16u);  // inline key
  ASSERT_LE(length, word(pool - 4));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + (pool - 24 - kDemoImageBase)), length),
            "g_vObjectColor");
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::bit_cast<float>(word(kDemoTintCarrier + kTintCarrierValueOffset + 4 * i)),
              kDemoTintCarrierColour[i]);
  }
  // No pass record before the tint pass stands.
  EXPECT_EQ(word(kDemoTintModelStorage + 0xA0 + 16), 0u);
  // The material's pass pointer and pass count, at the same +16 and +24 as in the registered
  // models' materials; both stay zero until the tint pass has been written.
  EXPECT_EQ(word(kDemoTintModelStorage + 0xA0 + 24), 0u);

  // The tint pass is written into a buffer that covers just its own records, with guest addresses
  // starting at kDemoTintPass. The pointers followed below therefore have to stay inside that
  // range.
  std::vector<std::uint8_t> image(kDemoTintRecordsEnd - kDemoTintPass);
  const GuestPoker poker(image, kDemoTintPass);
  WriteDemoTintPass(poker);
  EXPECT_TRUE(DemoTintPassReady(poker));
  // Vertex globals, which the material binding hands to both stages.
  const std::uint32_t globals = poker.Word(kDemoTintPass + kDemoTintPassGlobalsOffset);
  ASSERT_EQ(poker.Word(kDemoTintPass + kDemoTintPassGlobalsOffset + 8), 3u);
  const char* const names[3] = {"g_mWorld", "g_mViewProjection", "g_vObjectColor"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    const std::uint32_t entry = globals + 16 * i;
    const std::uint32_t name = poker.Word(entry + 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + (name - kDemoTintPass))), names[i]);
    // The two matrices take four registers each and the colour one, so the globals start at
    // registers 0, 4 and 8. The record behind the entry's first word repeats the register count at
    // +8.
    EXPECT_EQ(poker.Word(entry + 8), i == 2 ? 1u : 4u);
    EXPECT_EQ(poker.Word(entry + 12), 4 * i);
    EXPECT_EQ(poker.Word(poker.Word(entry) + 8), i == 2 ? 1u : 4u);
  }
  const std::uint32_t chain = poker.Word(kDemoTintPass + kDemoTintPassChainOffset);
  // The same chain shape as in the registered models' passes: vertex shader in the first word of
  // the first object, pixel shader at +4 of the second.
  EXPECT_EQ(poker.Word(poker.Word(chain)), kDemoTintVertexShader);
  EXPECT_EQ(poker.Word(poker.Word(chain + 4) + 4), kDemoTintPixelShader);
  EXPECT_NE(std::string_view(kDemoTintShaderSource).find("g_vObjectColor"), std::string_view::npos);
  // Compiles the tint shaders and measures the result, because the room for the set is a fixed
  // reservation in the image.
  EXPECT_LE(BuildShaderSet(kDemoTintShaderSource, {{0, "TintVS", "vs_3_0"}, {1, "TintPS", "ps_3_0"}}).size(),
            kDemoTintShaderSetSize);
}

// The passing tree: last on the render list; its bounds behind the camera
// for 60 frames, then in front for 60, and so on; its pose, which stays,
// draws it small in the rectangle the program tests leave out, apart from
// the sorted tree.
TEST(DemoTitleTest, ThePassingTreeGoesBehindTheCameraAndBackAndDrawsInTheLeftOutCorner) {
  std::vector<std::uint8_t> file = BuildDemoBaseFile(kDemoTitleId, kGuestHeartbeat);
  const auto word = [&file](std::uint32_t address) { return kuv::LoadBE32(file.data() + (address - kDemoImageBase)); };
  const auto number = [&](std::uint32_t address) { return std::bit_cast<float>(word(address)); };
  EXPECT_EQ(word(kDemoPassingTreeNode + 8), kDemoPassingTree);
  EXPECT_EQ(word(kDemoPassingTree), kDemoRenderObjectClass);
  EXPECT_EQ(word(kDemoPassingTree + 0x1A0), kDemoRenderListModel);
  EXPECT_EQ(word(kDemoPassingTree + 0x194), kDemoPassingTreePose);
  EXPECT_EQ(number(kDemoPassingTree + kRenderObjectDrawDistance), kDemoPassingTreeDrawDistance);
  const GuestPoker poker(file, kDemoImageBase);
  struct Case {
    std::uint32_t frame;
    float z;
  };
  // Checks the frames on each side of a change: 59 and 60, 119 and 120. Frame 300 is 60 frames
  // into its third period of 120, so the tree is in front again.
  for (const Case& c : {Case{0, -4.0f}, Case{59, -4.0f}, Case{60, 4.0f}, Case{119, 4.0f}, Case{120, -4.0f},
                        Case{300, 4.0f}}) {
    WriteDemoPassingTreeBounds(poker, c.frame);
    // The bounds' position starts at the transform: x at +0 stays 1, z at +8 changes sign. The
    // radius-like word checked after it must stay above zero.
    EXPECT_EQ(number(kDemoPassingTree + kRenderObjectTransform + 8), c.z) << c.frame;
    EXPECT_EQ(number(kDemoPassingTree + kRenderObjectTransform), 1.0f) << c.frame;
    EXPECT_GT(number(kDemoPassingTree + kRenderObjectTransformWord), 0.0f) << c.frame;
  }
  // The box comes from the pose, which WriteDemoPassingTreeBounds leaves alone, so the drawn place
  // is the same whether the bounds lie in front of the camera or behind it.
  const std::array<float, 4> mine = ProjectedBoxExtents(file, kDemoPassingTreePose);
  const std::array<float, 4> sorted = ProjectedBoxExtents(file, kDemoModelEntryPoses);
  EXPECT_GE(mine[0], 55.0f);
  EXPECT_LE(mine[1], 150.0f);
  EXPECT_GE(mine[2], 500.0f);
  EXPECT_LE(mine[3], 585.0f);
  // Being to the right of the sorted tree or below it is enough for the two boxes not to meet.
  EXPECT_TRUE(mine[0] > sorted[1] || mine[2] > sorted[3])
      << mine[0] << " " << mine[2] << " / " << sorted[1] << " " << sorted[3];
}

// The post records repeat a few constants of the records they are written
// before; they must agree.
TEST(DemoTitleTest, PostRecordsAgreeWithTheSceneAndResources) {
  // If a record is moved or resized at its source, these comparisons are where the repeated
  // constants show that they were left behind.
  EXPECT_EQ(kDemoPostSceneWidth, kDemoSceneWidth);
  EXPECT_EQ(kDemoPostSceneHeight, kDemoSceneHeight);
  EXPECT_EQ(kDemoPostEffectPoolAddress, kDemoEffectPoolAddress);
  EXPECT_EQ(kDemoPostTargetFormatA, kRenderTargetPlainFormatA);
  EXPECT_EQ(kDemoPostTargetFormatB, kRenderTargetFormatB);
  EXPECT_EQ(kDemoPostOwnerAddress, kDemoDispatcherAddress);
  EXPECT_EQ(kDemoPostOwnerSize, kDemoDispatcherSize);
}

// The renderer knows the post effect by its source's FNV-1a and length.
TEST(DemoTitleTest, ThePostEffectSourceCarriesThePostEffectsIdentity) {
  const std::string_view source = kDemoPostEffectSource;
  std::uint64_t hash = 0xCBF29CE484222325ull;
  // FNV-1a takes the exclusive or before the multiplication, which wraps at 64 bits. The cast
  // keeps characters of 0x80 and above from being sign-extended. A changed source, even by a
  // space, needs a new hash and length constant as well.
  for (const char c : source) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001B3ull;
  EXPECT_EQ(source.size(), kDemoPostEffectLength);
  EXPECT_EQ(hash, kDemoPostEffectHash);
  EXPECT_STREQ(kDemoPostEffectEntries[0].name, "VS_Main");
  // Each pixel entry that the techniques name must be a pixel stage entry and must occur by name
  // in the source.
  for (const std::uint32_t entry : kDemoPostTechniquePixelEntries) {
    EXPECT_EQ(kDemoPostEffectEntries[entry].stage, 1u);
    EXPECT_NE(source.find(kDemoPostEffectEntries[entry].name), std::string_view::npos);
  }
}

TEST(DemoTitleTest, FunctionTableListsEachFunctionOnceInTheCodeRange) {
  // Written as plain numbers, so a change to the generated image layout fails here first. The last
  // address of the code plus one is 0x820A0000 + 0x4AD7B8 = 0x8254D7B8.
  EXPECT_EQ(kImageInfo.code_base, 0x820A0000u);
  EXPECT_EQ(kImageInfo.code_size, 0x4AD7B8u);
  EXPECT_EQ(kImageInfo.image_base, 0x82000000u);
  EXPECT_EQ(kImageInfo.image_size, 0x5A0000u);
  EXPECT_EQ(kImageInfo.func_mappings, PPCFuncMappings);
  EXPECT_EQ(kImageInfo.uses_kuvcrt_heap, 0);
  EXPECT_EQ(kImageInfo.image_ready_hook, nullptr);

  std::vector<std::uint32_t> listed;
  // The table has no length of its own: an entry with guest address 0 ends it, and the check after
  // the loop wants a null host function there too.
  const PPCFuncMapping* mapping = PPCFuncMappings;
  for (; mapping->guest != 0; ++mapping) {
    EXPECT_NE(mapping->host, nullptr);
    // PowerPC instructions are four bytes long, so a function can't start at any other address.
    EXPECT_EQ(mapping->guest % 4, 0u);
    EXPECT_GE(mapping->guest, kCodeBase);
    EXPECT_LT(mapping->guest, kCodeBase + kCodeSize);
    listed.push_back(mapping->guest);
  }
  EXPECT_EQ(mapping->host, nullptr);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  // adjacent_find sees equal neighbours only; it proves that no function is listed twice because
  // the list was found to be sorted just before.
  EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
  // The functions that the runtime and the tests look up by their role; one that was dropped from
  // the table would break an override or an indirect call.
  for (std::uint32_t role : {kGuestEntryPoint, kGuestEngineLoop, kGuestStepDispatch, kGuestBetweenFrameStep,
                             kGuestHeartbeat, kGuestPacingSetup, kGuestPerformanceCounterRead, kGuestRenderEntry,
                             kGuestRenderHelper, kGuestPresent, kGuestSwap, kGuestXInputGetState}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), role), listed.end()) << std::hex << role;
  }
}

// Stand-ins for the kernel's exports, recording what the title asks of them.
struct KernelCalls {
  // The exports are plain functions that get a register context and the memory base, with no place
  // for a test object, so what they record is kept in statics.
  static inline std::vector<std::string> prints;
  static inline int delays = 0;
  static inline std::int64_t last_delay = 0;
  static inline std::uint32_t last_delay_mode = 0;
  static inline std::uint64_t counter = 0;
  static inline std::uint32_t pad_packet = 0;
  static inline int swaps_seen = 0;
  static inline int heartbeats_from_loop = 0;
  // Player 1's buttons and right trigger; the vibrations set.
  static inline std::uint16_t pad_buttons = 0x1000;
  static inline std::uint8_t pad_right_trigger = 0;
  static inline std::vector<std::uint32_t> vibrations;

  // Runs in the fixture's SetUp, which also puts the pad back to its default buttons and trigger;
  // a test that wants other input sets it in its body, before the run.
  static void Reset() {
    pad_buttons = 0x1000;
    pad_right_trigger = 0;
    vibrations.clear();
    prints.clear();
    delays = 0;
    last_delay = 0;
    last_delay_mode = 0;
    counter = 0;
    pad_packet = 0;
    swaps_seen = 0;
    heartbeats_from_loop = 0;
  }

  static void DbgPrint(PPCContext& ctx, std::uint8_t* base) {
    // The first argument is the guest address of the finished text. It is copied here because the
    // guest's buffer may be written again for the next message.
    prints.emplace_back(reinterpret_cast<const char*>(ppc_host_address(base, ctx.r3.u32)));
    ctx.r3.u64 = 0;
  }
  static void KeDelayExecutionThread(PPCContext& ctx, std::uint8_t* base) {
    ++delays;
    // The registers follow the call's arguments: r3 is the wait mode, r5 points to a 64-bit
    // interval in guest memory.
    last_delay_mode = ctx.r3.u32;
    last_delay = static_cast<std::int64_t>(PPC_LOAD_U64(ctx.r5.u32));
    ctx.r3.u64 = 0;
  }
  // Moves on by 1000 with each call, so the stored value also tells how often the title asked: 120
  // reads end at 120000.
  static void KeQueryPerformanceCounter(PPCContext& ctx, std::uint8_t*) { ctx.r3.u64 = counter += 1000; }
  // Player 1 holds A and pushes the left stick a quarter right, half down.
  static void XamInputGetState(PPCContext& ctx, std::uint8_t* base) {
    // Users 2 to 4 get 1167, the Win32 code for a device that isn't connected, and their state
    // record is left unwritten.
    if (ctx.r3.u32 != 0) {
      ctx.r3.u64 = 1167;
      return;
    }
    BigEndianWriter out = GuestRecordWriter(base, ctx.r5.u32, kPadStateSize);
    // The packet number goes up with each read, so the last one equals the number of reads. Stick
    // values are fractions of 32768: 8192 is 0.25 and -16384 is -0.5, as the title's device
    // message shows them.
    WritePadState(out, DemoPadState{++pad_packet, pad_buttons, 0, pad_right_trigger, 8192, -16384, 0, 0});
    ctx.r3.u64 = 0;
  }
  static void XamInputSetState(PPCContext& ctx, std::uint8_t* base) {
    // One 32-bit load takes both 16-bit motor speeds at once.
    vibrations.push_back(PPC_LOAD_U32(ctx.r4.u32));
    ctx.r3.u64 = 0;
  }
};

// Filled with what InstallOverride returns; the wrappers below call through these pointers, so
// they must be set before a run reaches the swap or the heartbeat.
PPCFunc* original_swap = nullptr;
PPCFunc* original_heartbeat = nullptr;

void CountingSwap(PPCContext& ctx, std::uint8_t* base) {
  ++KernelCalls::swaps_seen;
  original_swap(ctx, base);
}

void CheckingHeartbeat(PPCContext& ctx, std::uint8_t* base) {
  // Counts a heartbeat only when it came through the loop's indirect call: the link register holds
  // that call's return address and the count register the address called. A call from elsewhere
  // still runs but isn't counted.
  if (ctx.lr == kReturnFromHeartbeat && ctx.ctr == kGuestHeartbeat) ++KernelCalls::heartbeats_from_loop;
  original_heartbeat(ctx, base);
}

constexpr std::uint32_t kStackBase = 0x70000000;
constexpr std::uint32_t kStackSize = 0x10000;
// Placed in the link register before the entry runs and compared afterwards, which shows that the
// entry returned to its caller with that register restored.
constexpr std::uint64_t kCallerLinkRegister = 0x82000BAD;

// The demo title in guest memory with the kernel stand-ins; the entry runs
// on the test's thread.
class DemoRunTest : public ::testing::Test {
 protected:
  // The image must be reserved and committed before its bytes are copied in, and memory must stand
  // before the function table and the kernel state are made from it. The pages need no execute
  // right: guest calls go to host functions through the table. A failed ASSERT here keeps the test
  // body from running.
  void SetUp() override {
    KernelCalls::Reset();
    const kuv::xex::Xex2ParseResult xex = kuv::xex::ParseXex2(ReadDemoXex());
    ASSERT_TRUE(xex.ok()) << xex.error;
    kuv::memory::BaseHeap* image_heap = memory_.LookupHeap(kImageBase);
    ASSERT_NE(image_heap, nullptr);
    ASSERT_TRUE(image_heap->AllocFixed(kImageBase, kImageSize,
                                       kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                       kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
    std::memcpy(memory_.TranslateVirtual(kImageBase), xex.image->base_file.data(), xex.image->base_file.size());
    kuv::memory::BaseHeap* stack_heap = memory_.LookupHeap(kStackBase);
    ASSERT_NE(stack_heap, nullptr);
    ASSERT_TRUE(stack_heap->AllocFixed(kStackBase, kStackSize,
                                       kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                       kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory_, kImageInfo));
    kernel_ = std::make_unique<kuv::system::KernelState>(nullptr, memory_, exports_);
  }

  // Undoes the set-up in reverse: the kernel state goes before the function table it was made
  // after. Clearing the flag keeps a frame limit from reaching the next test.
  void TearDown() override {
    FLAGS_qel_demo_frames_storage_() = 0;
    kernel_.reset();
    kuv::runtime::ShutdownFunctionTable();
  }

  // Must be called before the run. Leaving out DbgPrint sends the title's text to the service trap
  // instead, which one of the tests relies on.
  void RegisterKernel(bool with_debug_print) {
    if (with_debug_print) {
      exports_.RegisterFunction(xboxkrnl::kModuleName, xboxkrnl::kOrdinalDbgPrint, "DbgPrint", KernelCalls::DbgPrint);
    }
    exports_.RegisterFunction(xboxkrnl::kModuleName, xboxkrnl::kOrdinalKeDelayExecutionThread, "KeDelayExecutionThread",
                              KernelCalls::KeDelayExecutionThread);
    exports_.RegisterFunction(xboxkrnl::kModuleName, xboxkrnl::kOrdinalKeQueryPerformanceCounter,
                              "KeQueryPerformanceCounter", KernelCalls::KeQueryPerformanceCounter);
    exports_.RegisterFunction("xam.xex", 401, "XamInputGetState", KernelCalls::XamInputGetState);
    exports_.RegisterFunction("xam.xex", 402, "XamInputSetState", KernelCalls::XamInputSetState);
  }

  // Runs the entry as the guest main thread would and checks that it
  // returns with the caller's stack and link register.
  void RunEntry(std::int32_t frames) {
    FLAGS_qel_demo_frames_storage_() = frames;
    alignas(64) PPCContext ctx{};
    // The floating-point control a guest thread starts with (exceptions
    // masked), as the runtime's thread start sets it; the host's is
    // restored after the run.
    ctx.fpscr = kuv::system::kDefaultFpControl;
    // The guest's control word is loaded into the host's SSE control register, since guest
    // floating-point code runs as host code on this same thread.
    const std::uint32_t host_control = _mm_getcsr();
    _mm_setcsr(ctx.fpscr);
    // The stack pointer starts at 0x7000FF00, 0x100 bytes below the top, which leaves room above
    // it for what a callee stores in its caller's frame.
    ctx.r1.u64 = kStackBase + kStackSize - 0x100;
    ctx.lr = kCallerLinkRegister;
    // A control block at the stack's foot, its thread record after it.
    ctx.r13.u64 = kStackBase;
    // The stack grows down from the other end, so these small records at its foot stay out of its
    // way in the short runs here.
    kuv::StoreBE32(At(kStackBase + 0x100), kStackBase + 0x200);
    base_ = memory_.virtual_membase();
    // Looked up through the function table, the same road that guest calls take, so overrides
    // installed before the run are in force.
    kuv::runtime::ResolveIndirectFunction(kGuestEntryPoint)(ctx, base_);
    _mm_setcsr(host_control);
    // Stack pointer and link register must come back unchanged, as the calling convention demands,
    // and the entry must return 0.
    EXPECT_EQ(ctx.r1.u64, kStackBase + kStackSize - 0x100);
    EXPECT_EQ(ctx.lr, kCallerLinkRegister);
    EXPECT_EQ(ctx.r3.u64, 0u);
  }

  std::uint8_t* At(std::uint32_t address) { return ppc_host_address(memory_.virtual_membase(), address); }
  // The debug prints without their busy-tick counts, which follow the clock.
  static std::vector<std::string> PrintsWithoutBusyTicks() {
    std::vector<std::string> prints = KernelCalls::prints;
    for (std::string& text : prints) {
      // Cuts from the comma up to the line's end but keeps the newline: "fence waits 59, busy
      // ticks 123" becomes "fence waits 59". Texts without that part stay as they are.
      const std::size_t at = text.find(", busy ticks ");
      if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
    }
    return prints;
  }

  // The kernel state is built from the memory and the exports, so it stands after them and is
  // destroyed first even without TearDown.
  kuv::memory::Memory memory_;
  kuv::runtime::ExportResolver exports_;
  std::unique_ptr<kuv::system::KernelState> kernel_;
  std::uint8_t* base_ = nullptr;
};

// The translated-code rule reads the table up to 0x8255D7B7, past the end
// of the listed code; those slots exist, are empty and send the call to
// the resolver, which stops the thread cleanly.
TEST_F(DemoRunTest, IndirectCallsUpToTheLastLookedUpSlotReachTheResolver) {
  // The last looked-up address, the first address past the listed code (code base plus size) and
  // the first address past the looked-up slots. All three have to end the same way.
  for (const std::uint32_t target : {0x8255D7B7u, 0x8254D7B8u, 0x8255D7B8u}) {
    alignas(64) PPCContext ctx{};
    ctx.r1.u64 = kStackBase + kStackSize - 0x100;
    base_ = memory_.virtual_membase();
    EXPECT_THROW(ppc_call_indirect(ctx, base_, target, 0x82000000), kuv::system::GuestThreadExit) << std::hex << target;
    // The context keeps the target, so the address that could not be called is still known after
    // the exception.
    EXPECT_EQ(ctx.indirect_call_target, target);
  }
}

// The camera step turns the second view half round on the cut frame of a
// lap (its view and view-projection; the projection stays) and gives it
// its own matrices back on the next; the first view never moves.
TEST_F(DemoRunTest, TheSecondViewStandsTurnedForTheCutFrameOnly) {
  static_assert(kDemoCameraCutView == kDemoSecondViewAddress);
  const auto matrix = [&](std::uint32_t address) {
    std::array<float, 16> m{};
    for (std::uint32_t i = 0; i < 16; ++i) m[i] = kuv::LoadBEFloat(At(address + 4 * i));
    return m;
  };
  const std::uint32_t view = kDemoSecondViewAddress;
  // The matrices are saved before the first step, since the step rewrites the view in place and
  // the test needs the originals to compare with.
  const std::array<float, 16> own_view = matrix(view + kViewViewOffset);
  const std::array<float, 16> own_view_projection = matrix(view + kViewViewProjectionOffset);
  const std::array<float, 16> projection = matrix(view + kViewProjectionOffset);
  const std::array<float, 16> first_view = matrix(kDemoViewAddress + kViewViewOffset);
  const std::uint32_t record = kuv::LoadBE32(At(kDemoSceneManagerAddress + kSceneFrameRecordOffset));
  base_ = memory_.virtual_membase();
  struct Step {
    std::uint32_t frame;
    bool turned;
  };
  // Frames 457 and 1057 are 600 apart, one lap. Frame 1057 comes twice in a row on purpose: the
  // step must turn the saved matrices and not the current ones, or the second turn would undo the
  // first.
  for (const Step step : {Step{456, false}, Step{457, true}, Step{458, false}, Step{1057, true}, Step{1057, true},
                          Step{1058, false}, Step{1059, false}}) {
    // The frame number goes into the record that the scene manager points to, since the camera
    // step takes the manager and finds the frame from there.
    kuv::StoreBE32(At(record + kFrameNumberOffset), step.frame);
    alignas(64) PPCContext ctx{};
    ctx.r1.u64 = kStackBase + kStackSize - 0x100;
    ctx.r3.u64 = kDemoSceneManagerAddress;
    kuv::runtime::ResolveIndirectFunction(kGuestDemoCameraStep)(ctx, base_);
    const std::array<float, 16> now = matrix(view + kViewViewOffset);
    std::array<float, 16> wanted = own_view;
    if (step.turned) {
      // Half a turn about the vertical axis negates the x and z columns, elements 0 and 2 of each
      // row. A zero that becomes negative zero still compares equal.
      for (int r = 0; r < 4; ++r) {
        wanted[4 * r] = -wanted[4 * r];
        wanted[4 * r + 2] = -wanted[4 * r + 2];
      }
    }
    EXPECT_EQ(now, wanted) << "frame " << step.frame;
    std::array<float, 16> product{};
    // View times projection, summed in float. The comparison below is exact, so a change in the
    // order of the additions on either side could fail it through rounding alone.
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k) {
        float sum = 0.0f;
        for (int j = 0; j < 4; ++j) sum += wanted[4 * r + j] * projection[4 * j + k];
        product[4 * r + k] = sum;
      }
    }
    // On the other frames the saved view-projection is expected and not a recomputed one: the step
    // has to put the original numbers back.
    EXPECT_EQ(matrix(view + kViewViewProjectionOffset), step.turned ? product : own_view_projection)
        << "frame " << step.frame;
    EXPECT_EQ(matrix(view + kViewProjectionOffset), projection) << "frame " << step.frame;
    EXPECT_EQ(matrix(kDemoViewAddress + kViewViewOffset), first_view) << "frame " << step.frame;
  }
}

// The post setters keep what they set in the effect's technique's own
// texture record of that name: a sampler's LOD bias and filters reach the
// record the technique's activation reads, and no other technique's.
TEST_F(DemoRunTest, ThePostSamplerSetterWritesIntoItsTechniquesOwnRecord) {
  base_ = memory_.virtual_membase();
  // The entry doesn't run in this test, so the post records are written here; without them the
  // setter would have no techniques to search.
  WriteDemoPostRecords(GuestPoker(base_));
  // The name string lies above the stack pointer by 0x50, so the setter's own frames, which grow
  // downwards, don't write over it.
  const std::uint32_t frame = kStackBase + kStackSize - 0x400;
  const std::uint32_t name = frame + 0x50;
  const std::string_view text = "m_Tone_Sampler";
  std::memset(At(name), 0, 0x20);
  std::memcpy(At(name + 4), text.data(), text.size());
  // Completes a guest string object: text at +4, length at +0x14 and capacity at +0x18. With a
  // capacity of 15 the 14 characters are stored in place, and the earlier memset supplies the
  // closing zero.
  kuv::StoreBE32(At(name + 0x14), static_cast<std::uint32_t>(text.size()));
  kuv::StoreBE32(At(name + 0x18), 15);
  const std::uint32_t bloom = kDemoPostOwnerAddress + kPostOwnerBloomEffect;
  struct Call {
    std::uint32_t effect;
    std::uint32_t technique;
    float bias;
    std::uint32_t mip, min, mag;
  };
  // The first call sets technique 5 through the bloom effect, the second sets technique 3 through
  // another effect. Their values differ from the defaults and from one another, so a write to the
  // wrong technique shows.
  for (const Call call : {Call{bloom, 5, 0.0f, 0, 0, 0}, Call{kDemoPostOwnerAddress + 0x84, 3, -0.5f, 1, 2, 0}}) {
    alignas(64) PPCContext ctx{};
    ctx.r1.u64 = frame;
    ctx.r3.u64 = call.effect;
    ctx.r4.u64 = name;
    // The bias travels in the first floating-point register, while the filters go in r5 to r7 in
    // the order mip, min, mag.
    ctx.f[1].f64 = call.bias;
    ctx.r5.u64 = call.mip;
    ctx.r6.u64 = call.min;
    ctx.r7.u64 = call.mag;
    kuv::runtime::ResolveIndirectFunction(0x821BCF28)(ctx, base_);
    for (std::uint32_t k = 0; k < kDemoPostTechniques; ++k) {
      const std::uint32_t technique = kDemoPostTechniquesAddress + kDemoPostTechniqueSize * k;
      const std::uint32_t records = kuv::LoadBE32(At(technique + kPostTechniqueNamedSamplers));
      EXPECT_EQ(records, DemoPostTechniqueSamplerRecords(k));
      for (std::uint32_t i = 0; i < kDemoPostSamplerNames.size(); ++i) {
        const std::uint32_t record = records + kDemoPostSamplerRecordSize * i;
        // The records are kept between the two calls, so in the second round technique 5 still
        // holds the first call's values; this keeps its record out of the check for defaults.
        // Index 2 is the place of the named sampler.
        const bool set = (k == call.technique || (k == 5 && call.technique == 3)) && i == 2;
        const bool this_call = k == call.technique && i == 2;
        const std::uint32_t mip = kuv::LoadBE32(At(record + 0x10));
        if (this_call) {
          EXPECT_EQ(kuv::LoadBEFloat(At(record + 0x0C)), call.bias) << k;
          EXPECT_EQ(mip, call.mip) << k;
          EXPECT_EQ(kuv::LoadBE32(At(record + 0x14)), call.min) << k;
          EXPECT_EQ(kuv::LoadBE32(At(record + 0x18)), call.mag) << k;
        } else if (!set) {
          // Records that no call has touched keep the defaults: bias 0 and filters 2, 1 and 1.
          EXPECT_EQ(kuv::LoadBEFloat(At(record + 0x0C)), 0.0f) << k << " " << i;
          EXPECT_EQ(mip, 2u) << k << " " << i;
          EXPECT_EQ(kuv::LoadBE32(At(record + 0x14)), 1u) << k << " " << i;
          EXPECT_EQ(kuv::LoadBE32(At(record + 0x18)), 1u) << k << " " << i;
        }
        // The setter must leave the sampler's own index alone in each record, the changed ones
        // included.
        EXPECT_EQ(kuv::LoadBE32(At(record + 0x08)), i);
      }
    }
  }
}

TEST_F(DemoRunTest, RunsItsFramesThenEnds) {
  RegisterKernel(true);
  // InstallOverride hands back the function it replaces, and the wrapper calls on into it, so the
  // run behaves as usual while being counted.
  original_swap = kuv::runtime::InstallOverride(kGuestSwap, CountingSwap);
  original_heartbeat = kuv::runtime::InstallOverride(kGuestHeartbeat, CheckingHeartbeat);
  ASSERT_NE(original_swap, nullptr);
  ASSERT_NE(original_heartbeat, nullptr);

  RunEntry(120);

  // Put back directly after the run, before the checks.
  kuv::runtime::InstallOverride(kGuestSwap, original_swap);
  kuv::runtime::InstallOverride(kGuestHeartbeat, original_heartbeat);
  const DemoFrameRecord frame = ReadFrameRecord(At(kDemoFrameRecordAddress));
  EXPECT_EQ(frame.magic, kFrameRecordMagic);
  EXPECT_EQ(frame.frame, 120u);
  EXPECT_EQ(frame.frame_limit, 120u);
  EXPECT_EQ(frame.steps, 120u);
  EXPECT_EQ(frame.renders, 120u);
  EXPECT_EQ(frame.swaps, 120u);
  EXPECT_EQ(frame.pad_reads, 120u);
  EXPECT_EQ(frame.buttons, 0x1000);
  EXPECT_EQ(frame.messages, 2);
  EXPECT_EQ(frame.perf_counter, 120000u);
  // The stick at 0.25 moves x by 0.005 a frame. At the same rate, half deflection downwards would
  // reach -1.2 after 120 frames, so the -1.0 shows that the cursor is held at the edge.
  EXPECT_NEAR(frame.cursor_x, 0.6f, 1e-4);
  EXPECT_FLOAT_EQ(frame.cursor_y, -1.0f);
  // 120 frames at a sixtieth of a second each.
  EXPECT_DOUBLE_EQ(frame.elapsed_seconds, 2.0);
  EXPECT_EQ(frame.state, kFrameStateEnded);
  // The load before the frames: the worker ran each of the three callbacks.
  const auto loading = [this](std::uint32_t offset) { return kuv::LoadBE32(At(kDemoLoadingRecordAddress + offset)); };
  // One map load and three callbacks run, and nothing is left armed when the frames are over.
  EXPECT_EQ(loading(kLoadingMapLoadsOffset), 1u);
  EXPECT_EQ(loading(kLoadingMapBuildsOffset), 34u);
  EXPECT_EQ(loading(kLoadingCallbacksRunOffset), 3u);
  EXPECT_EQ(loading(kLoadingArmedOffset), 0u);

  // The signals are the worker signals the submissions took.
  EXPECT_EQ(PrintsWithoutBusyTicks(),
            (std::vector<std::string>{"Demo title: pad buttons=0x1000 lt=0 rt=0 lx=8192 ly=-16384 rx=0 ry=0\n",
                                      "Demo title: device buttons=0x0001 move=(0.25,-0.5) stick=(0,0) "
                                      "look=(0.0000,0.0000)\n",
                                      "Demo title: skeletal frame 60: strip poses=D9B3FAE6 node worlds=D9B3FAE6\n",
                                      "Demo title: frame 60, signals 59, worker runs 59, fence waits 59\n",
                                      "Demo title: skeletal frame 120: strip poses=40B051F5 node worlds=40B051F5\n",
                                      "Demo title: frame 120, signals 119, worker runs 119, fence waits 119\n"}));
  // Each present timed its swap with a fence record and flipped the
  // device's statistics.
  EXPECT_EQ(kuv::LoadBE32(At(kDemoDeviceAddress + kDeviceFlipCountOffset)), 120u);
  // The tick is stored as two words, and either half alone may be zero, so the two are joined
  // before the comparison.
  EXPECT_NE(kuv::LoadBE32(At(kDemoDeviceAddress + kDeviceFlipTickLowOffset)) |
                kuv::LoadBE32(At(kDemoDeviceAddress + kDeviceFlipTickHighOffset)),
            0u);
  // Users 2 to 4 read each step; one vibration for the resting trigger; a
  // notification on frame 100 from each XNotifyGetNext.
  const auto input = [this](std::uint32_t offset) { return kuv::LoadBE32(At(kDemoInputRecordAddress + offset)); };
  EXPECT_EQ(input(kInputStepsOffset), 120u);
  EXPECT_EQ(KernelCalls::vibrations, std::vector<std::uint32_t>{0});
  EXPECT_EQ(input(kInputNotificationsOffset), 2u);
  EXPECT_EQ(input(kInputNotifyIdOffset), kDemoNotificationId);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoWeaponAddress + kWeaponRoundsOffset)), 30u);
  // Each worker signal the submissions took is counted as delivered.
  EXPECT_EQ(frame.signals, 120u);
  // The heartbeat's frame delay, and each step's yield and object wait.
  EXPECT_EQ(KernelCalls::delays, 3 * 120);
  // A negative interval is relative and counted in units of 100 nanoseconds, so -160000 is a delay
  // of 16 milliseconds.
  EXPECT_EQ(KernelCalls::last_delay, -160000);
  EXPECT_EQ(KernelCalls::last_delay_mode, 1u);
  // Overrides in the function table see the demo's calls, with the guest's
  // own return address for the heartbeat.
  EXPECT_EQ(KernelCalls::swaps_seen, 120);
  EXPECT_EQ(KernelCalls::heartbeats_from_loop, 120);

  // Both tick words are 64 bits wide and must agree at the end: no step was left without its tick.
  EXPECT_EQ(kuv::LoadBE64(At(kDemoEngineTickAddress)), 120u);
  EXPECT_EQ(kuv::LoadBE64(At(kDemoEngineLastStepTickAddress)), 120u);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoPacingObjectAddress + kPacingTypeOffset)), kDemoPacingTypeWord);
  EXPECT_EQ(kuv::LoadBE64(At(kDemoPacingObjectAddress + kPacingArmedOffset)), 1u);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoSceneManagerAddress + kSceneRendersOffset)), 120u);
  // The render helper's two views a frame: the first's bucket routine drew both objects.
  for (const std::uint32_t object : kDemoRenderObjectAddresses) {
    EXPECT_EQ(kuv::LoadBE32(At(object + kRenderObjectDrawsOffset)), 120u);
  }
  // The counters differ in what they count: bucket walks, passes and listener calls come once a
  // view, while draws, tick reads and second-view draws come once a frame.
  EXPECT_EQ(kuv::LoadBE32(At(kDemoFrameLoopRecordAddress + kLoopBucketWalksOffset)), 120u * kDemoRenderViews);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoFrameLoopRecordAddress + kLoopTickReadsOffset)), 120u);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoRenderManagerAddress + kRenderPassCounterOffset)), 120u * kDemoRenderViews);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoFrameLoopRecordAddress + kLoopSecondViewDrawsOffset)), 120u);
  // The view's listener ran once a view and once each of the two HUD phases.
  EXPECT_EQ(kuv::LoadBE32(At(kDemoFrameLoopRecordAddress + kLoopListenerViewsOffset)), 120u * kDemoRenderViews);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoFrameLoopRecordAddress + kLoopListenerPhasesOffset)), 240u);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoMeshRecordAddress)), kMeshRecordMagic);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoMeshRecordAddress + kMeshRecordDrawsOffset)), 120u);
  // Start-up created the utility and particle effects. Without the scene's
  // device no full scene opens, so no output post draws the quad list and
  // no view opening its strip and particles.
  EXPECT_EQ(kuv::LoadBE32(At(kDemoUtilityShaderOwnerAddress + 8)), kUtilityEntries);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoParticleShaderOwnerAddress + 8)), kParticleEntries);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoUtilityCountsAddress + kUtilityCountStrips)), 0u);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoQuadListRecordAddress + kQuadListDrawsOffset)), 0u);
  // The constants left in memory belong to frame 120, the last one drawn, and not to the frame
  // after it.
  EXPECT_EQ(ReadDemoCornerConstants(At(kDemoCornerConstantsAddress)), DemoCornerConstantsAt(120));
  EXPECT_EQ(kuv::LoadBE32(At(kDemoDeviceAddress + kDeviceSwapsOffset)), 120u);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoDeviceAddress + kDevicePresentsOffset)), 120u);
  EXPECT_EQ(*At(kDemoDeviceAddress + kDeviceSwapFlagsOffset), kDeviceSwappedFlag);
  EXPECT_EQ(ReadPadState(At(kDemoPadStateAddress)).packet, 120u);
  // Start-up registered three workers and built the audio decoder, which
  // decoded once per step.
  EXPECT_EQ(kuv::LoadBE32(At(kDemoWorkerTableAddress)), kDemoWorkerSlots);
  // The table is one count word followed by its entries, so 3 * entry size is the last word of the
  // third entry: 4 + 2 * size + (size - 4).
  EXPECT_EQ(kuv::LoadBE32(At(kDemoWorkerTableAddress + 3 * kDemoWorkerEntrySize)), 3u);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoAudioDecoderHolderAddress)), kDemoAudioDecoderAddress);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoAudioDecoderAddress)), kDemoAudioRecordCount);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoAudioDecoderAddress + kAudioDecoderDecodesOffset)), 120u);
}

// The corner constants follow the scene's frame: two frames apart in the
// path, two places; a full path later, the same place again.
TEST_F(DemoRunTest, TheCornerConstantsFollowTheFrame) {
  alignas(64) PPCContext ctx{};
  base_ = memory_.virtual_membase();
  std::vector<DemoCornerConstants> written;
  for (const std::uint32_t frame : {30u, 31u, 30u + kCornerPathSteps}) {
    // The function takes its frame from this record, so the test can jump along the path without
    // running any frames.
    kuv::StoreBE32(At(kDemoFrameRecordAddress + kFrameNumberOffset), frame);
    ctx.r3.u64 = kDemoSceneManagerAddress;
    ctx.r4.u64 = kDemoCornerConstantsAddress;
    kuv::runtime::ResolveIndirectFunction(kGuestCornerConstants)(ctx, base_);
    written.push_back(ReadDemoCornerConstants(At(kDemoCornerConstantsAddress)));
  }
  EXPECT_NE(written[0].placement, written[1].placement);
  // Written a full path of kCornerPathSteps apart, so the placement and the other constants must
  // repeat exactly.
  EXPECT_EQ(written[0], written[2]);
  EXPECT_EQ(written[1].placement[0], 7 * kCornerStepX);
  EXPECT_EQ(written[1].tint, (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
}

// The swap's opening bracket counts it, so a host copy of the swap that
// keeps the bracket calls keeps the counters; the device's frame-buffer
// word lets the swap's body run, an immediate interval or no frame buffer
// skips it.
TEST_F(DemoRunTest, TheSwapCountsThroughItsBracketWhenItsBodyRuns) {
  base_ = memory_.virtual_membase();
  EXPECT_EQ(kuv::LoadBE32(At(kDemoDeviceAddress + kDeviceFrameBufferOffset)), kDemoFrontBufferAddress);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoFrontBufferAddress)), kDemoFrontBufferWidth);
  struct Case {
    std::uint32_t interval;
    std::uint32_t frame_buffer;
    std::uint32_t counted;
  };
  for (const Case c : {Case{1, kDemoFrontBufferAddress, 1}, Case{kDevicePresentImmediate, kDemoFrontBufferAddress, 0},
                       Case{1, 0x00000FFF, 0}}) {
    // Counters and flag are cleared for each case, so a count of 1 or 0 belongs to the call that
    // follows.
    kuv::StoreBE32(At(kDemoDeviceAddress + kDeviceSwapsOffset), 0);
    kuv::StoreBE32(At(kDemoFrameRecordAddress + kFrameSwapsOffset), 0);
    *At(kDemoDeviceAddress + kDeviceSwapFlagsOffset) = 0;
    kuv::StoreBE32(At(kDemoDeviceAddress + kDeviceSwapIntervalOffset), c.interval);
    kuv::StoreBE32(At(kDemoDeviceAddress + kDeviceFrameBufferOffset), c.frame_buffer);
    alignas(64) PPCContext ctx{};
    ctx.r1.u64 = kStackBase + kStackSize - 0x100;
    ctx.r3.u64 = kDemoDeviceAddress;
    ctx.lr = 0x82151500;
    kuv::runtime::ResolveIndirectFunction(kGuestSwap)(ctx, base_);
    // Both counters move together because the opening bracket raises them, so the frame record's
    // swaps must follow the device's in the skipped cases as well.
    EXPECT_EQ(kuv::LoadBE32(At(kDemoDeviceAddress + kDeviceSwapsOffset)), c.counted) << std::hex << c.interval;
    EXPECT_EQ(kuv::LoadBE32(At(kDemoFrameRecordAddress + kFrameSwapsOffset)), c.counted) << std::hex << c.interval;
    // The swapped flag is set in all three cases, also when the body and its count are skipped.
    EXPECT_EQ(*At(kDemoDeviceAddress + kDeviceSwapFlagsOffset), kDeviceSwappedFlag);
    EXPECT_EQ(ctx.lr, 0x82151500u);
  }
  // The closing bracket counts nothing.
  alignas(64) PPCContext ctx{};
  // r4 = 0 makes this the closing call. The last case above left the counter at 0, so a counted
  // swap would show as 1.
  ctx.r3.u64 = kDemoDeviceAddress;
  ctx.r4.u64 = 0;
  kuv::runtime::ResolveIndirectFunction(kGuestSwapBracket)(ctx, base_);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoDeviceAddress + kDeviceSwapsOffset)), 0u);
}

// The device's cache flush on the guest road: a tracked range takes one
// 11-word packet in the reserved space, is handed to the range flush and
// leaves the device with none; without one nothing is reserved.
TEST_F(DemoRunTest, TheCacheFlushReservesAPacketForATrackedRange) {
  base_ = memory_.virtual_membase();
  // Calls the flush and returns the count word it leaves in the ring record: the number of words
  // reserved, or 0 when there was nothing to flush.
  const auto flush = [&] {
    alignas(64) PPCContext ctx{};
    ctx.r1.u64 = kStackBase + kStackSize - 0x100;
    ctx.r3.u64 = kDemoDeviceAddress;
    ctx.lr = 0x821A8734;
    kuv::runtime::ResolveIndirectFunction(kGuestDeviceCacheFlush)(ctx, base_);
    EXPECT_EQ(ctx.r1.u64, kStackBase + kStackSize - 0x100);
    return kuv::LoadBE32(At(kDemoRingRecordAddress + kCacheCountWordOffset));
  };
  *At(kDemoDeviceAddress + kDeviceCacheFlagsOffset) = 0;
  // One 64-bit word describes the range: the address in the high half and the length in the low
  // half, which the two checks on the ring record take apart again.
  kuv::StoreBE64(At(kDemoDeviceAddress + kDeviceTrackedRangeOffset), kDemoTrackedRange);
  EXPECT_EQ(flush(), kCachePacketWords);
  // The reservation is recorded with the low 29 bits of its address, so the expected value is
  // masked in the same way.
  EXPECT_EQ(kuv::LoadBE32(At(kDemoRingRecordAddress + kCacheAddressWordOffset)),
            kDemoCachePacketSpaceAddress & 0x1FFFFFFFu);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoRingRecordAddress + kRangeTakenAddressOffset)), kDemoTrackedRange >> 32);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoRingRecordAddress + kRangeTakenLengthOffset)), kDemoTrackedRange & 0xFFFFFFFFu);
  EXPECT_EQ(kuv::LoadBE64(At(kDemoDeviceAddress + kDeviceTrackedRangeOffset)), kTrackedRangeNone);
  // The first flush set the tracked range to none, so the second one finds nothing and reserves no
  // packet.
  EXPECT_EQ(flush(), 0u);
}

// A virtual allocation at a fixed guest address, as the kernel's would.
constexpr std::uint32_t kSceneDeviceAllocation = 0x40000000;
void AllocateAtFixedAddress(PPCContext& ctx, std::uint8_t* base) {
  // An export has no access to the fixture, so it gets the guest memory through the current kernel
  // state that SetUp created.
  kuv::memory::Memory& memory = *kuv::system::kernel_state()->memory();
  // r3 and r4 point to the base address and the size in guest memory; the address is written back
  // through r3 at the end.
  const std::uint32_t size = PPC_LOAD_U32(ctx.r4.u32);
  // Only the scene's device is placed; other allocations (the workers'
  // device) are refused.
  const bool ok = size == kDemoSceneDeviceSize &&
                  memory.LookupHeap(kSceneDeviceAllocation)
                      ->AllocFixed(kSceneDeviceAllocation, (size + 0xFFFu) & ~0xFFFu,
                                   kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                   kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
  // A refusal stores address 0 and returns the status for no memory. The size is rounded up to
  // whole 4 KB pages before the fixed allocation, so 0x1001 bytes would take 0x2000.
  PPC_STORE_U32(ctx.r3.u32, ok ? kSceneDeviceAllocation : 0);
  ctx.r3.u64 = ok ? 0 : 0xC0000017;
}

TEST_F(DemoRunTest, EachFrameBeginsAndEndsAFullSceneReleasedAtExit) {
  RegisterKernel(true);
  // This export is what lets the title create its scene device. The 120-frame run does without it,
  // which is why no full scene opens there and its quad list and strip counters stay at 0.
  exports_.RegisterFunction(xboxkrnl::kModuleName, xboxkrnl::kOrdinalNtAllocateVirtualMemory, "NtAllocateVirtualMemory",
                            AllocateAtFixedAddress);
  RunEntry(3);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoSceneOwnerAddress + kSceneOwnerDeviceField)), kSceneDeviceAllocation);
  // Each frame's output post drew the quad list (its rectangles and their
  // frame) and each view opening its strip and particles, all through the
  // immediate draw with declarations made once.
  EXPECT_EQ(kuv::LoadBE32(At(kDemoQuadListRecordAddress + kQuadListDrawsOffset)), 3u);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoUtilityCountsAddress + kUtilityCountQuadLists)), 3u);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoUtilityCountsAddress + kUtilityCountStrips)), 3u);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoUtilityCountsAddress + kUtilityCountParticles)), 3u);
  // Zero would mean that a declaration was not created; each of the three immediate draws needs
  // its own.
  for (std::uint32_t slot = 0; slot < 3; ++slot) {
    EXPECT_NE(kuv::LoadBE32(At(kDemoUtilityDeclarationsAddress + 4 * slot)), 0u) << slot;
  }
  // Both surfaces of the scene must be allocated and as wide as the scene itself.
  for (const std::uint32_t surface : {kDemoSceneColourSurfaceAddress, kDemoSceneOutputSurfaceAddress}) {
    EXPECT_EQ(kuv::LoadBE32(At(surface + kSurfaceAllocatedField)), 1u);
    EXPECT_EQ(ReadDemoGuestSurface(At(surface)).width, kDemoSceneWidth);
  }
  // The guest's own viewport setter stored the whole scene; the release
  // unbound the colour surface.
  EXPECT_EQ(kuv::LoadBE32(At(kSceneDeviceAllocation + kDeviceViewportBlockOffset + 8)), kDemoSceneWidth);
  EXPECT_EQ(kuv::LoadBE32(At(kSceneDeviceAllocation + kDeviceViewportBlockOffset + 12)), kDemoSceneHeight);
  EXPECT_EQ(kuv::LoadBE32(At(kSceneDeviceAllocation + kDeviceBoundColourSurfaceOffset)), 0u);
  // The scene reads its clear depth from the image's constant and leaves it;
  // the title's depth is reversed (near 1.0, far and clear 0.0).
  EXPECT_EQ(kuv::LoadBE32(At(kDemoDepthFarAddress)), 0u);
  EXPECT_EQ(kuv::LoadBE32(At(kDemoDepthNearAddress)), 0x3F800000u);
  // The second float of the clear colour is green, stored as a fraction of 255.
  EXPECT_FLOAT_EQ(kuv::LoadBEFloat(At(kDemoSceneClearColourAddress + 4)), kDemoClearGreen / 255.0f);
}

TEST_F(DemoRunTest, TheMessagesCountDeliveredSignals) {
  RegisterKernel(true);
  RunEntry(60);
  // The 60th message comes before the 60th frame's present.
  EXPECT_EQ(PrintsWithoutBusyTicks(),
            (std::vector<std::string>{"Demo title: pad buttons=0x1000 lt=0 rt=0 lx=8192 ly=-16384 rx=0 ry=0\n",
                                      "Demo title: device buttons=0x0001 move=(0.25,-0.5) stick=(0,0) "
                                      "look=(0.0000,0.0000)\n",
                                      "Demo title: skeletal frame 60: strip poses=D9B3FAE6 node worlds=D9B3FAE6\n",
                                      "Demo title: frame 60, signals 59, worker runs 59, fence waits 59\n"}));
  // The message above says 59 signals because it is printed before the frame's own present; after
  // the run the record holds all 60.
  EXPECT_EQ(ReadFrameRecord(At(kDemoFrameRecordAddress)).signals, 60u);
}

TEST_F(DemoRunTest, WithoutTheKernelsPrintsTheTextGoesToTheServiceTrap) {
  RegisterKernel(false);
  spdlog::logger* cpu = kuv::GetLoggerRaw(kuv::RegisterLogCategory("cpu"));
  ASSERT_NE(cpu, nullptr);
  // The level is saved because the logger is shared by the whole process. The trap's text is
  // logged at debug level, so the level must be lowered before the capture can see it.
  const spdlog::level::level_enum level = cpu->level();
  cpu->set_level(spdlog::level::debug);
  qel::test::LogCapture capture;

  RunEntry(60);

  // Restored before the checks, so their outcome has no effect on the logging of later tests.
  cpu->set_level(level);
  EXPECT_TRUE(capture.Contains("(service trap) Demo title: frame 60, signals 59, worker runs 59, fence waits 59, busy ticks ")) << capture.Text();
  // One message was counted, the one for frame 60, although it took the other road.
  EXPECT_EQ(ReadFrameRecord(At(kDemoFrameRecordAddress)).messages, 1);
}

// X fires the soldier's 30 rounds, one per six updates; the empty magazine
// reloads; the right trigger sets the vibration once per change.
TEST_F(DemoRunTest, TheSoldierFiresOnXAndTheTriggerRumbles) {
  RegisterKernel(true);
  // Set after SetUp, whose Reset would put the default buttons back, and before the run that reads
  // them.
  KernelCalls::pad_buttons = 0x4000;
  KernelCalls::pad_right_trigger = 128;
  // Thirty rounds at six updates each are used up after 180 updates. The rest of the 300 is enough
  // for one reload but not for a second empty magazine, which would need 360.
  RunEntry(300);
  EXPECT_EQ(KernelCalls::prints.front(), "Demo title: pad buttons=0x4000 lt=0 rt=128 lx=8192 ly=-16384 rx=0 ry=0\n");
  EXPECT_NE(
      std::find(KernelCalls::prints.begin(), KernelCalls::prints.end(), "Demo title: soldier reloaded 30 rounds\n"),
      KernelCalls::prints.end());
  EXPECT_EQ(kuv::LoadBE32(At(kDemoInputRecordAddress + kInputReloadsOffset)), 1u);
  // The trigger keeps the value 128 for the whole run, so there is one change and one call. Each
  // 16-bit motor speed is 128 * 257 = 0x8080.
  EXPECT_EQ(KernelCalls::vibrations, std::vector<std::uint32_t>{0x80808080});
}

TEST_F(DemoRunTest, WithoutAControllerTheStepsStillRun) {
  exports_.RegisterFunction(xboxkrnl::kModuleName, xboxkrnl::kOrdinalKeDelayExecutionThread, "KeDelayExecutionThread",
                            KernelCalls::KeDelayExecutionThread);
  RunEntry(3);
  const DemoFrameRecord frame = ReadFrameRecord(At(kDemoFrameRecordAddress));
  EXPECT_EQ(frame.frame, 3u);
  EXPECT_EQ(frame.steps, 3u);
  EXPECT_EQ(frame.pad_reads, 0u);
  EXPECT_EQ(frame.perf_counter, 0u);
  EXPECT_EQ(frame.cursor_x, 0.0f);
}

// The title on a guest main thread with the runtime's own kernel.
class DemoGuestThreadTest : public DemoRunTest {
 protected:
  // The frame limit and the kernel's exports must be in place before the thread starts, so Resume
  // comes last. The checks here don't stop the test, because the function returns a value; callers
  // assert on the returned thread instead.
  kuv::system::object_ref<kuv::system::XThread> StartMainThread(std::int32_t frames) {
    FLAGS_qel_demo_frames_storage_() = frames;
    kuv::kernel::InitializeKernel(nullptr, kernel_.get());
    kuv::system::XThread::CreateParams params;
    params.name = "demo main";
    params.start_address = kGuestEntryPoint;
    auto thread = kuv::system::XThread::Create(*kernel_, std::move(params));
    EXPECT_TRUE(thread);
    if (thread) {
      EXPECT_EQ(thread->Resume(), 0u);
    }
    return thread;
  }
};

TEST_F(DemoGuestThreadTest, MainThreadEndsAfterItsFrames) {
  qel::test::LogCapture capture;
  auto thread = StartMainThread(60);
  ASSERT_TRUE(thread);
  // Without a timeout pointer the wait lasts until the thread has ended, so the guest records can
  // be read afterwards without a race.
  EXPECT_EQ(thread->Wait(0, 0, false, nullptr), 0u);
  EXPECT_TRUE(thread->has_ended());
  EXPECT_EQ(thread->exit_code(), 0u);
  const DemoFrameRecord frame = ReadFrameRecord(At(kDemoFrameRecordAddress));
  EXPECT_EQ(frame.frame, 60u);
  EXPECT_EQ(frame.state, kFrameStateEnded);
  EXPECT_NE(frame.perf_counter, 0u);
  EXPECT_TRUE(capture.Contains("Demo title: frame 60")) << capture.Text();
}

TEST_F(DemoGuestThreadTest, WithoutAFrameLimitRunsUntilTheTitleIsTerminated) {
  auto thread = StartMainThread(0);
  ASSERT_TRUE(thread);
  // Waits for three finished frames, so the title is stopped in its frame loop and not during
  // start-up.
  while (ReadFrameRecord(At(kDemoFrameRecordAddress)).frame < 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(kernel_->TerminateTitle());
  EXPECT_TRUE(thread->has_ended());
  // The title was stopped from outside and didn't reach its own end, so its record still says that
  // it is running.
  EXPECT_EQ(ReadFrameRecord(At(kDemoFrameRecordAddress)).state, kFrameStateRunning);
}

// What the application does with the game folder of the build: load its
// default.xex and run the guest main thread to its end.
TEST(DemoTitleRuntimeTest, RuntimeRunsTheBuiltGameFolder) {
  // This test doesn't use the run fixture, so it sets the flag itself and puts it back to 0 at the
  // end.
  FLAGS_qel_demo_frames_storage_() = 2;
  const std::filesystem::path game = std::filesystem::path(QELVANE_DEMO_XEX).parent_path();
  kuv::Runtime runtime(game, {}, {}, {}, {});
  kuv::RuntimeConfig config;
  config.kernel_initializer = kuv::kernel::InitializeKernel;
  // The steps depend on one another: Setup installs the function table and the kernel,
  // LoadXexImage places the image, and only then can the launch be prepared and the thread
  // resumed.
  ASSERT_EQ(runtime.Setup(kImageInfo, std::move(config)), 0u);
  ASSERT_EQ(runtime.LoadXexImage("game:\\default.xex"), 0u);
  EXPECT_EQ(runtime.title_id(), kDemoTitleId);
  EXPECT_EQ(runtime.entry_point(), kGuestEntryPoint);

  auto thread = runtime.PrepareModuleLaunch();
  ASSERT_TRUE(thread);
  ASSERT_EQ(thread->Resume(), 0u);
  EXPECT_EQ(thread->Wait(0, 0, false, nullptr), 0u);
  EXPECT_EQ(thread->exit_code(), 0u);
  // The record lies in guest memory that belongs to the runtime, so it is read while the runtime
  // is still alive.
  const std::uint8_t* record = runtime.memory()->TranslateVirtual(kDemoFrameRecordAddress);
  EXPECT_EQ(ReadFrameRecord(record).frame, 2u);
  EXPECT_EQ(ReadFrameRecord(record).state, kFrameStateEnded);
  FLAGS_qel_demo_frames_storage_() = 0;
}

}  // namespace
}  // namespace qel::demo
