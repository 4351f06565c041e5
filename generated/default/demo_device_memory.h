#pragma once

#include "kuv/ppc/ppc_context.h"

// The device memory routines of the demo title (demo_device_memory.cpp).
void sub_8212F420(PPCContext& ctx, std::uint8_t* base);  // device memory allocate
void sub_8212F4B8(PPCContext& ctx, std::uint8_t* base);  // device memory free
void sub_821E7F68(PPCContext& ctx, std::uint8_t* base);  // register save, r26 to r31
void sub_821E7FB8(PPCContext& ctx, std::uint8_t* base);  // register restore, r26 to r31
