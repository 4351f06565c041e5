#pragma once

// What the render registry publishes for one guest render object: its
// transform words, poses, models with their validated layouts, attachments
// and mother-sphere matrices. Every list is an immutable shared object; an
// unchanged list is the previous entry's object, so entries compare their
// lists by identity.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "native_graphics/world/native_model_layout.h"

namespace qel::native {

struct NativeGuestClassInfo;

struct NativeRenderObjectConstant {
  std::string name;
  std::array<std::uint8_t, 16> value{};
  bool operator==(const NativeRenderObjectConstant&) const = default;
};
using NativeRenderObjectConstants = std::vector<NativeRenderObjectConstant>;
using NativeRenderObjectConstantsPtr = std::shared_ptr<const NativeRenderObjectConstants>;

struct NativeRenderModelRef {
  std::uint32_t instance = 0;
  // Null when the model failed to read or is not ready.
  NativeModelLayoutPtr layout;
  bool operator==(const NativeRenderModelRef&) const = default;
};

struct NativePreviousTransform {
  bool valid = false;
  std::uint64_t tick = 0;
  std::array<std::uint32_t, 16> transform{};
  std::uint32_t transform_word = 0;
  bool operator==(const NativePreviousTransform&) const = default;
};

struct NativeRenderAttachment {
  std::uint32_t instance = 0;
  NativeModelLayoutPtr layout;
  std::uint32_t pose_vector = 0;
  NativePoseListPtr poses;
  NativePoseListPtr previous_poses;
  std::uint64_t previous_pose_tick = 0;
  bool pose_snap = false;
  NativeRenderObjectConstantsPtr constants;
  bool operator==(const NativeRenderAttachment&) const = default;
};

struct NativeMotherSphereSet {
  std::uint32_t instance = 0;
  NativeModelLayoutPtr layout;
  NativePoseListPtr spheres;
  NativePoseListPtr previous_spheres;
  std::uint64_t previous_sphere_tick = 0;
  bool sphere_snap = false;
  bool operator==(const NativeMotherSphereSet&) const = default;
};

// A part of the object drawn once per instance matrix.
struct NativeRenderInstancedPart {
  std::uint32_t instance = 0;
  NativeModelLayoutPtr layout;
  NativePoseListPtr matrices;
  bool operator==(const NativeRenderInstancedPart&) const = default;
};

struct NativeRenderEntry {
  std::uint32_t object = 0;
  std::uint64_t serial = 0;
  const NativeGuestClassInfo* class_info = nullptr;
  std::array<std::uint32_t, 16> transform{};
  std::uint32_t transform_word = 0;
  std::uint32_t guest_word_76 = 0;
  std::uint32_t guest_word_56 = 0;
  NativePreviousTransform previous_transform;
  std::uint32_t guest_word_52 = 0;
  bool guest_flag_64 = false;
  std::vector<std::uint32_t> lod_words;
  std::vector<NativeRenderModelRef> models;
  NativePoseListPtr poses;
  std::uint32_t pose_vector = 0;
  NativePoseListPtr previous_poses;
  std::uint64_t previous_pose_tick = 0;
  bool pose_snap = false;
  std::vector<NativeRenderAttachment> attachments;
  std::vector<NativeMotherSphereSet> mother_spheres;
  NativeRenderObjectConstantsPtr constants;
  // The guest keeps no depth-key scale of its own: the reader leaves 1, so
  // the key is the guest's factor.
  float key_scale = 1.0f;
  // The reader makes one per mother-sphere set: its sphere model drawn
  // with each sphere's matrix (the same lists as the set's).
  std::vector<NativeRenderInstancedPart> instanced_parts;

  // Shared lists compare by identity: the reader hands on the previous
  // entry's list whenever its content did not change.
  bool operator==(const NativeRenderEntry&) const = default;
};
using NativeRenderEntryPtr = std::shared_ptr<const NativeRenderEntry>;

}  // namespace qel::native
