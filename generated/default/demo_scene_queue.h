#pragma once

// The demo title's scene queues (demo_scene_queue.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821BEE68);  // static LOD enqueue
PPC_EXTERN_FUNC(sub_82137410);  // vertex stream setter
PPC_EXTERN_FUNC(sub_82149A90);  // vertex declaration setter
PPC_EXTERN_FUNC(sub_821375C0);  // index buffer setter
PPC_EXTERN_FUNC(sub_821B94E8);  // scene material activation
PPC_EXTERN_FUNC(sub_821FE358);  // indexed draw
PPC_EXTERN_FUNC(sub_8213ECB0);  // main state flush
PPC_EXTERN_FUNC(sub_821A9800);  // demo: the frame's scene queues

namespace qel::demo {
// The queues' records laid out and their source registered, with the rest
// of the static world at start.
void StartDemoSceneQueues(PPCContext& ctx, std::uint8_t* base);
// The body of the guest's scene queue routine for a queue with a geometry
// record: bind, activate, then per queued record the setup and the draw.
void DemoSceneQueueBody(PPCContext& ctx, std::uint8_t* base);
}  // namespace qel::demo
