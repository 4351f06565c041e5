/*
 * Walks two linked lists in guest memory, the world list and the map-effect list, and sorts
 * objects by their vtable word. In both, a link holds the next link at +0 and its object at +8,
 * and the walk runs until it meets the sentinel stored in the list's owner. Words are big-endian
 * and read through the window. A count bound ends a list that loops, and an address too close to
 * the top of the 32-bit space is refused by exception.
 */
#include "native_graphics/hooks/frame/native_map_effect_list.h"

#include <stdexcept>
#include <utility>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {
namespace {

using Window = NativeSceneCpuWindow<GuestReader>;

[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

// A word at address + offset, the address refused at or above `limit`.
std::uint32_t Word(const Window& window, std::uint32_t address, std::uint32_t offset, std::uint32_t limit) {
  // Each caller picks its limit so that address + offset can't wrap to low memory. For offset 56
  // the limit is 0xFFFFFFC4: the highest aligned address, 0xFFFFFFC0, still reads at 0xFFFFFFF8.
  if (address >= limit) Fail("guest shader reference overflow");
  return kuv::LoadBE32(window.Bytes(address + offset, 4));
}

constexpr std::pair<std::uint32_t, const char*> kClassNames[] = {
    {0x82002158, "clMapArtifact_Base"}, {0x8200225C, "clMapObject_Base"}, {0x820026BC, "clBuilding"},
    {0x82002744, "clElectricWire"},     {0x82002760, "clFieldParts"},     {0x8200277C, "clNameBoard"},
    {0x820027A4, "clNameBoard_Board"},  {0x820027C0, "clNameBoard_Box"},  {0x8200284C, "clSky"},
    {0x82002868, "clSmallBoard"},       {0x82002884, "clSmallEtc"},       {0x820028A0, "clSmallPole"},
    {0x820124DC, "clGrassMap"},         {0x82019A2C, "clObject_Base@Rez"},
};

// The position of the first link whose member has `vtable`, and its member.
std::pair<std::uint32_t, std::uint32_t> FindMember(const Window& window, std::uint32_t owner, std::uint32_t vtable) {
  const std::uint32_t sentinel = Word(window, owner, 56, 0xFFFFFFC4);
  std::uint32_t link = Word(window, owner, 44, 0xFFFFFFD0);
  for (std::uint32_t index = 0;; ++index) {
    // Tested before the bound, so a list of exactly 4,096 links still ends normally and only one
    // more link throws. An empty list returns at index 0.
    if (link == sentinel) return {kNoGuestWorldMember, 0};
    if (index == kNativeWorldListLimit) Fail("native world list does not terminate");
    const std::uint32_t member = Word(window, link, 8, 0xFFFFFFF8);
    // A link without an object is stepped over but still counts towards the position returned.
    if (member != 0 && Word(window, member, 0, 0xFFFFFFFC) == vtable) return {index, member};
    link = Word(window, link, 0, 0xFFFFFFF8);
  }
}

}  // namespace

NativeMapEffectKind NativeMapEffectKindOf(std::uint32_t vtable) {
  switch (vtable) {
    case kGuestSkyVtable: return NativeMapEffectKind::Sky;
    case kGuestElectricWireVtable: return NativeMapEffectKind::ElectricWire;
    case kGuestGrassMapVtable: return NativeMapEffectKind::GrassMap;
    default: return NativeMapEffectKind::Other;
  }
}

const char* NativeGuestMapEffectClassName(std::uint32_t vtable, const char* unknown) {
  for (const auto& [known, name] : kClassNames) {
    if (known == vtable) return name;
  }
  return unknown;
}

std::uint32_t FindGuestWorldMember(const Window& window, std::uint32_t owner, std::uint32_t vtable) {
  return FindMember(window, owner, vtable).second;
}

std::uint32_t GuestWorldMemberIndex(const Window& window, std::uint32_t owner, std::uint32_t vtable) {
  return FindMember(window, owner, vtable).first;
}

std::vector<NativeMapEffectMember> ReadNativeMapEffectList(const Window& window, std::uint32_t manager,
                                                           std::uint32_t cap) {
  // Checked first, because +48 and +60 are list fields only in an object of this class.
  if (Word(window, manager, 0, 0xFFFFFFFC) != kGuestMapEffectManagerVtable) Fail("not a clMapEffectManager");
  const std::uint32_t sentinel = Word(window, manager, 60, 0xFFFFFFC0);
  std::uint32_t link = Word(window, manager, 48, 0xFFFFFFCC);
  std::vector<NativeMapEffectMember> members;
  while (link != sentinel) {
    // A list of exactly `cap` members is accepted; the throw comes when one more link follows. A
    // cap of 0 accepts only an empty list.
    if (members.size() == cap) Fail("native map-effect list does not terminate");
    NativeMapEffectMember& member = members.emplace_back();
    member.object = Word(window, link, 8, 0xFFFFFFF8);
    // The limit is stricter than this word needs: it also keeps the reads at +52 and +64 of the
    // same object from wrapping.
    member.vtable = Word(window, member.object, 0, 0xFFFFFFC0);
    member.slot4 = Word(window, member.vtable, 16, 0xFFFFFFF0);
    if (member.object >= 0xFFFFFFC0) Fail("guest shader reference overflow");
    const std::uint8_t* flags = window.Bytes(member.object + 64, 2);
    // Either byte being nonzero disables the member.
    member.disabled = (flags[0] != 0 || flags[1] != 0) ? 1 : 0;
    member.mode = Word(window, member.object, 52, 0xFFFFFFC0);
    member.kind = NativeMapEffectKindOf(member.vtable);
    link = Word(window, link, 0, 0xFFFFFFF8);
  }
  return members;
}

}  // namespace qel::native
