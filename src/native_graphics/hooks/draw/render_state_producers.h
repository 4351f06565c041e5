#pragma once

// The guest's render-state producers: thin overrides of the guest setters
// that each write (part of) one render word of the device. Each runs the
// guest setter, then publishes its class's word into the owned render-state
// table. Guest calls reach them through the function table, by address or
// from translated code alike.

#include <array>
#include <cstdint>

namespace qel::native {

struct RenderStateProducer {
  const char* name;
  std::uint32_t address;
  // The publication class: 1 (+0x28B8), 2 (+0x28B4), 4 (+0x28C8), 8
  // (+0x28BC), 16 (the nibble of +0x285F) or 32 (+0x2D40 non-zero).
  std::uint32_t publication_class;
};

inline constexpr std::array<RenderStateProducer, 37> kRenderStateProducers = {{
    {"sub_82134F58", 0x82134F58, 1},  {"sub_82134FE8", 0x82134FE8, 1},  {"sub_82135078", 0x82135078, 1},
    {"sub_82135108", 0x82135108, 1},  {"sub_82135198", 0x82135198, 1},  {"sub_82135208", 0x82135208, 1},
    {"sub_82135278", 0x82135278, 1},  {"sub_821352E8", 0x821352E8, 1},  {"sub_82135530", 0x82135530, 2},
    {"sub_82135578", 0x82135578, 2},  {"sub_821355A8", 0x821355A8, 2},  {"sub_821355E8", 0x821355E8, 2},
    {"sub_82135630", 0x82135630, 2},  {"sub_82135670", 0x82135670, 2},  {"sub_821356A0", 0x821356A0, 2},
    {"sub_821356E0", 0x821356E0, 2},  {"sub_82135720", 0x82135720, 2},  {"sub_82135750", 0x82135750, 2},
    {"sub_82135780", 0x82135780, 2},  {"sub_821357C0", 0x821357C0, 2},  {"sub_82135800", 0x82135800, 2},
    {"sub_82134EB8", 0x82134EB8, 4},  {"sub_82134EE8", 0x82134EE8, 4},  {"sub_82135948", 0x82135948, 4},
    {"sub_82135A10", 0x82135A10, 4},  {"sub_82135AB8", 0x82135AB8, 4},  {"sub_82136478", 0x82136478, 4},
    {"sub_82134F18", 0x82134F18, 8},  {"sub_821353E8", 0x821353E8, 8},  {"sub_821364C8", 0x821364C8, 8},
    {"sub_821364F8", 0x821364F8, 8},  {"sub_82135B08", 0x82135B08, 16}, {"sub_82135B40", 0x82135B40, 16},
    {"sub_82135B78", 0x82135B78, 16}, {"sub_82135BB0", 0x82135BB0, 16}, {"sub_82137988", 0x82137988, 16},
    {"sub_82137978", 0x82137978, 32},
}};

// After a producer's guest setter ran: its words into the owned table
// (PublishNativeRenderStateWith); a reader failure is one error line.
// Never throws. Guest thread; takes the bridge mutex (timed).
void PublishProducedRenderState(std::uint8_t* base, std::uint32_t device, std::uint32_t producer) noexcept;

// Each through the one boundary and its one-owner check; logs how many
// stand in the table ("Native render-state producers: installed=N of 37").
// False when a setter has no slot or another owner. UI thread, start-up.
bool InstallRenderStateProducers();

}  // namespace qel::native
