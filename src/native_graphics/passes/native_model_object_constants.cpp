/*
 * Object overrides are merged by name into one running list, and the constants a material or the
 * pass declares are then copied with the matching override values in them. The walk over the
 * gathered entries gives each one the list as its predecessors left it, so the order of entries
 * decides the result. The slot selection takes such a merged list and picks the constants to
 * upload for one row. The palette fill writes host words into constants as big-endian bytes, and
 * the material key comparison tells whether a material still fits. No state is held between calls;
 * callers own the lists.
 */
#include "native_graphics/passes/native_model_object_constants.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qel::native {
namespace {

// Order counts here: the same names in another order are unequal. Merging overwrites in place or
// appends and does not reorder, so a list compared with its copy from before a merge differs only
// by real changes.
bool SameList(const std::vector<NativeRenderObjectConstant>& a, const std::vector<NativeRenderObjectConstant>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  }
  return true;
}

// Takes the first entry of the name, the same one MergeNativeObjectConstants overwrites.
const NativeRenderObjectConstant* FindOverride(const NativeRenderObjectConstants& overrides, const std::string& name) {
  for (const NativeRenderObjectConstant& o : overrides) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

void AppendOverride(std::vector<NativeNamedConstant>& out, const NativeNamedConstant& constant,
                    const NativeRenderObjectConstants& overrides) {
  // An override carries one four-word register, so integer or boolean constants and anything under
  // 16 bytes are left alone. A longer constant keeps its tail: with 64 bytes, bytes 0 to 15 change
  // and 16 to 63 stay as declared.
  if (constant.registerClass != 1 || constant.bytes.size() < 16) return;
  const NativeRenderObjectConstant* found = FindOverride(overrides, constant.name);
  if (found == nullptr) return;
  NativeNamedConstant copy = constant;
  std::memcpy(copy.bytes.data(), found->value.data(), 16);
  out.push_back(std::move(copy));
}

// Names whose values the material key comparison leaves out. A name added here lets a material be
// reused although that value changed.
bool PerFrameName(const std::string& name) {
  return name == "g_mView" || name == "m_WaterTime" || name == "g_mProjection" || name == "g_mViewTranspose" ||
         name == "g_mViewProjection" || name == "g_SignalBrightness";
}

}  // namespace

void MergeNativeObjectConstants(std::vector<NativeRenderObjectConstant>& list,
                                const NativeRenderObjectConstantsPtr& overrides) {
  if (overrides == nullptr) return;
  for (const NativeRenderObjectConstant& o : *overrides) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&o](const NativeRenderObjectConstant& c) { return c.name == o.name; });
    if (found != list.end()) {
      found->value = o.value;
    } else {
      list.push_back(o);
    }
  }
}

std::vector<NativeRenderObjectConstant> MergedNativeObjectConstants(const NativeRenderObjectConstantsPtr& base,
                                                                    const NativeRenderObjectConstantsPtr& overrides) {
  std::vector<NativeRenderObjectConstant> list;
  if (base != nullptr) list = *base;
  MergeNativeObjectConstants(list, overrides);
  return list;
}

NativeModelObjectConstants BuildNativeModelObjectConstants(std::span<const NativeRenderEntry* const> gathered,
                                                           std::span<const NativeRenderObjectConstant> baseConstants) {
  NativeModelObjectConstants result;
  result.running.assign(baseConstants.begin(), baseConstants.end());
  NativeRenderObjectConstantsPtr current;
  if (!result.running.empty()) current = std::make_shared<const NativeRenderObjectConstants>(result.running);
  for (const NativeRenderEntry* entry : gathered) {
    // The entry maps to the list before its own overrides, which are merged below and seen by
    // later entries. If A sets X and B sets nothing, A maps to the base list and B to the list
    // with X. An entry gathered twice keeps the later list.
    result.map.insert_or_assign(entry, current);
    if (entry == nullptr) continue;
    bool any = entry->constants != nullptr;
    for (const NativeRenderAttachment& attachment : entry->attachments) any = any || attachment.constants != nullptr;
    if (!any) continue;
    const std::vector<NativeRenderObjectConstant> before = result.running;
    // The entry's own constants go in before those of its attachments, so an attachment wins over
    // its entry, and a later attachment over an earlier one.
    MergeNativeObjectConstants(result.running, entry->constants);
    for (const NativeRenderAttachment& attachment : entry->attachments) {
      MergeNativeObjectConstants(result.running, attachment.constants);
    }
    // A new list is allocated only on a real change; otherwise successive entries share one
    // pointer. Lists already in the map are not touched by later merges.
    if (!SameList(before, result.running)) {
      current = std::make_shared<const NativeRenderObjectConstants>(result.running);
    }
  }
  return result;
}

