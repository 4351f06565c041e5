#pragma once

#include <string>
#include <string_view>

#include "kuv/system/xobject.h"

namespace kuv::system {

// A module known to the kernel by name ("xboxkrnl.exe").
class XModule : public XObject {
 public:
  const std::string& name() const { return name_; }

 protected:
  explicit XModule(std::string_view name) : name_(name) {}

 private:
  std::string name_;
};

}  // namespace kuv::system
