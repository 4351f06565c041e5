#pragma once

// A native draw's geometry left bound on the guest device as the guest's
// stream, declaration and index setters would leave it: stream 0, the
// declaration slot and the index slot written on the host, each replaced
// buffer retired through the device's retirement queue, and each new
// binding recorded where the native indexed and utility draws read it. The
// work is six steps kept in a progress record, so that a retry after a
// failure resumes where the first attempt stopped.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

class GuestReader;

// The seven words that identify one model draw.
struct NativeModelDrawLayout {
  std::uint32_t vertex_buffer = 0;
  std::uint32_t index_buffer = 0;
  std::uint32_t declaration = 0;
  std::uint32_t stride = 0;
  std::uint32_t index_count = 0;
  std::uint32_t draw_item = 0;
  std::uint32_t vertex_shader_key = 0;
  bool operator==(const NativeModelDrawLayout&) const = default;
};

// One installation's progress, kept by its caller across a retry.
struct NativeGeometryInstallation {
  NativeModelDrawLayout layout;
  bool remembered = false;
  std::uint32_t device = 0;
  std::uint32_t steps = 0;  // the next step to run, 0 to 6
};

// Remembers the first attempt's inputs; a later attempt with others throws
// "geometry installation retry changed its inputs".
void CheckGeometryInstallationRetry(NativeGeometryInstallation& progress, std::uint32_t device,
                                    const NativeModelDrawLayout& layout);

// What differs between the callers of the device's retirement rule.
struct NativeRetirementRow {
  std::uint32_t frame = 0;  // stack the queue growth call takes
  std::uint32_t tag = 0;    // offset below r1 of the tag byte
  std::uint32_t return_address = 0;
  const char* stack_text = "";
  const char* tag_text = "";
};
inline constexpr NativeRetirementRow kStaticStreamRetirement{144, 64, 0x821374D0,
                                                             "invalid static geometry retirement stack",
                                                             "invalid static geometry retirement tag"};
inline constexpr NativeRetirementRow kStaticIndexRetirement{128, 48, 0x8213761C,
                                                            "invalid static geometry retirement stack",
                                                            "invalid static geometry retirement tag"};
// The guest setters' own rows: stream, index, texture, vertex and pixel
// shader.
inline constexpr NativeRetirementRow kStreamSetterRetirement{144, 64, 0x821374D0, "invalid stream setter guest stack",
                                                             "invalid stream setter tag address"};
inline constexpr NativeRetirementRow kIndexSetterRetirement{128, 48, 0x8213761C, "invalid index setter guest stack",
                                                            "invalid index setter tag address"};
inline constexpr NativeRetirementRow kTextureSetterRetirement{160, 80, 0x8213BBE0,
                                                              "invalid native texture setter stack",
                                                              "invalid native texture retirement tag"};
inline constexpr NativeRetirementRow kVertexShaderSetterRetirement{128, 48, 0x82149924,
                                                                   "invalid native shader setter stack",
                                                                   "invalid native shader retirement tag"};
inline constexpr NativeRetirementRow kPixelShaderSetterRetirement{128, 48, 0x82149664,
                                                                  "invalid native shader setter stack",
                                                                  "invalid native shader retirement tag"};

struct NativeRetirement {
  std::uint32_t branch = 0;  // 0 nothing bound, 1 chained to the link, 2 not busy, 3 queued
  std::uint32_t value = 0;
  std::uint32_t cursor = 0;
};

// Retires `previous` from device `device`: chained to the device's pending
// link, left alone when the device is not busy with it, else queued (the
// queue grown through the guest at 0x82141440 on a copy of `ctx` when
// full). Throws "invalid native resource retirement queue extent", the
// row's texts and "guest shader reference overflow". PlanDeviceRetirement,
// then CommitDeviceRetirement.
NativeRetirement RetireDeviceResource(const GuestReader& reader, const PPCContext& ctx, std::uint8_t* base,
                                      std::uint32_t device, std::uint32_t previous, const NativeRetirementRow& row);

