#pragma once

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::demo {

// At start-up: the device variable the worker signal reads, the device
// reset and the reset device's render state.
void StartDemoGpuSubmission(PPCContext& ctx, std::uint8_t* base);
// The scene's render state for the frame through the device's six setters
// (the i-th returning to return_base + 8 * i): blending, depth, solid
// fill, no alpha test, all channels; odd frames blend in the constant
// alpha and enable the scissor.
void SetDemoSceneRenderState(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t frame,
                             std::uint32_t return_base);
// The present's profiling marker before (end false) or after the swap;
// after it the pair's result is asked for.
void DemoPresentMarker(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, bool end);
// The counters the 60-frame line reports; the present results are those the
// profiling query delivered.
std::uint32_t DemoPresentResults(std::uint8_t* base);
std::uint32_t DemoWorkerRuns(std::uint8_t* base);
std::uint32_t DemoFenceWaits(std::uint8_t* base);
// The frame's ring waits, ring write and cache ranges, and every 300th
// frame the present-profiling timer drop with its "Demo ring:" line.
void DemoRingAndCache(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t frame);

}  // namespace qel::demo

// The submission routines (demo_gpu_submission.cpp).
void sub_8213D298(PPCContext& ctx, std::uint8_t* base);  // device reset
void sub_8213CC20(PPCContext& ctx, std::uint8_t* base);  // ring wrap
void sub_8213C9F0(PPCContext& ctx, std::uint8_t* base);  // signal command
void sub_8213CF60(PPCContext& ctx, std::uint8_t* base);  // submission flush
void sub_8213C928(PPCContext& ctx, std::uint8_t* base);  // fence wait
void sub_821E7F54(PPCContext& ctx, std::uint8_t* base);  // register save
void sub_821E7FA4(PPCContext& ctx, std::uint8_t* base);  // register restore
void sub_821390B8(PPCContext& ctx, std::uint8_t* base);  // profiling marker
void sub_82138158(PPCContext& ctx, std::uint8_t* base);  // profiling result
void sub_821A8700(PPCContext& ctx, std::uint8_t* base);  // demo: the frame's submission
void sub_8213BC48(PPCContext& ctx, std::uint8_t* base);  // ring position wait
void sub_8213BCE0(PPCContext& ctx, std::uint8_t* base);  // ring drain wait
void sub_8213BD90(PPCContext& ctx, std::uint8_t* base);  // ring write
void sub_8213C5F0(PPCContext& ctx, std::uint8_t* base);  // cache ranges
void sub_8214ECD8(PPCContext& ctx, std::uint8_t* base);  // the device's cache flush
void sub_82138E00(PPCContext& ctx, std::uint8_t* base);  // present-profiling timer drop
void sub_8213C328(PPCContext& ctx, std::uint8_t* base);  // command space reserve
void sub_8213BE68(PPCContext& ctx, std::uint8_t* base);  // tracked range flush
