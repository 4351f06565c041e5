#pragma once

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::demo {

// At start: the quad's vertices into physical memory (fill, tracked copy,
// a read of default.xex beside them). Each frame: at frame 300 the
// vertices are locked, rewritten in another colour and unlocked.
void StartDemoBuffers(PPCContext& ctx, std::uint8_t* base);
void StepDemoBuffers(PPCContext& ctx, std::uint8_t* base, std::uint32_t frame);

}  // namespace qel::demo

// The buffer routines (demo_buffers.cpp).
void sub_821E8320(PPCContext& ctx, std::uint8_t* base);  // copy
void sub_821E9BA0(PPCContext& ctx, std::uint8_t* base);  // device fill
void sub_821E8740(PPCContext& ctx, std::uint8_t* base);  // fill
void sub_821EA320(PPCContext& ctx, std::uint8_t* base);  // move
void sub_8213BDF8(PPCContext& ctx, std::uint8_t* base);  // 8-byte store
void sub_8252D3DC(PPCContext& ctx, std::uint8_t* base);  // NtReadFile import
void sub_8252CF5C(PPCContext& ctx, std::uint8_t* base);  // RtlFillMemoryUlong import
void sub_82134408(PPCContext& ctx, std::uint8_t* base);  // lock
void sub_82134958(PPCContext& ctx, std::uint8_t* base);  // vertex buffer lock
void sub_82134A78(PPCContext& ctx, std::uint8_t* base);  // index buffer lock
void sub_82134640(PPCContext& ctx, std::uint8_t* base);  // unlock body
void sub_821349B8(PPCContext& ctx, std::uint8_t* base);  // unlock, fetch constant
void sub_82134AD8(PPCContext& ctx, std::uint8_t* base);  // unlock, plain words
void sub_8242D2B0(PPCContext& ctx, std::uint8_t* base);  // inline writer
