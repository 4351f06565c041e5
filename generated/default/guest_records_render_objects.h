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
