#pragma once

// The demo title's render objects made and freed through the guest's
// render-object routines: one object born every 600 frames (from frame
// 200), subscribed, then unsubscribed and freed 60 frames later. It names
// no scene as its owner, so the render registry keeps it apart from the
// scene's render list.

#include <cstdint>

namespace qel::demo {

// Guest routines: the base constructor (r3 object), the destructor (r3
// object) and the update-subscription setter (r3 object, r4 state).
inline constexpr std::uint32_t kGuestRenderObjectConstruct = 0x821C2090;
inline constexpr std::uint32_t kGuestRenderObjectRelease = 0x821C1FE8;
inline constexpr std::uint32_t kGuestRenderObjectStateSet = 0x821C0D70;
// The demo's own step (r3 scene manager) and its return addresses.
inline constexpr std::uint32_t kGuestDemoRenderObjectsStep = 0x821A9500;
inline constexpr std::uint32_t kDemoRenderObjectsStepReturn = 0x821A95F0;

inline constexpr std::uint32_t kDemoLifecycleObjectAddress = 0x8202A000;
inline constexpr std::uint32_t kDemoLifecycleObjectSize = 0x100;
// The base class the constructor leaves, the derived one written after it.
inline constexpr std::uint32_t kDemoLifecycleBaseClass = 0x82019A1C;
inline constexpr std::uint32_t kDemoLifecycleClass = 0x820028F8;  // clTree
inline constexpr std::uint32_t kDemoLifecycleOwnerOffset = 0x20;
inline constexpr std::uint32_t kDemoLifecycleStateOffset = 0x48;

inline constexpr std::uint32_t kDemoLifecycleEvery = 600;
inline constexpr std::uint32_t kDemoLifecycleBirthFrame = 200;
inline constexpr std::uint32_t kDemoLifecycleDeathFrame = 260;

}  // namespace qel::demo

namespace qel::demo {

// The demo's camera record, circling the scene: the demo's camera step
// moves it, and the frame step runs the camera routine (r3 camera) and the
// scene begin (r4 camera, r5 viewport) on it every frame.
inline constexpr std::uint32_t kGuestSceneBegin = 0x821BE8D0;
inline constexpr std::uint32_t kGuestCamera = 0x821CDDF8;
inline constexpr std::uint32_t kGuestDemoCameraStep = 0x821A9540;
inline constexpr std::uint32_t kDemoCameraStepReturn = 0x821A95E0;
// The between-frame step's call of the camera routine, the one the camera
// override may blend between ticks.
inline constexpr std::uint32_t kDemoFrameStepCameraReturn = 0x821A4EB0;
inline constexpr std::uint32_t kDemoFrameStepSceneBeginReturn = 0x821A4EBC;
inline constexpr std::uint32_t kDemoCameraAddress = 0x8202A100;
inline constexpr std::uint32_t kDemoCameraSize = 0x200;
inline constexpr std::uint32_t kCameraProjectionOffset = 32;
inline constexpr std::uint32_t kCameraViewOffset = 96;
inline constexpr std::uint32_t kCameraViewProjectionOffset = 160;
inline constexpr std::uint32_t kCameraMatrixOffset = 416;
inline constexpr std::uint32_t kCameraFovOffset = 480;
inline constexpr std::uint32_t kCameraIdentityOffset = 488;
// A camera's near distance when positive (the far one a thousand times
// it); 1 otherwise.
inline constexpr std::uint32_t kCameraNearOffset = 492;
inline constexpr std::uint32_t kCameraViewportOffset = 496;
// The guest's viewport: 4:3, so a native render size of 1280x960 widens it.
inline constexpr float kDemoCameraViewportWidth = 1280.0f;
inline constexpr float kDemoCameraViewportHeight = 960.0f;
inline constexpr float kDemoCameraFov = 1.0f;
inline constexpr float kDemoCameraRadius = 40.0f;
inline constexpr std::uint32_t kDemoCameraTurnFrames = 600;

}  // namespace qel::demo
