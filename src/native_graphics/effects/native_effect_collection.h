#pragma once

// The guest effect manager's list walked once per view: objects culled,
// hidden or keyed out of the drawn range are dropped, the rest classified
// by their draw function, keyed and built into native draws. Immediate
// items keep list order; filed items are ordered by key and sequence. The
// kind-11 draw function's countdown of a guest word is done here, once per
// advancing frame.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "native_graphics/effects/native_effect_build_context.h"
#include "native_graphics/effects/native_effect_draw.h"
#include "native_graphics/native_transform.h"

namespace qel::native {

class GuestReader;

struct NativeEffectItem {
  std::uint16_t bucketKey = 0;
  std::uint32_t sequence = 0;
  std::uint32_t object = 0;
  std::uint32_t drawFunction = 0;
  std::uint8_t classKind = 0;
  std::vector<NativeEffectDraw> draws;
};

struct NativeEffectUnknownClass {
  std::uint32_t vtable = 0;
  std::uint32_t drawFunction = 0;
  std::uint32_t count = 0;
};

struct NativeEffectFailure {
  std::uint32_t object = 0;
  std::uint32_t vtable = 0;
  std::uint32_t drawFunction = 0;
  std::string message;
};

struct NativeEffectCollection {
  std::vector<NativeEffectItem> filed;
  std::vector<NativeEffectItem> immediate;
  std::vector<std::uint32_t> unknownDrawFunctions;
  std::vector<NativeEffectUnknownClass> unknownClasses;
  std::vector<NativeEffectFailure> failures;
  std::int32_t visited = 0;
  std::int32_t culled = 0;
  std::int32_t hidden = 0;
  std::int32_t undrawnKeys = 0;
  std::int32_t badSortMode = 0;
  std::int32_t unsupported = 0;
  std::int32_t held = 0;
};

// The camera's view matrix and culling block, and the view's distance
// factor.
struct NativeEffectCullView {
  NativeViewFrustum frustum{};
  float distanceFactor = 0;
};

struct NativeEffectClassIdentity {
  std::uint32_t vtable = 0;
  std::uint32_t drawFunction = 0;
};

// At most this many list nodes are visited.
inline constexpr std::uint32_t kNativeEffectListLimit = 0x100000;

NativeEffectCullView ReadNativeEffectCullView(const GuestReader& reader, std::uint32_t view);

// {vtable, draw function}; {0, 0} for a null object or vtable or any failed
// read. Never throws.
NativeEffectClassIdentity ReadGuestEffectClassIdentity(const GuestReader& reader, std::uint32_t object) noexcept;

// Key descending, then sequence ascending; stable.
void OrderNativeEffectItems(std::vector<NativeEffectItem>& items);

// One object: appends an item, counts why not, or throws. `draw_function`
// receives the draw function as soon as it is known.
void BuildNativeEffectItem(const GuestReader& reader, std::uint32_t object, std::uint32_t view,
                           const NativeEffectCullView& cull, const NativeEffectBuildContext& context,
                           std::uint32_t& sequence, bool frame_advances, NativeEffectCollection& collection,
                           std::uint32_t& draw_function);

// Throws when the list itself cannot be walked, among them "native effect
// list does not terminate".
NativeEffectCollection CollectNativeEffects(const GuestReader& reader, std::uint32_t head, std::uint32_t view,
                                            const NativeMatrix& camera_view, std::uint32_t& sequence,
                                            bool frame_advances);

// Lowers the big-endian guest word by one with a compare-exchange loop, so
// a change another thread makes meanwhile is kept.
void DecrementGuestCounter(const GuestReader& reader, std::uint32_t address);

}  // namespace qel::native
