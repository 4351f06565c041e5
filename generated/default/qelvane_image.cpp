/*
 * Binds the guest image's address ranges and function table into one constant record.
 */
#include "qelvane_image.h"

namespace qel::demo {

// Constant-initialised, so it is complete before any dynamic initialiser runs.
constinit const kuv::PPCImageInfo kImageInfo = {
    .code_base = kCodeBase,
    .code_size = kCodeSize,
    .image_base = kImageBase,
    .image_size = kImageSize,
    .func_mappings = PPCFuncMappings,
    .uses_kuvcrt_heap = 0,
    .image_ready_hook = nullptr,
    .reserved = 0,
};

}  // namespace qel::demo
