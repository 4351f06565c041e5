#pragma once

// One object list of the published static-walk table, handed out only when
// it holds every object the caller depends on. Reads an immutable table; no
// lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "native_graphics/scene/native_static_walk_table.h"

namespace qel::native {

// The list the table keeps under `owner` (the guest word that heads it),
// when `required` is given and set and every address in it is one of the
// list's member objects; null otherwise (no table, no such list, a required
// object missing). Nothing reads a walk list through it yet: the
// visibility gather walks the plans of native_static_walk_plans.h.
std::shared_ptr<const NativeStaticWalkList> FindNativeStaticWalkList(
    const NativeStaticWalkTable* publication, std::uint32_t owner,
    const std::optional<std::vector<std::uint32_t>>* required);

}  // namespace qel::native
