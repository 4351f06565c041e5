#pragma once

// The demo title's scene queue geometry (demo_queue_geometry.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821A9C00);  // demo: the scene queue groups' geometry made

namespace qel::demo {

// At its frame, the first group's vertices copied into its buffer again.
void StepDemoQueueGeometry(PPCContext& ctx, std::uint8_t* base, std::uint32_t frame);

// The box's vertex and index buffers built into a batch record's buffer
// objects (+4, +84) through the title's constructors; return addresses
// `return_address` and the word after.
void BuildDemoBoxBuffers(PPCContext& ctx, std::uint8_t* base, std::uint32_t batch, std::uint32_t return_address);

// A registered model's first batch given the box's buffers and declaration
// (guest_records_registry_model_buffers.h); two return addresses from
// `return_address`.
void BuildDemoRegistryModelBuffers(PPCContext& ctx, std::uint8_t* base, std::uint32_t storage,
                                   std::uint32_t return_address);

}  // namespace qel::demo
