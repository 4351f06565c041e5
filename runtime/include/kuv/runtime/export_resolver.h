#pragma once

// The kernel's exports by module and ordinal: host functions with the
// translated calling convention (arguments from r3, result in r3) and
// variables that live in guest memory.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kuv/ppc/ppc_context.h"

namespace kuv::runtime {

struct Export {
  std::uint32_t ordinal = 0;
  std::string name;
  PPCFunc* function = nullptr;     // null for a variable
  std::uint32_t variable_ptr = 0;  // guest address of a variable; 0 for a function
};

class ExportResolver final {
 public:
  // A later registration of the same module and ordinal replaces the entry
  // in place, so pointers handed out stay valid for the resolver's life.
  const Export* RegisterFunction(std::string_view module, std::uint32_t ordinal, std::string_view name,
                                 PPCFunc* function);
  const Export* RegisterVariable(std::string_view module, std::uint32_t ordinal, std::string_view name,
                                 std::uint32_t guest_address);

  // Module names compare without case ("xboxkrnl.exe"). Null when unknown.
  const Export* GetExportByOrdinal(std::string_view module, std::uint32_t ordinal) const;
  const Export* GetExportByName(std::string_view module, std::string_view name) const;

 private:
  Export* Slot(std::string_view module, std::uint32_t ordinal);

  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::uint32_t, std::unique_ptr<Export>>, std::less<>> modules_;
};

}  // namespace kuv::runtime
