#pragma once

namespace qel {

// Under Wine, asks its Direct3D 12 to keep descriptor heaps on the host
// (VKD3D_CONFIG=virtual_heaps) unless the user set VKD3D_CONFIG: otherwise
// each view heap touches about 1.4 GB of shared memory and takes seconds to
// make on a software Vulkan driver. Does nothing on Windows. Call before the
// first Direct3D 12 device; main thread, at start.
void PreferHostDescriptorHeapsUnderWine();
// The same with the answer to "under Wine?" given: tests take both roads on
// any system.
void PreferHostDescriptorHeaps(bool under_wine);

}  // namespace qel