// A retirement checked before its setter stores anything: the branch, and
// every read and destination of it that is known before a queue refill.
// Its host pointers hold for the setter's call.
struct NativeRetirementPlan {
  const NativeRetirementRow* row = nullptr;
  std::uint32_t device = 0;
  std::uint32_t previous = 0;
  std::uint32_t branch = 0;
  std::uint32_t stamp = 0;
  std::uint8_t* stamp_slot = nullptr;  // previous + 8
  bool full = false;
  std::uint32_t cursor = 0;                 // a queue with room
  std::uint8_t* entry = nullptr;            // its 8 bytes at the cursor
  std::uint8_t* cursor_word = nullptr;      // device + 0x335C
  std::uint32_t end_address = 0;            // device + 0x3360, read again after a refill
  const std::uint8_t* tag_byte = nullptr;   // r1 - T
};

// Reads and checks without storing: the fence stamp, the busy mask and the
// resource's word, the queue's extent (or, for a full queue, the refill's
// stack), the tag byte and every destination. A full queue marks the
// thread's static group boundary 5 here. Throws what RetireDeviceResource
// throws.
NativeRetirementPlan PlanDeviceRetirement(const GuestReader& reader, const PPCContext& ctx, std::uint32_t device,
                                          std::uint32_t previous, const NativeRetirementRow& row);
// The device record's first kNativeDeviceRecordExtent bytes (through the
// queue's end word) as one range checked writable: the setters check it
// once and the plan takes the device's words from it.
inline constexpr std::uint32_t kNativeDeviceRecordExtent = 0x3364;
NativeRetirementPlan PlanDeviceRetirement(const GuestReader& reader, const PPCContext& ctx, std::uint32_t device,
                                          std::uint8_t* device_record, std::uint32_t previous,
                                          const NativeRetirementRow& row);

// A full queue's refill answered a cursor the queue cannot take (or one
// that cannot be written): nothing was queued, and the stores before it
// stand.
class NativeRetirementRefillError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The plan's stores: the stamp, or the entry and the cursor after the
// refill a full queue runs on a copy of `ctx` (r3 device, r1 lowered by the
// row's frame, LR its return address; `ctx` itself unchanged). Throws only
// NativeRetirementRefillError, and what the guest's refill throws.
NativeRetirement CommitDeviceRetirement(const GuestReader& reader, const PPCContext& ctx, std::uint8_t* base,
                                        const NativeRetirementPlan& plan);

// Whether the calling thread captures a static group now: its tracker is
// installed and the group has not completed.
bool NativeStaticGroupCaptureActive();

// Logs one retirement decision while qel_native_retirement_audit is on:
// index 0 stream buffer, 1 index buffer; the first 8 of each (index,
// branch) and then powers of two. An unreadable descriptor word is logged
// as such.
void AuditNativeRetirement(const GuestReader& reader, std::uint32_t device, std::uint32_t index, std::uint32_t branch,
                           std::uint32_t previous, std::uint32_t value, std::uint32_t cursor) noexcept;
// For tests.
void ResetNativeRetirementAuditForTest();

struct NativeStreamBinding {
  std::uint32_t buffer = 0;
  std::uint32_t offset = 0;
  std::uint32_t stride = 0;
  bool operator==(const NativeStreamBinding&) const = default;
};
// The latest geometry bindings of each guest device, for the native draws;
// under the bridge mutex.
struct NativeGeometryBindings {
  std::map<std::pair<std::uint32_t, std::uint32_t>, NativeStreamBinding> streams;
  std::map<std::uint32_t, std::uint32_t> declarations;
  std::map<std::uint32_t, std::uint32_t> index_buffers;
};
NativeGeometryBindings& ProcessGeometryBindings();

// Kind 0 stream (device, 0), 1 declaration, 2 index buffer; takes the
// bridge gate and mutex.
void RecordNativeGeometryBinding(std::uint32_t kind, std::uint32_t device, const NativeModelDrawLayout& layout);
// A guest setter's binding: device stream binding map[(device, stream)],
// device index binding map[device]. Take the bridge gate, then the mutex
// (timed).
void RecordDeviceStreamBinding(std::uint32_t device, std::uint32_t stream, const NativeStreamBinding& binding);
void RecordDeviceIndexBinding(std::uint32_t device, std::uint32_t index_buffer);

// Runs the steps left in `progress`; `ctx` is a copy of the caller's guest
// context (the queue growth runs on a copy of it).
void RetireNativeStaticGeometry(const PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                                const NativeModelDrawLayout& layout, NativeGeometryInstallation& progress);

}  // namespace qel::native
