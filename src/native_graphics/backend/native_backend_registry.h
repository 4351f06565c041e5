#pragma once

// Back ends by name: "d3d12" and "d3d12-warp" from the Direct3D 12 back end,
// "d3d11" and "d3d11-warp" from the Direct3D 11 one. No lock of its own:
// registrations and lookups run at start-up or under the bridge lock.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class NativeBackendRegistry {
 public:
  // "invalid native render backend registration" for an empty name or a
  // null factory, "duplicate native render backend: <name>" for a repeat.
  void Register(std::string name, NativeBackendFactory factory);
  // The factory's exceptions pass through unchanged.
  std::unique_ptr<NativeRenderBackend> Create(std::string_view name) const;
  // Sorted in ascending byte order.
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::map<std::string, NativeBackendFactory, std::less<>> factories_;
  std::vector<std::string> names_;
};

// The registered names joined with ", ", or "none".
std::string JoinNativeBackendNames(const std::vector<std::string>& names);

// The process-wide registry.
void RegisterNativeRenderBackend(std::string name, NativeBackendFactory factory);
std::unique_ptr<NativeRenderBackend> CreateNativeRenderBackend(std::string_view name);
const std::vector<std::string>& RegisteredNativeRenderBackends();

}  // namespace qel::native
