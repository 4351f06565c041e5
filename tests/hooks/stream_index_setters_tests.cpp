// The stream and index setters over the demo's guest setters as the
// oracle: the device words, the retirement of the replaced buffer and the
// binding map, for the binds the guest makes and for the ones whose checks
// leave the call to the guest's setter.

#include "native_graphics/hooks/draw/stream_index_setters.h"

#include <gtest/gtest.h>

#include <string>

#include "device_setter_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native::setter_test {
namespace {

using StreamIndexSetters = DeviceSetterWorld;

// Bit 51 of the 64-bit dirty word at device + 0x10.
constexpr std::uint64_t kLayoutChanged = std::uint64_t{1} << 51;

// A retirement queue entry: the resource's address divided by 4 in the high word, with the tag in
// the top bit, which the shift frees, and all ones in the low word. 0x82104100 gives 0x20841040,
// tagged 0xA0841040.
std::uint64_t Entry(std::uint32_t resource, bool tagged) {
  return (std::uint64_t{(tagged ? 0x80000000u : 0u) | (resource >> 2)} << 32) | 0xFFFFFFFFu;
}

// Each case runs one context through the oracle and then through the native setter and compares
// the memory both leave. The values checked one by one afterwards show that the case took the
// branch its title names.
TEST_F(StreamIndexSetters, StreamBindsAsTheGuestsSetterDoes) {
  struct Case {
    const char* title;
    std::uint32_t buffer;
    std::uint32_t offset;
    std::uint32_t stride;
    std::uint32_t stamp;   // the device's fence stamp
    std::uint32_t cursor;  // kQueue + kQueueSize: full
    std::uint8_t tag;      // the byte at r1 - 64
    std::uint32_t data;    // the buffer's data address
    // The low 29 bits of the data address plus the offset: 0x40012300 and 0x20 give 0x00012320.
    // From 0xE0000000 up another 0x1000 is added, so 0xE0012300 gives 0x00013300.
    std::uint32_t fetch;   // fetch word 0 afterwards (0: unchanged)
    // The buffer's 0x100 bytes minus the offset, wrapping in 32 bits: 0x20 leaves 0xE0, 0x180
    // gives 0xFFFFFF80.
    std::uint32_t bytes;   // fetch word 1 afterwards
    // The low byte of stride / 4: 16 gives 4, 3 rounds down to 0, and 1024 gives 256, whose low
    // byte is 0.
    std::uint8_t stride_byte;
    // Not derivable from the stored byte: strides 3 and 1024 both store 0, yet only 1024 sets the
    // bit.
    bool layout_changed;
    std::uint32_t entry_at;  // 0: nothing queued
    bool tagged;
  };
  const std::uint32_t full = kQueue + kQueueSize;
  const Case cases[] = {
      {"bind, the old buffer queued with its tag", kBuffer, 0x20, 16, 0, kQueue, 0x80, 0x40012300, 0x00012320, 0xE0, 4,
       false, kQueue, true},
      {"buffer 0: no fetch words, still retired", 0, 0x20, 16, 0, kQueue, 0x80, 0x40012300, 0, 0, 4, false, kQueue,
       true},
      {"stride 3: byte 0, no layout bit", kBuffer, 0, 3, 0, kQueue, 0, 0x40012300, 0x00012300, 0x100, 0, false, kQueue,
       false},
      {"stride 1024: the low byte, the layout bit", kBuffer, 0, 1024, 0, kQueue, 0, 0x40012300, 0x00012300, 0x100, 0,
       true, kQueue, false},
      {"stride 20 differs from the built one", kBuffer, 0, 20, 0, kQueue, 0, 0x40012300, 0x00012300, 0x100, 5, true,
       kQueue, false},
      {"offset past the size: the wrapped difference", kBuffer, 0x180, 16, 0, kQueue, 0, 0x40012300, 0x00012480,
       0xFFFFFF80u, 4, false, kQueue, false},
      {"data at 0xE0000000 and up: the extra page", kBuffer, 0, 16, 0, kQueue, 0, 0xE0012300, 0x00013300, 0x100, 4,
       false, kQueue, false},
      {"a fence stamp beats the busy mask", kBuffer, 0, 16, 0x77, kQueue, 0x80, 0x40012300, 0x00012300, 0x100, 4, false,
       0, false},
      {"a tag word's other bits stay out", kBuffer, 0, 16, 0, kQueue + 8, 0x7F, 0x40012300, 0x00012300, 0x100, 4, false,
       kQueue + 8, false},
      {"a full queue refills on a copy", kBuffer, 0, 16, 0, full, 0x80, 0x40012300, 0x00012300, 0x100, 4, false,
       kRefilledQueue, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    WriteDevice();
    ForgetBindings();
    Seen() = StandIns{};
    SetWord(kBuffer + 24, c.data);
    // A nonzero stamp goes into the old buffer's word at + 8 instead of an entry into the queue.
    SetWord(kDevice + kDeviceRetirementTagOffset, c.stamp);
    SetWord(kDevice + kDeviceRetirementCursorOffset, c.cursor);
    // The last argument holds the dirty bits to set, here 44 and 0. They avoid bit 51, which is
    // checked on its own.
    const PPCContext ctx = Context(1, c.buffer, c.offset, c.stride, 0x0000100000000001ull);
    // The tag lies in the 144-byte frame the guest's setter opens below r1, 80 bytes above its
    // base. Both runs read it, so it is written before the oracle.
    Host(ctx.r1.u32 - 64)[0] = c.tag;
    const std::uint32_t fetch_before = Word(kDevice + 0x6F0);
    const Memory expected = Oracle(kStreamSetter, ctx);

    const PPCContext after = Native(kStreamSetter, ctx);
    EXPECT_EQ(FirstDifference(expected, Take()), 0u);
    // The memory would match as well if the native path had handed the call to the guest's setter.
    EXPECT_EQ(Seen().stream, 0) << "the guest's setter ran";
    // One word per stream, so + 4 is stream 1.
    EXPECT_EQ(Word(kDevice + 0x2F9C + 4), c.buffer);
    EXPECT_EQ(Word(kDevice + 0x6F0), c.fetch != 0 ? c.fetch : fetch_before);
    if (c.buffer != 0) {
      EXPECT_EQ(Word(kDevice + 0x6F4), c.bytes);
    }
    EXPECT_EQ(Host(kDevice + 0x2FE1)[0], c.stride_byte);
    const std::uint64_t dirty = U64(kDevice + 0x10);
    EXPECT_EQ((dirty & kLayoutChanged) != 0, c.layout_changed);
    EXPECT_EQ((dirty & 0x0000100000000001ull) != 0, c.buffer != 0);
    if (c.entry_at != 0) {
      EXPECT_EQ(U64(c.entry_at), Entry(kOldBuffer, c.tagged));
      EXPECT_EQ(Word(kDevice + kDeviceRetirementCursorOffset), c.entry_at + 8);
    } else {
      EXPECT_EQ(Word(kOldBuffer + 8), c.stamp);
      EXPECT_EQ(Word(kDevice + kDeviceRetirementCursorOffset), c.cursor);
    }
    EXPECT_EQ(Seen().refills, c.cursor == full ? 1 : 0);
    if (c.cursor == full) {
      // The refill gets a copy of the context that looks like the guest's own call: r1 lowered by
      // the frame, lr the return address 0xC0 into the setter at 0x82137410.
      EXPECT_EQ(Seen().refill_r1, ctx.r1.u32 - 144);
      EXPECT_EQ(Seen().refill_r3, kDevice);
      EXPECT_EQ(Seen().refill_lr, 0x821374D0u);
    }
    EXPECT_EQ(after.r1.u64, ctx.r1.u64);
    EXPECT_EQ(after.r3.u64, ctx.r3.u64);
    EXPECT_EQ(after.lr, ctx.lr) << "the caller's context changed";
    // The map holds the arguments as passed, and buffer 0 is recorded rather than erased.
    EXPECT_EQ(Bindings().streams.at({kDevice, 1u}), (NativeStreamBinding{c.buffer, c.offset, c.stride}));
  }
}

TEST_F(StreamIndexSetters, IndexBindsAsTheGuestsSetterDoes) {
  struct Case {
    const char* title;
    std::uint32_t index_buffer;
    std::uint32_t stamp;
    std::uint32_t cursor;
    // 1 lets the old buffer be stamped or queued, 2 keeps it out of both.
    std::uint32_t busy;  // the old buffer's state word
    std::uint8_t tag;    // the byte at r1 - 48
    std::uint32_t entry_at;
  };
  const std::uint32_t full = kQueue + kQueueSize;
  const Case cases[] = {
      {"bind, the old buffer queued", kBuffer, 0, kQueue, 1, 0x80, kQueue},
      {"unbind: still retired, 0 recorded", 0, 0, kQueue, 1, 0x00, kQueue},
      {"not busy: left alone", kBuffer, 0, kQueue, 2, 0x80, 0},
      {"stamped", kBuffer, 0x55, kQueue, 1, 0x80, 0},
      {"full queue", kBuffer, 0, full, 1, 0xC0, kRefilledQueue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    WriteDevice();
    ForgetBindings();
    Seen() = StandIns{};
    SetWord(kDevice + kDeviceRetirementTagOffset, c.stamp);
    SetWord(kDevice + kDeviceRetirementCursorOffset, c.cursor);
    SetWord(kOldBuffer, c.busy);
    const PPCContext ctx = Context(c.index_buffer);
    // 80 bytes above the base of this setter's 128-byte frame. Only the top bit counts: 0xC0 tags
    // as 0x80 does.
    Host(ctx.r1.u32 - 48)[0] = c.tag;
    const Memory expected = Oracle(kIndexSetter, ctx);

    const PPCContext after = Native(kIndexSetter, ctx);
    EXPECT_EQ(FirstDifference(expected, Take()), 0u);
    EXPECT_EQ(Seen().index, 0);
    EXPECT_EQ(Word(kDevice + 0x2F84), c.index_buffer);
    // 0 covers both the stamped and the idle buffer; the memory comparison alone tells those
    // apart.
    if (c.entry_at != 0) {
      EXPECT_EQ(U64(c.entry_at), Entry(kOldBuffer, c.tag >= 0x80));
    }
    if (c.cursor == full) {
      EXPECT_EQ(Seen().refill_r1, ctx.r1.u32 - 128);
      EXPECT_EQ(Seen().refill_lr, 0x8213761Cu);
    }
    EXPECT_EQ(after.lr, ctx.lr);
    EXPECT_EQ(Bindings().index_buffers.at(kDevice), c.index_buffer);
  }
}

// A failed check before the first store leaves the call to the guest's
// setter (logged at the boundary), the device as the guest leaves it and the
// guest setter's binding in the map.
TEST_F(StreamIndexSetters, AFailedCheckLeavesTheCallToTheGuestsSetter) {
  struct Case {
    const char* title;
    std::uint32_t setter;
    std::uint32_t stream;
    std::uint32_t r1;
    std::uint32_t cursor;
    std::uint32_t device;
    // False where an address would wrap around 32 bits; the oracle is not run for those.
    bool guest_survives;  // the demo's setter can run this call
    const char* error;
  };
  const std::uint32_t full = kQueue + kQueueSize;
  const std::uint32_t top = qel::test::kGuestStackTop;
  // r1 = 100 is above the tag offsets 64 and 48 but below the frames of 144 and 128 bytes, so it
  // is paired with a full queue, whose refill needs the frame. r1 = 40 is too low even for the
  // tag. Entries take 8 bytes, which makes kQueue + 4 unaligned.
  const Case cases[] = {
      {"stream 16", kStreamSetter, 16, top, kQueue, kDevice, true, "invalid native vertex stream"},
      {"an unaligned cursor", kStreamSetter, 1, top, kQueue + 4, kDevice, true,
       "invalid native resource retirement queue extent"},
      {"index: an unaligned cursor", kIndexSetter, 0, top, kQueue + 4, kDevice, true,
       "invalid native resource retirement queue extent"},
      {"r1 below the frame, queue full", kStreamSetter, 1, 100, full, kDevice, false,
       "invalid stream setter guest stack"},
      {"r1 below the tag", kStreamSetter, 1, 40, kQueue, kDevice, false, "invalid stream setter tag address"},
      {"index: r1 below the frame", kIndexSetter, 0, 100, full, kDevice, false, "invalid index setter guest stack"},
      {"index: r1 below the tag", kIndexSetter, 0, 40, kQueue, kDevice, false, "invalid index setter tag address"},
      {"a device near 2^32", kStreamSetter, 1, top, kQueue, 0xFFFFFFF8u, false, "guest shader reference overflow"},
      {"index: a device near 2^32", kIndexSetter, 0, top, kQueue, 0xFFFFFF00u, false,
       "guest shader reference overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    WriteDevice();
    ForgetBindings();
    Seen() = StandIns{};
    SetWord(kDevice + kDeviceRetirementCursorOffset, c.cursor);
    const bool stream = c.setter == kStreamSetter;
    PPCContext ctx = stream ? Context(c.stream, kBuffer, 0, 16, 0x1000) : Context(kBuffer);
    ctx.r1.u64 = c.r1;
    ctx.r3.u64 = c.device;
    // Without an oracle run the memory must stay exactly as it is here, so a store ahead of the
    // failed check shows up.
    Memory expected = Take();
    if (c.guest_survives) {
      Host(ctx.r1.u32 - (stream ? 64 : 48))[0] = 0x80;
      expected = Oracle(c.setter, ctx);
    }
    Seen().translated_only = !c.guest_survives;
    qel::test::LogCapture log;

    Native(c.setter, ctx);
    EXPECT_EQ(FirstDifference(expected, Take()), 0u) << "a store came before the failed check";
    EXPECT_EQ(stream ? Seen().stream : Seen().index, 1) << "the guest's setter did not run";
    EXPECT_TRUE(log.Contains(std::string(stream ? "override \"sub_82137410\"" : "override \"sub_821375C0\"") + " at " +
                             (stream ? "82137410" : "821375C0") + " failed: " + c.error))
        << log.Text();
    // The bind is recorded although the native path refused it, since the guest's setter took it
    // over.
    const NativeGeometryBindings bindings = Bindings();
    if (stream) {
      EXPECT_EQ(bindings.streams.at({c.device, c.stream}), (NativeStreamBinding{kBuffer, 0, 16}));
    } else {
      EXPECT_EQ(bindings.index_buffers.at(c.device), kBuffer);
    }
  }
}

// A refill that answers a cursor the queue cannot take comes after the
// stream's fetch words: the guest's setter runs the call again and queues
// the old buffer once, as it alone would have.
TEST_F(StreamIndexSetters, ABadRefillCursorEndsAsTheGuestsSetterAlone) {
  for (const std::uint32_t setter : {kStreamSetter, kIndexSetter}) {
    SCOPED_TRACE(setter == kStreamSetter ? "stream" : "index");
    WriteDevice();
    ForgetBindings();
    Seen() = StandIns{};
    SetWord(kDevice + kDeviceRetirementCursorOffset, kQueue + kQueueSize);
    const PPCContext ctx = setter == kStreamSetter ? Context(1, kBuffer, 0, 16, 0x1000) : Context(kBuffer);
    const Memory expected = Oracle(setter, ctx);
    // Set after the oracle, so its refill is good and only the native call meets the bad cursor.
    Seen().bad_refills = 1;
    qel::test::LogCapture log;

    Native(setter, ctx);
    EXPECT_EQ(FirstDifference(expected, Take()), 0u);
    EXPECT_EQ(setter == kStreamSetter ? Seen().stream : Seen().index, 1);
    EXPECT_EQ(Seen().refills, 1) << "the guest's setter finds the queue the refill left";
    // One entry, zeros behind it and a cursor moved by 8: the broken-off native attempt queued
    // nothing, and the guest's rerun found room without a second refill.
    EXPECT_EQ(U64(kRefilledQueue), Entry(kOldBuffer, false));
    EXPECT_EQ(U64(kRefilledQueue + 8), 0u) << "queued twice";
    EXPECT_EQ(Word(kDevice + kDeviceRetirementCursorOffset), kRefilledQueue + 8);
    // Worded unlike a check that fails up front, because the refill, a guest routine, had already
    // run.
    EXPECT_TRUE(log.Contains("failed after the guest routine: invalid native resource retirement queue extent"))
        << log.Text();
    const NativeGeometryBindings bindings = Bindings();
    if (setter == kStreamSetter) {
      EXPECT_EQ(bindings.streams.at({kDevice, 1u}), (NativeStreamBinding{kBuffer, 0, 16}));
    } else {
      EXPECT_EQ(bindings.index_buffers.at(kDevice), kBuffer);
    }
  }
}

// The flag is checked before any recording: both calls go straight to the guest's setters and the
// map stays empty.
TEST_F(StreamIndexSetters, WithThePathOffTheGuestsSetterRunsAndNothingIsRecorded) {
  FLAGS_qel_native_shader_bridge_storage_() = false;
  const PPCContext ctx = Context(1, kBuffer, 0, 16, 0x1000);
  Native(kStreamSetter, ctx);
  Native(kIndexSetter, Context(kBuffer));
  EXPECT_EQ(Seen().stream, 1);
  EXPECT_EQ(Seen().index, 1);
  EXPECT_TRUE(Bindings().streams.empty());
  EXPECT_TRUE(Bindings().index_buffers.empty());
}

TEST_F(StreamIndexSetters, TheAuditTellsEachRetirementByKindAndBranch) {
  FLAGS_qel_native_retirement_audit_storage_() = true;
  SetWord(kDevice + 0x3354, 0xABCD);
  Host(qel::test::kGuestStackTop - 64)[0] = 0x80;
  qel::test::LogCapture log;
  Native(kStreamSetter, Context(1, kBuffer, 0, 16, 0x1000));
  Native(kIndexSetter, Context(0));
  // The value is the entry's high word: 0x82104100 / 4 with the top bit added for the tag 0x80.
  EXPECT_TRUE(
      log.Contains("Native retirement: index=0 branch=3 count=1 device=82100000 previous=82104100 "
                   "value=A0841040 cursor=82105000 descriptor=0000ABCD"))
      << log.Text();
  // The count is 1 again, so index retirements are counted apart from stream ones.
  EXPECT_TRUE(log.Contains("Native retirement: index=1 branch=3 count=1 device=82100000 previous=82104100 "))
      << log.Text();
}

}  // namespace
}  // namespace qel::native::setter_test
