#pragma once

#include "kuv/ppc/ppc_context.h"

// The demo title's models drawn through the model render routine and the
// routines of its frees and pool (demo_hooked_models.cpp).
void sub_821A9E00(PPCContext& ctx, std::uint8_t* base);  // frame step: poses, frees and remakes
void sub_821A9E80(PPCContext& ctx, std::uint8_t* base);  // draws of both models
void sub_821C9C20(PPCContext& ctx, std::uint8_t* base);  // model render
void sub_821A1738(PPCContext& ctx, std::uint8_t* base);  // skinning palette writer
void sub_821C9478(PPCContext& ctx, std::uint8_t* base);  // skinning palette builder
void sub_820B2510(PPCContext& ctx, std::uint8_t* base);  // free and delete wrapper
void sub_821D3748(PPCContext& ctx, std::uint8_t* base);  // pool block release
void sub_821D3A40(PPCContext& ctx, std::uint8_t* base);  // pool release
void sub_821D3DC8(PPCContext& ctx, std::uint8_t* base);  // pool record assignment
