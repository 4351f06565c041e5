/*
 * Turns guest vtable and slot-4 function addresses into what the census prints: a kind number, a
 * pass name, a class name and a whitespace-free key. The renderer's class table is asked first for
 * kinds and class names, and the tables here answer for vtables it lacks. Pass names come from
 * their own table alone. The tables are constant, and nothing here keeps state between calls.
 */
#include <algorithm>
#include <array>

#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/diagnostics/native_coverage_census.h"

namespace qel::native {
namespace {

struct NamedVtable {
  std::uint32_t vtable;
  const char* name;
};

// Classes the census names beyond the renderer's known class table; sorted.
constexpr NamedVtable kCensusClassNames[] = {
    {0x82002158, "clMapArtifact_Base"},
    {0x82002214, "clMapEffectManager"},
    {0x8200225C, "clMapObject_Base"},
    {0x82002624, "clMapObjectManager"},
    {0x820026BC, "clBuilding"},
    {0x82002744, "clElectricWire"},
    {0x8200277C, "clNameBoard"},
    {0x820027A4, "clNameBoard_Board"},
    {0x820027C0, "clNameBoard_Box"},
    {0x82002830, "clRock"},
    {0x82002868, "clSmallBoard"},
    {0x82002884, "clSmallEtc"},
    {0x820028A0, "clSmallPole"},
    {0x82003FBC, "clGameBossObject_Manager"},
    {0x8200427C, "clGameObject_Manager"},
    {0x82004F6C, "clParticle01_Limit"},
    {0x820072D4, "clEffectObjectManager"},
    {0x820072F0, "clAcidAmmo01"},
    {0x82007368, "clBeamAmmo01"},
    {0x82007438, "clLaserAmmo01"},
    {0x820074F4, "clRocketAmmo01"},
    {0x82007524, "clRocketAmmo02"},
    {0x82007614, "clSolidAmmo01"},
    {0x82007670, "clWebAmmo01"},
    {0x82007784, "clParticle02"},
    {0x820077BC, "clSpark02"},
    {0x82007940, "clSmokeLine"},
    {0x820124DC, "clGrassMap"},
    {0x82012C78, "clEffectEtc02"},
    {0x82012CC8, "clEffectGlass"},
    {0x82012CEC, "clEffectEtc01"},
    {0x82019A2C, "clObject_Base@Tvk"},
};

// Two vtables may share a pass: 0x82003FBC and 0x8200427C both give "models".
constexpr NamedVtable kPassNames[] = {
    {0x82002214, "sky"},           // clMapEffectManager
    {0x82002624, "static_world"},  // clMapObjectManager
    {0x82003FBC, "models"},        // clGameBossObject_Manager
    {0x8200427C, "models"},        // clGameObject_Manager
    {0x820072D4, "effects"},       // clEffectObjectManager
};

// Slot-4 functions of classes the native paths draw as kind 3.
constexpr std::array<std::uint32_t, 16> kKind3Slot4 = {
    0x82113308, 0x82114A98, 0x82117CD0, 0x82119A10, 0x8211A0E8, 0x8211B088, 0x8211BB80, 0x8211D250,
    0x8211DB70, 0x8211E7A0, 0x8211F540, 0x82121848, 0x8217C4A0, 0x8217D6E0, 0x8217ECB8, 0x821897A8,
};
constexpr std::uint32_t kElectricWireVtable = 0x82002744;
constexpr std::uint32_t kGrassMapVtable = 0x820124DC;
constexpr std::uint32_t kKind2Slot4[] = {0x820B2670, 0x820BAF90};
// The guest's empty slot-4 function: such an object draws nothing.
constexpr std::uint32_t kEmptySlot4 = 0x8252B718;

// A linear scan, so the result does not depend on the table being sorted; if a vtable were listed
// twice, the first entry would win. The returned pointer is a string literal's and stays valid for
// the whole run.
template <std::size_t N>
const char* Find(const NamedVtable (&table)[N], std::uint32_t vtable) {
  for (const NamedVtable& entry : table) {
    if (entry.vtable == vtable) return entry.name;
  }
  return nullptr;
}

// The set is spelled out so the result does not change with the current locale, and a negative
// char is simply compared, where std::isspace would need a cast to unsigned char first.
bool IsCoverageSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// The order of the tests decides when several match: class table, then vtable, then slot-4
// function. For example, vtable 0x82002744 with the empty function 0x8252B718 gives 4 rather than
// 5 if the class table lacks it. 0 means that no test matched.
NativeCoverageKind ClassifyNativeCoverage(std::uint32_t vtable, std::uint32_t slot4) {
  if (const NativeGuestClassInfo* info = FindNativeGuestClass(vtable)) {
    return static_cast<NativeCoverageKind>(NativeGuestClassCoverageKind(*info));
  }
  if (vtable == kElectricWireVtable || vtable == kGrassMapVtable) return 4;
  if (std::find(std::begin(kKind2Slot4), std::end(kKind2Slot4), slot4) != std::end(kKind2Slot4)) return 2;
  if (std::find(kKind3Slot4.begin(), kKind3Slot4.end(), slot4) != kKind3Slot4.end()) return 3;
  if (slot4 == kEmptySlot4) return 5;
  return 0;
}

// Null for a vtable that belongs to no listed pass, so the result must be checked before it is
// used as text.
const char* NativeCoveragePassName(std::uint32_t vtable) { return Find(kPassNames, vtable); }

std::string NativeCoverageClassName(std::uint32_t vtable) {
  if (const NativeGuestClassInfo* info = FindNativeGuestClass(vtable)) return info->name;
  if (const char* name = Find(kCensusClassNames, vtable)) return name;
  return "unknown";
}

const char* NativeCoverageStateName(NativeCoverageState state) {
  switch (state) {
    case NativeCoverageState::Covered:
      return "covered";
    case NativeCoverageState::Parity:
      return "parity";
    // Takes in Uncovered and also a value outside the enumerators, so the function returns a name
    // in every case.
    default:
      return "uncovered";
  }
}

std::string SanitizeCoverageText(std::string_view text) {
  // Empty text becomes "-", so the result is never empty. Otherwise the length is kept, since each
  // whitespace character is replaced one for one: two spaces in a row give two underscores.
  if (text.empty()) return std::string(1, '-');
  std::string sanitized(text);
  std::replace_if(sanitized.begin(), sanitized.end(), IsCoverageSpace, '_');
  return sanitized;
}

std::pair<std::string, std::string> MakeCoverageKey(std::uint32_t vtable, std::string_view class_text,
                                                    std::string_view reason) {
  // The reason is the first half, so pairs compare by reason before class. A looked-up class name
  // goes in as it is; only text passed by the caller is sanitized.
  return {SanitizeCoverageText(reason),
          class_text.empty() ? NativeCoverageClassName(vtable) : SanitizeCoverageText(class_text)};
}

}  // namespace qel::native
