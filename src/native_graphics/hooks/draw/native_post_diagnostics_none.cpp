#include "native_graphics/hooks/draw/native_post_diagnostics.h"

namespace qel::native {

// Without Direct3D 11 no input has a view to read back: every input is
// skipped, as one without a view is.
void DescribeNativePostInput(Bridge&, ShaderBindings&, const std::string&, const NativePostDiagnosticPass&,
                             std::string_view) {}

}  // namespace qel::native
