#pragma once

// The shared header of the translated guest code: the calling interface,
// guest memory access, guest calls and the trap hook.
//
// A guest function is named sub_ and its address. Calls between guest
// functions go through the runtime's function table, so that a host
// function installed in the table under a guest address (an override)
// receives every guest call of that address; the override can still call
// the translated function by its name.

#include <cstdint>
#include <cstring>

#include "kuv/byte_order.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/function_table.h"
#include "kuv/runtime/mmio_handler.h"

#define PPC_FUNC(name) void name(PPCContext& ctx, std::uint8_t* base)
#define PPC_FUNC_IMPL(name) PPC_FUNC(name)
#define PPC_EXTERN_FUNC(name) extern PPC_FUNC(name)

// The guest function table: one host pointer per 4-byte slot of the code
// range, at base + table + (t - code base) * 2.
inline constexpr std::uint32_t kPPCCodeBase = 0x820A0000;
inline constexpr std::uint32_t kPPCFunctionTable = 0x825A0000;
inline constexpr std::uint32_t kPPCTableRangeLast = 0x4BD7B7;

inline std::uint8_t* ppc_host_address(std::uint8_t* base, std::uint32_t address) {
  return PPCHostAddress(base, address);
}

#define PPC_LOAD_U8(address) (*ppc_host_address(base, (address)))
#define PPC_LOAD_U16(address) ::kuv::LoadBE16(ppc_host_address(base, (address)))
#define PPC_LOAD_U32(address) ::kuv::LoadBE32(ppc_host_address(base, (address)))
#define PPC_LOAD_U64(address) ::kuv::LoadBE64(ppc_host_address(base, (address)))
#define PPC_STORE_U8(address, value) (*ppc_host_address(base, (address)) = static_cast<std::uint8_t>(value))
#define PPC_STORE_U16(address, value) \
  ::kuv::StoreBE16(ppc_host_address(base, (address)), static_cast<std::uint16_t>(value))
#define PPC_STORE_U32(address, value) \
  ::kuv::StoreBE32(ppc_host_address(base, (address)), static_cast<std::uint32_t>(value))
#define PPC_STORE_U64(address, value) \
  ::kuv::StoreBE64(ppc_host_address(base, (address)), static_cast<std::uint64_t>(value))

// A 32-bit load that may hit the device-register window: the handler's
// value is the register value as it is, without byte swapping.
inline std::uint32_t ppc_mm_load_u32(std::uint8_t* base, std::uint32_t address) {
  if (static_cast<std::int32_t>(address) >= 0x7F000000) {
    std::uint32_t value = 0;
    kuv::runtime::MMIOHandler::global_handler()->CheckLoad(address, &value);
    return value;
  }
  return kuv::LoadBE32(ppc_host_address(base, address));
}
#define PPC_MM_LOAD_U32(address) ppc_mm_load_u32(base, (address))

// The table's function for `target`, or null (outside the range, or no
// entry).
inline PPCFunc* ppc_table_function(std::uint8_t* base, std::uint32_t target) {
  const std::uint32_t offset = target - kPPCCodeBase;
  if ((offset & ~7u) > kPPCTableRangeLast) return nullptr;
  PPCFunc* function = nullptr;
  std::memcpy(&function, base + kPPCFunctionTable + std::uint64_t{offset} * 2, sizeof(function));
  return function;
}

// The function for `target`: the table's, else the runtime resolver's,
// which reads the target from the context.
inline PPCFunc* ppc_resolve_function(PPCContext& ctx, std::uint8_t* base, std::uint32_t target) {
  if (PPCFunc* function = ppc_table_function(base, target)) return function;
  ctx.indirect_call_target = target;
  return kuv::runtime::ResolveIndirectFunction(target);
}

// A call of a guest address (bl): LR is the guest return address.
inline void ppc_call_guest(PPCContext& ctx, std::uint8_t* base, std::uint32_t target, std::uint32_t return_address) {
  PPCFunc* function = ppc_resolve_function(ctx, base, target);
  ctx.lr = return_address;
  function(ctx, base);
}

// An indirect call through CTR (bctrl).
inline void ppc_call_indirect(PPCContext& ctx, std::uint8_t* base, std::uint32_t target, std::uint32_t return_address) {
  ctx.ctr = target;
  ppc_call_guest(ctx, base, target, return_address);
}

#define PPC_CALL_GUEST(target, return_address) ppc_call_guest(ctx, base, (target), (return_address))
#define PPC_CALL_INDIRECT(target, return_address) ppc_call_indirect(ctx, base, (target), (return_address))

// Called at every trap whose condition holds; returns to the next guest
// instruction. Types: 0 division by zero, 20 and 26 debug-print service
// (r3 text, r4 length), 22 conditional trap, 25 no output. The host
// layer's guest bridge defines it.
void ppc_trap(PPCContext& ctx, std::uint8_t* base, std::uint16_t type);

