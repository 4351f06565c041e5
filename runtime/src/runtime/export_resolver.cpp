#include "kuv/runtime/export_resolver.h"

#include <algorithm>
#include <cctype>

namespace kuv::runtime {
namespace {

std::string ModuleKey(std::string_view module) {
  std::string key(module);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

}  // namespace

Export* ExportResolver::Slot(std::string_view module, std::uint32_t ordinal) {
  auto& entry = modules_[ModuleKey(module)][ordinal];
  if (!entry) entry = std::make_unique<Export>();
  return entry.get();
}

const Export* ExportResolver::RegisterFunction(std::string_view module, std::uint32_t ordinal, std::string_view name,
                                               PPCFunc* function) {
  std::lock_guard lock(mutex_);
  Export* entry = Slot(module, ordinal);
  *entry = Export{ordinal, std::string(name), function, 0};
  return entry;
}

const Export* ExportResolver::RegisterVariable(std::string_view module, std::uint32_t ordinal, std::string_view name,
                                               std::uint32_t guest_address) {
  std::lock_guard lock(mutex_);
  Export* entry = Slot(module, ordinal);
  *entry = Export{ordinal, std::string(name), nullptr, guest_address};
  return entry;
}

const Export* ExportResolver::GetExportByOrdinal(std::string_view module, std::uint32_t ordinal) const {
  std::lock_guard lock(mutex_);
  const auto found = modules_.find(ModuleKey(module));
  if (found == modules_.end()) return nullptr;
  const auto entry = found->second.find(ordinal);
  return entry == found->second.end() ? nullptr : entry->second.get();
}

const Export* ExportResolver::GetExportByName(std::string_view module, std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = modules_.find(ModuleKey(module));
  if (found == modules_.end()) return nullptr;
  for (const auto& [ordinal, entry] : found->second) {
    if (entry->name == name) return entry.get();
  }
  return nullptr;
}

}  // namespace kuv::runtime
