#pragma once

#include <string>

namespace qel::native {

// One preprocessor define handed to the compiler; an absent value is "".
struct NativeShaderMacro {
  std::string name;
  std::string value;
};

}  // namespace qel::native
