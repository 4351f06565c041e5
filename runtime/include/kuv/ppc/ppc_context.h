#pragma once

// The guest register context shared by translated code, overrides and the
// runtime. The offsets are fixed: translated code and host hooks address
// the members directly.

#include <cstddef>
#include <cstdint>

// 64-bit integer register; guest addresses are the low 32 bits. Host code
// reads the halves through the union, which GCC and Clang define.
union PPCRegister {
  std::uint64_t u64;
  std::int64_t s64;
  std::uint32_t u32;
  std::int32_t s32;
  std::uint16_t u16;
  std::uint8_t u8;
};

union PPCFPRegister {
  double f64;
  std::uint64_t u64;
};

union alignas(16) PPCVRegister {
  std::uint8_t u8[16];
  std::uint16_t u16[8];
  std::uint32_t u32[4];
  std::uint64_t u64[2];
  float f32[4];
};

// One byte per bit, 0 or 1.
struct PPCCRField {
  std::uint8_t lt;
  std::uint8_t gt;
  std::uint8_t eq;
  std::uint8_t so;
};

struct PPCXERRegister {
  std::uint8_t so;
  std::uint8_t ov;
  std::uint8_t ca;
  std::uint8_t reserved;
};

struct alignas(64) PPCContext {
  PPCRegister r3;       // 0x000: first argument and result
  PPCRegister r0;       // 0x008
  PPCRegister r1;       // 0x010: stack pointer
  PPCRegister r2;       // 0x018
  PPCRegister r4;       // 0x020
  PPCRegister r5;
  PPCRegister r6;
  PPCRegister r7;
  PPCRegister r8;
  PPCRegister r9;
  PPCRegister r10;
  PPCRegister r11;
  PPCRegister r12;
  PPCRegister r13;      // the guest thread's processor control block
  PPCRegister r14;
  PPCRegister r15;
  PPCRegister r16;
  PPCRegister r17;
  PPCRegister r18;
  PPCRegister r19;
  PPCRegister r20;
  PPCRegister r21;
  PPCRegister r22;
  PPCRegister r23;
  PPCRegister r24;
  PPCRegister r25;
  PPCRegister r26;
  PPCRegister r27;
  PPCRegister r28;
  PPCRegister r29;
  PPCRegister r30;
  PPCRegister r31;      // 0x0F8
  std::uint64_t lr;     // 0x100
  std::uint64_t ctr;    // 0x108
  PPCXERRegister xer;   // 0x110
  std::uint32_t reserved_xer;
  std::uint64_t reserved_address;  // 0x118: lwarx/stwcx. reservation
  std::uint32_t msr;    // 0x120
  PPCCRField cr0;       // 0x124
  PPCCRField cr1;
  PPCCRField cr2;
  PPCCRField cr3;
  PPCCRField cr4;
  PPCCRField cr5;
  PPCCRField cr6;
  PPCCRField cr7;
  std::uint32_t fpscr;  // 0x144: host floating-point control (MXCSR image)
  std::uint32_t vscr_sat;             // 0x148
  std::uint32_t indirect_call_target; // 0x14C: set before the resolver is called
  PPCFPRegister f[32];  // 0x150
  PPCVRegister v[128];  // 0x250
  std::uint8_t reserved_tail[48];    // 0xA50
};

static_assert(sizeof(PPCContext) == 2688);
static_assert(offsetof(PPCContext, r3) == 0x000);
static_assert(offsetof(PPCContext, r1) == 0x010);
static_assert(offsetof(PPCContext, r4) == 0x020);
static_assert(offsetof(PPCContext, r31) == 0x0F8);
static_assert(offsetof(PPCContext, lr) == 0x100);
static_assert(offsetof(PPCContext, msr) == 0x120);
static_assert(offsetof(PPCContext, fpscr) == 0x144);
static_assert(offsetof(PPCContext, indirect_call_target) == 0x14C);
static_assert(offsetof(PPCContext, f) == 0x150);

// Flush-to-zero and denormals-are-zero: set for vector work, clear for scalar.
inline constexpr std::uint32_t kPPCVectorFpMask = 0x8040;

// Host address of a guest address as translated code computes it: base +
// address, and 0x1000 further from 0xE0000000 on (the physical view there
// starts at physical 0x1000).
inline std::uint8_t* PPCHostAddress(std::uint8_t* base, std::uint32_t address) {
  return base + std::uint64_t{address} + (address >= 0xE0000000u ? 0x1000u : 0u);
}

// Every translated guest function and every override has this type.
using PPCFunc = void(PPCContext& ctx, std::uint8_t* base);

struct PPCFuncMapping {
  std::uint32_t guest;
  PPCFunc* host;
};
