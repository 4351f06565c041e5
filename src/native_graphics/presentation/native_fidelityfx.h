#pragma once

// The FidelityFX library loader's face towards the rest of the program. The
// loader itself is not built yet: the stand-in reports the library as not
// available, which is also what a machine without the DLL gets.

#include <string>

namespace qel::native {

class NativeFidelityFxApi {
 public:
  // One line: the library's version and providers, or why it is unavailable.
  std::string Describe() const;
};

// The process-wide loader, created on first use.
NativeFidelityFxApi& NativeFidelityFx();

}  // namespace qel::native
