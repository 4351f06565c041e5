/*
 * Keeps three tables in step: the owners, the entry of each part by key, and the groups parts are
 * drawn through. An owner's stored part list links them: replacing it or forgetting the owner
 * walks that list to take the old entries out of the other two. An owner has to be registered
 * first, since the setters return false for an unknown source. Changes drop the cached
 * publication, and the next Publish copies the tables anew.
 */
#include "native_graphics/scene/native_scene_sources.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace qel::native {
namespace {

// Identifiers of published scene objects, process-wide.
std::uint64_t NextSceneObjectIdentifier() {
  // Relaxed order is enough, as callers need distinct numbers and no ordering of other memory.
  // Counting from 1 keeps the first ones apart from the zero default of the identifier fields.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool NativeSourceVisibility::operator==(const NativeSourceVisibility& other) const {
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (!(bounds[i] == other.bounds[i])) return false;
  }
  return radius == other.radius && draw_distance == other.draw_distance && lod_count == other.lod_count &&
         lod_distances[0] == other.lod_distances[0] && lod_distances[1] == other.lod_distances[1];
}

NativeSceneSources::NativeSceneSources() : identifier_(NextSceneObjectIdentifier()) {}

// Registering a live source again forgets it first, so its parts, transform and visibility are
// gone and the new serial tells the two lifetimes apart. That path raises change_count_ by two, a
// first registration by one.
std::uint64_t NativeSceneSources::RegisterOwner(std::uint32_t source, std::uint8_t kind) {
  if (source == 0 || next_serial_ == std::numeric_limits<std::uint64_t>::max()) {
    throw std::runtime_error("invalid native scene source lifetime");
  }
  ForgetOwner(source);
  cached_.reset();
  ++change_count_;
  Owner owner;
  owner.serial = next_serial_++;
  owner.parts = std::make_shared<const NativeSceneParts>();
  owner.kind = kind;
  owners_.InsertOrAssign(source, std::move(owner));
  return next_serial_ - 1;
}

// Group 0 means the part is in no group. A group goes with its last part, yet the counter still
// moves, so the removal shows in it and a group made again under that number gets a higher
// revision.
void NativeSceneSources::RemovePartFromGroup(const NativeScenePart& part) {
  if (part.group == 0) return;
  auto* group = groups_.FindMutable(part.group);
  if (group == nullptr) return;
  group->second.parts.Erase(part.key);
  if (!group->second.parts.empty()) {
    group->second.revision = ++group_revision_counter_;
  } else {
    groups_.Erase(part.group);
    ++group_revision_counter_;
  }
}

bool NativeSceneSources::ForgetOwner(std::uint32_t source) {
  const auto* owner = owners_.FindByKey(source);
  if (owner == nullptr) return false;
  cached_.reset();
  ++change_count_;
  const std::shared_ptr<const NativeSceneParts> parts = owner->second.parts;
  for (const NativeScenePart& part : parts->all) {
    RemovePartFromGroup(part);
    sources_.Erase(part.key);
  }
  owners_.Erase(source);
  return true;
}

