#pragma once

#include <memory>

namespace qel::native {

// Held by a resource object while it lives; recorders and pending uploads
// keep a weak copy to tell whether the object is gone.
using NativeLivenessToken = std::shared_ptr<char>;

}  // namespace qel::native