std::vector<NativeNamedConstant> SelectNativeObjectOverrides(std::span<const NativeNamedConstant> constants,
                                                             const NativeRenderObjectConstantsPtr& overrides) {
  std::vector<NativeNamedConstant> out;
  if (overrides == nullptr || overrides->empty()) return out;
  for (const NativeNamedConstant& constant : constants) AppendOverride(out, constant, *overrides);
  return out;
}

std::vector<NativeNamedConstant> SelectNativeObjectSlotOverrides(std::span<const NativeNamedConstant> constants,
                                                                 std::span<const std::uint32_t> slots,
                                                                 const NativeRenderObjectConstantsPtr& overrides) {
  std::vector<NativeNamedConstant> out;
  if (overrides == nullptr || overrides->empty()) return out;
  for (const std::uint32_t slot : slots) {
    if (slot >= constants.size()) {
      throw std::runtime_error("native full-frame model object slot outside the pass constants");
    }
    std::vector<NativeNamedConstant> chosen = SelectNativeObjectOverrides(constants.subspan(slot, 1), overrides);
    // A slot without an override adds nothing, so the result can be shorter than the slots and its
    // positions do not match theirs.
    if (!chosen.empty()) out.push_back(std::move(chosen.front()));
  }
  return out;
}

bool FillNativeWorldArrayConstant(NativeNamedConstant& constant, std::span<const std::uint32_t> words) {
  // Needs a float constant of stage 0 made of whole 16-byte registers, with room for the words. 24
  // words take 96 bytes, so a 64-byte constant is refused before anything is written.
  if (constant.registerClass != 1 || constant.stage != 0 || constant.bytes.size() % 16 != 0 ||
      constant.bytes.size() / 4 < words.size()) {
    return false;
  }
  // Clears the registers past the palette, which would otherwise keep bones from an earlier fill.
  std::fill(constant.bytes.begin(), constant.bytes.end(), std::uint8_t{0});
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint32_t w = words[i];
    std::uint8_t* at = constant.bytes.data() + 4 * i;
    // High byte first: 0x3F800000 is stored as 3F 80 00 00.
    at[0] = static_cast<std::uint8_t>(w >> 24);
    at[1] = static_cast<std::uint8_t>(w >> 16);
    at[2] = static_cast<std::uint8_t>(w >> 8);
    at[3] = static_cast<std::uint8_t>(w);
  }
  return true;
}

bool FillNativeWorldArrayConstants(std::span<NativeNamedConstant> constants, std::span<const std::uint32_t> words) {
  for (NativeNamedConstant& constant : constants) {
    // Stops at the first constant that does not fit, with earlier ones already filled, so callers
    // pass copies. A list without the name succeeds unchanged.
    if (constant.name == "g_mWorldArray" && !FillNativeWorldArrayConstant(constant, words)) return false;
  }
  return true;
}

bool NativeMaterialKey::operator==(const NativeMaterialKey& other) const {
  if (program != other.program || flags != other.flags || context != other.context) return false;
  if (constants.size() != other.constants.size()) return false;
  for (std::size_t i = 0; i < constants.size(); ++i) {
    const NativeNamedConstant& a = constants[i];
    const NativeNamedConstant& b = other.constants[i];
    if (a.stage != b.stage || a.registerClass != b.registerClass || a.name != b.name ||
        a.bytes.size() != b.bytes.size()) {
      return false;
    }
    // Stage, class, name and size were compared above, so only the value of a per-frame float
    // constant is ignored. The comparison goes by position, so reordered constants make different
    // keys.
    if (a.registerClass != 0 && PerFrameName(a.name)) continue;
    if (a.bytes != b.bytes) return false;
  }
  return true;
}

}  // namespace qel::native