bool NativeSceneSources::SetOwnerParts(std::uint32_t source, std::span<const NativeScenePart> parts) {
  const auto* found = owners_.FindByKey(source);
  if (found == nullptr) return false;
  const Owner owner = found->second;
  // The same parts in the same order change nothing, so group revisions and the cached publication
  // stay; a mere reordering counts as a change.
  if (std::equal(parts.begin(), parts.end(), owner.parts->all.begin(), owner.parts->all.end())) return true;

  auto next = std::make_shared<NativeSceneParts>();
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(parts.size());
  // The whole list is checked before a table is touched, so a throw cannot leave half of it
  // applied. The LOD test must precede the push, as by_lod has three entries.
  for (const NativeScenePart& part : parts) {
    if (part.lod > 2) throw std::runtime_error("invalid native static LOD");
    next->by_lod[part.lod].push_back(part);
    if (part.key == 0 || !seen.insert(part.key).second) throw std::runtime_error("duplicate native scene source part");
    // A key this source already holds passes, because its old entry is erased below.
    if (const auto* live = sources_.FindByKey(part.key); live != nullptr && live->second.owner != source) {
      throw std::runtime_error("native scene part has two live owners");
    }
  }
  next->all.assign(parts.begin(), parts.end());
  cached_.reset();
  ++change_count_;
  // The old parts go first, so a part that left the list or moved to another group leaves no stale
  // entry.
  for (const NativeScenePart& part : owner.parts->all) {
    RemovePartFromGroup(part);
    sources_.Erase(part.key);
  }
  std::vector<const NativeScenePart*> by_key;
  by_key.reserve(parts.size());
  for (const NativeScenePart& part : parts) by_key.push_back(&part);
  std::sort(by_key.begin(), by_key.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
  for (const NativeScenePart* part : by_key) {
    sources_.InsertOrAssign(part->key, Source{owner.serial, source, part->lod, part->index, part->descriptor_id,
                                              part->vertex_register});
  }
  for (const NativeScenePart& part : parts) {
    if (part.group == 0) continue;
    auto* group = groups_.FindMutable(part.group);
    if (group == nullptr) {
      groups_.InsertOrAssign(part.group, Group{});
      group = groups_.FindMutable(part.group);
    }
    if (group->second.parts.FindByKey(part.key) == nullptr) group->second.parts.InsertOrAssign(part.key, part);
    // The revision moves once per part. With the counter at 5, swapping both parts of a two-part
    // group uses 6 and 7 for the removals, the second erasing the group, then 8 and 9 for the
    // additions, leaving it at revision 9.
    group->second.revision = ++group_revision_counter_;
  }
  owners_.FindMutable(source)->second.parts = std::move(next);
  return true;
}

// Transforms compare byte by byte, so +0 and -0 differ here. A new one drops the publication but
// leaves change_count_ alone.
bool NativeSceneSources::SetOwnerTransform(std::uint32_t source, const NativeSourceTransform& transform) {
  const auto* found = owners_.FindByKey(source);
  if (found == nullptr) return false;
  if (found->second.transform && *found->second.transform == transform) return true;
  cached_.reset();
  owners_.FindMutable(source)->second.transform = std::make_shared<const NativeSourceTransform>(transform);
  return true;
}

bool NativeSceneSources::SetOwnerVisibility(std::uint32_t source, const NativeSourceVisibility& visibility) {
  const auto* found = owners_.FindByKey(source);
  if (found == nullptr) return false;
  // A record holding a NaN never equals itself, so setting it again stores a new copy and drops
  // the publication each time.
  if (found->second.visibility && *found->second.visibility == visibility) return true;
  cached_.reset();
  owners_.FindMutable(source)->second.visibility = std::make_shared<const NativeSourceVisibility>(visibility);
  return true;
}

const NativeSceneSources::Owner* NativeSceneSources::FindOwner(std::uint32_t source) const {
  const auto* found = owners_.FindByKey(source);
  return found == nullptr ? nullptr : &found->second;
}

NativeSceneSources::LookupResult NativeSceneSources::Lookup(std::uint32_t object) const {
  LookupResult result;
  const Owner* owner = FindOwner(object);
  if (owner == nullptr) return result;
  result.found = true;
  result.kind = owner->kind;
  result.visibility = owner->visibility;
  result.parts = owner->parts;
  // The spans point into the list that result.parts holds, so they stay valid while that reference
  // lives, even if the owner's parts are replaced.
  for (std::size_t lod = 0; lod < 3; ++lod) result.lods[lod] = std::span<const NativeScenePart>(owner->parts->by_lod[lod]);
  return result;
}

std::shared_ptr<const NativeSceneSources::Publication> NativeSceneSources::Publish() {
  if (!cached_) {
    auto publication = std::make_shared<Publication>();
    publication->owners = owners_;
    publication->sources = sources_;
    publication->groups = groups_;
    publication->group_revision_counter = group_revision_counter_;
    publication->change_count = change_count_;
    // A fresh identifier marks each rebuilt copy; calls with no change between them return the
    // same object.
    publication->identifier = NextSceneObjectIdentifier();
    cached_ = std::move(publication);
  }
  return cached_;
}

}  // namespace qel::native
