/*
 * Maps back end names to factories and creates a back end on request. The free functions at the
 * end share one process-wide registry, while a separate instance keeps its own entries. Names are
 * held twice, as map keys and as a sorted list for messages and callers, and Register keeps both
 * in step.
 */
#include "native_graphics/backend/native_backend_registry.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qel::native {

void NativeBackendRegistry::Register(std::string name, NativeBackendFactory factory) {
  if (name.empty() || factory == nullptr) throw std::runtime_error("invalid native render backend registration");
  if (factories_.contains(name)) throw std::runtime_error("duplicate native render backend: " + name);
  // The key is copied here because the next line moves the name away.
  factories_.emplace(name, factory);
  names_.push_back(std::move(name));
  std::sort(names_.begin(), names_.end());
}

std::unique_ptr<NativeRenderBackend> NativeBackendRegistry::Create(std::string_view name) const {
  auto found = factories_.find(name);
  if (found == factories_.end()) {
    throw std::runtime_error("unknown native render backend '" + std::string(name) +
                             "'; registered: " + JoinNativeBackendNames(names_));
  }
  return found->second();
}

std::string JoinNativeBackendNames(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

namespace {

NativeBackendRegistry& ProcessRegistry() {
  // Built on first use, so registration also works during static initialization.
  static NativeBackendRegistry registry;
  return registry;
}

}  // namespace

void RegisterNativeRenderBackend(std::string name, NativeBackendFactory factory) {
  ProcessRegistry().Register(std::move(name), factory);
}

std::unique_ptr<NativeRenderBackend> CreateNativeRenderBackend(std::string_view name) {
  return ProcessRegistry().Create(name);
}

// Refers to the live list, which a later registration changes.
const std::vector<std::string>& RegisteredNativeRenderBackends() { return ProcessRegistry().Names(); }

}  // namespace qel::native
