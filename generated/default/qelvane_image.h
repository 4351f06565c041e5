#pragma once

// The translated guest image as the runtime is told of it, and the guest
// addresses of the demo title's functions. These addresses are the real
// title's, so that overrides written for those functions land on the
// demo's.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/image_info.h"

namespace qel::demo {

inline constexpr std::uint32_t kCodeBase = 0x820A0000;
inline constexpr std::uint32_t kCodeSize = 0x4AD7B8;
inline constexpr std::uint32_t kImageBase = 0x82000000;
inline constexpr std::uint32_t kImageSize = 0x5A0000;

// "QE" and the title number.
inline constexpr std::uint32_t kDemoTitleId = 0x51450001;
inline constexpr std::uint32_t kDemoVersion = 0x00010000;

// The demo title's guest functions.
inline constexpr std::uint32_t kGuestEntryPoint = 0x8243A0D8;
inline constexpr std::uint32_t kGuestEngineLoop = 0x821A6560;
inline constexpr std::uint32_t kGuestStepDispatch = 0x821A4BA0;
inline constexpr std::uint32_t kGuestBetweenFrameStep = 0x821A4DE8;
inline constexpr std::uint32_t kGuestHeartbeat = 0x821BEAB0;
inline constexpr std::uint32_t kGuestPacingSetup = 0x821BEBF0;
inline constexpr std::uint32_t kGuestPerformanceCounterRead = 0x821FAC28;
inline constexpr std::uint32_t kGuestRenderEntry = 0x821A5920;
inline constexpr std::uint32_t kGuestRenderHelper = 0x821A5080;
inline constexpr std::uint32_t kGuestSceneClear = 0x821A5000;
inline constexpr std::uint32_t kGuestMeshDraw = 0x821A5180;
// Activates a material on a device: r3 = material record, r4 = device.
inline constexpr std::uint32_t kGuestMaterialActivation = 0x821B8E48;
// Writes the corner quad's constant registers for the frame.
inline constexpr std::uint32_t kGuestCornerConstants = 0x821A5E40;
// The demo's retained scene draw (demo_scene_draw.cpp).
inline constexpr std::uint32_t kGuestSceneDraw = 0x821A8500;
inline constexpr std::uint32_t kGuestPresent = 0x82151460;
// Counts a delivered worker signal into the frame record (r3).
inline constexpr std::uint32_t kGuestSignalCallback = 0x821A5A40;
inline constexpr std::uint32_t kGuestSwap = 0x821512D8;
inline constexpr std::uint32_t kGuestXInputGetState = 0x8212EA20;
inline constexpr std::uint32_t kGuestDelay = 0x821FCA78;
inline constexpr std::uint32_t kGuestWaitForObject = 0x8243B230;
inline constexpr std::uint32_t kGuestRegisterWorkerCallback = 0x8243A000;
inline constexpr std::uint32_t kGuestAudioDecoderConstruct = 0x823C1108;
inline constexpr std::uint32_t kGuestAudioBeforeDecode = 0x823C1F88;
// Render-state setters, one per owned field, in field order: r3 = device,
// r4 = the word.
inline constexpr std::uint32_t kGuestRenderStateSetters[6] = {0x82134F58, 0x82135530, 0x82134EB8,
                                                              0x82134F18, 0x82135B08, 0x82137978};

// Return addresses of the engine loop's calls, as the guest's own.
inline constexpr std::uint32_t kReturnFromStepDispatch = 0x821A65D8;
inline constexpr std::uint32_t kReturnFromBetweenFrameStep = 0x821A6648;
inline constexpr std::uint32_t kReturnFromHeartbeat = 0x821A6894;

// Code base, code size, image base, image size, the function table, no
// run-time heap, no image hook.
extern const kuv::PPCImageInfo kImageInfo;

}  // namespace qel::demo

// Every translated function, ended by {0, nullptr}.
extern const PPCFuncMapping PPCFuncMappings[];