// The demo title's guest functions.
PPC_EXTERN_FUNC(sub_8243A0D8);  // entry point
PPC_EXTERN_FUNC(sub_821A6560);  // engine loop
PPC_EXTERN_FUNC(sub_821A4BA0);  // step dispatch
PPC_EXTERN_FUNC(sub_821A4DE8);  // between-frame step
PPC_EXTERN_FUNC(sub_821BEAB0);  // heartbeat
PPC_EXTERN_FUNC(sub_821BEBF0);  // pacing setup
PPC_EXTERN_FUNC(sub_821FAC28);  // performance-counter read
PPC_EXTERN_FUNC(sub_821A5920);  // render entry
PPC_EXTERN_FUNC(sub_821A5A40);  // signal callback
PPC_EXTERN_FUNC(sub_821A5000);  // scene clear
PPC_EXTERN_FUNC(sub_8214E328);  // the CPU worker's wait
PPC_EXTERN_FUNC(sub_8213C410);  // range submission
PPC_EXTERN_FUNC(sub_8214E5B8);  // worker fence wait
PPC_EXTERN_FUNC(sub_82134FE8);  // render-state setter
PPC_EXTERN_FUNC(sub_82135078);  // render-state setter
PPC_EXTERN_FUNC(sub_82135108);  // render-state setter
PPC_EXTERN_FUNC(sub_82135198);  // render-state setter
PPC_EXTERN_FUNC(sub_82135208);  // render-state setter
PPC_EXTERN_FUNC(sub_82135278);  // render-state setter
PPC_EXTERN_FUNC(sub_821352E8);  // render-state setter
PPC_EXTERN_FUNC(sub_82135578);  // render-state setter
PPC_EXTERN_FUNC(sub_821355A8);  // render-state setter
PPC_EXTERN_FUNC(sub_82135630);  // render-state setter
PPC_EXTERN_FUNC(sub_82135670);  // render-state setter
PPC_EXTERN_FUNC(sub_821356A0);  // render-state setter
PPC_EXTERN_FUNC(sub_821356E0);  // render-state setter
PPC_EXTERN_FUNC(sub_82135750);  // render-state setter
PPC_EXTERN_FUNC(sub_82135780);  // render-state setter
PPC_EXTERN_FUNC(sub_821357C0);  // render-state setter
PPC_EXTERN_FUNC(sub_82135800);  // render-state setter
PPC_EXTERN_FUNC(sub_82135948);  // render-state setter
PPC_EXTERN_FUNC(sub_82135A10);  // render-state setter
PPC_EXTERN_FUNC(sub_82135AB8);  // render-state setter
PPC_EXTERN_FUNC(sub_82136478);  // render-state setter
PPC_EXTERN_FUNC(sub_821364C8);  // render-state setter
PPC_EXTERN_FUNC(sub_821364F8);  // render-state setter
PPC_EXTERN_FUNC(sub_82135B40);  // render-state setter
PPC_EXTERN_FUNC(sub_82135B78);  // render-state setter
PPC_EXTERN_FUNC(sub_82135BB0);  // render-state setter
PPC_EXTERN_FUNC(sub_82137988);  // render-state setter
PPC_EXTERN_FUNC(sub_8214EE50);  // worker initialisation
PPC_EXTERN_FUNC(sub_821E7F5C);  // worker initialisation register save helper
PPC_EXTERN_FUNC(sub_821E7F74);  // signal command and device defaults register save helper
PPC_EXTERN_FUNC(sub_821E7FAC);  // worker initialisation register restore helper
PPC_EXTERN_FUNC(sub_821E7FC4);  // signal command and device defaults register restore helper
PPC_EXTERN_FUNC(sub_8214EFF8);  // device defaults
PPC_EXTERN_FUNC(sub_8214EAD0);  // worker thread
PPC_EXTERN_FUNC(sub_8213D1C8);  // device drain (demo_gpu_worker.cpp)
PPC_EXTERN_FUNC(sub_8214E8E0);  // worker loop (demo_gpu_worker.cpp)
PPC_EXTERN_FUNC(sub_8214E640);  // worker commands
PPC_EXTERN_FUNC(sub_8214E488);  // worker state application
PPC_EXTERN_FUNC(sub_821A8C00);  // worker job
PPC_EXTERN_FUNC(sub_821A5180);  // mesh draw
PPC_EXTERN_FUNC(sub_821A5E40);  // corner constants
PPC_EXTERN_FUNC(sub_821A5080);  // render helper
PPC_EXTERN_FUNC(sub_821A3BA0);  // render helper's bucket routine
PPC_EXTERN_FUNC(sub_821A7000);  // render callbacks (demo_frame_loop.cpp)
PPC_EXTERN_FUNC(sub_821A7010);
PPC_EXTERN_FUNC(sub_821A7020);
PPC_EXTERN_FUNC(sub_821A7030);
PPC_EXTERN_FUNC(sub_821A7040);
PPC_EXTERN_FUNC(sub_821A7050);
PPC_EXTERN_FUNC(sub_821A7060);
PPC_EXTERN_FUNC(sub_821A7070);  // view listener, per view
PPC_EXTERN_FUNC(sub_821A7080);  // view listener, per HUD phase
PPC_EXTERN_FUNC(sub_821A7090);  // the second view's draw
PPC_EXTERN_FUNC(sub_821A70A0);  // dispatcher slot 0, the scene begin
PPC_EXTERN_FUNC(sub_821A70E0);  // the map-effect manager's gather
PPC_EXTERN_FUNC(sub_821A8000);  // render list step (demo_render_list.cpp)
PPC_EXTERN_FUNC(sub_821A8500);  // retained scene draw (demo_scene_draw.cpp)
PPC_EXTERN_FUNC(sub_821A8900);  // resource-state step (demo_between_frames.cpp)
PPC_EXTERN_FUNC(sub_821A8910);  // static-group producer (demo_between_frames.cpp)
PPC_EXTERN_FUNC(sub_821BEB38);  // tick read
PPC_EXTERN_FUNC(sub_82151460);  // present
PPC_EXTERN_FUNC(sub_821512D8);  // swap
PPC_EXTERN_FUNC(sub_82151168);  // present path (demo_present_steps.cpp): gamma change
PPC_EXTERN_FUNC(sub_82151050);  // register setup
PPC_EXTERN_FUNC(sub_82151080);  // EDRAM retraining
PPC_EXTERN_FUNC(sub_82150D60);  // scaler update
PPC_EXTERN_FUNC(sub_821507F8);  // scaler setup
PPC_EXTERN_FUNC(sub_821377E8);  // present commands
PPC_EXTERN_FUNC(sub_8213D160);  // ring reservation
PPC_EXTERN_FUNC(sub_82142220);  // current gamma ramp
PPC_EXTERN_FUNC(sub_82142278);  // current piecewise gamma ramp
PPC_EXTERN_FUNC(sub_82147028);  // front buffer
PPC_EXTERN_FUNC(sub_821475C8);  // frame allocations
PPC_EXTERN_FUNC(sub_8214F1D8);  // present done
PPC_EXTERN_FUNC(sub_821E7F6C);  // present register save helper
PPC_EXTERN_FUNC(sub_821E7FBC);  // present register restore helper
PPC_EXTERN_FUNC(sub_8212EA20);  // XInputGetState
PPC_EXTERN_FUNC(sub_821FCA78);  // delay
PPC_EXTERN_FUNC(sub_8243B230);  // wait for an object
PPC_EXTERN_FUNC(sub_8243A000);  // worker-callback registration
PPC_EXTERN_FUNC(sub_823C1108);  // audio decoder constructor
PPC_EXTERN_FUNC(sub_823C1F88);  // before an audio decode
PPC_EXTERN_FUNC(sub_82134F58);  // render-state setter, field 0
PPC_EXTERN_FUNC(sub_82135530);  // render-state setter, field 1
PPC_EXTERN_FUNC(sub_82134EB8);  // render-state setter, field 2
PPC_EXTERN_FUNC(sub_82134F18);  // render-state setter, field 3
PPC_EXTERN_FUNC(sub_82135B08);  // render-state setter, field 4
PPC_EXTERN_FUNC(sub_82137978);  // render-state setter, field 5
PPC_EXTERN_FUNC(sub_821394D8);  // fence record begin
PPC_EXTERN_FUNC(sub_82139508);  // fence record end
PPC_EXTERN_FUNC(sub_8213C788);  // fence producer
PPC_EXTERN_FUNC(sub_82139228);  // statistics flip
PPC_EXTERN_FUNC(sub_82138858);  // monitor notification
PPC_EXTERN_FUNC(sub_821E7F78);  // register save helper
PPC_EXTERN_FUNC(sub_821E7FC8);  // register restore helper
PPC_EXTERN_FUNC(sub_821E7F60);  // immediate draw's register save helper, r22 to r31
PPC_EXTERN_FUNC(sub_821E7FB0);  // immediate draw's register restore helper
PPC_EXTERN_FUNC(sub_821FD8F8);  // immediate draw (demo_utility_draw.cpp)
PPC_EXTERN_FUNC(sub_82139148);  // swap bracket
PPC_EXTERN_FUNC(sub_821E7F7C);  // swap register save helper
PPC_EXTERN_FUNC(sub_821E7FCC);  // swap register restore helper
