/*
 * Checks how guest addresses become host pointers, first through GuestReader alone, then through
 * the typed readers, the post view and the read windows built on it. Refusals are compared by
 * their exact text, so changing a message or the order of the checks breaks these tests. Several
 * tests set the heap-reads flag to choose between the page-table check and the operating system's
 * check. Windows answer from their validated range and hand everything outside it to their parent.
 */
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <thread>
#include <vector>

#include "guest_memory_fixture.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_post_memory.h"
#include "native_graphics/bridge/guest_read_window.h"

namespace qel::native::test {
namespace {

TEST_F(GuestMemoryTest, ReaderAcceptsOnlyTheRuntimeMemoryBase) {
  EXPECT_EQ(ErrorOf([&] { GuestReader(memory.virtual_membase() + 0x1000, &memory); }),
            "native bridge guest memory mismatch");
  EXPECT_EQ(ErrorOf([&] { GuestReader(memory.virtual_membase(), nullptr); }), "native bridge guest memory mismatch");
  // Without a kernel the runtime has no memory to compare with.
  EXPECT_EQ(ErrorOf([&] { GuestReader{memory.virtual_membase()}; }), "native bridge guest memory mismatch");
}

TEST_F(GuestMemoryTest, BytesChecksEveryRange) {
  struct Case {
    std::uint32_t address;
    std::uint64_t length;
    std::string error;
  };
#ifdef _WIN32
  // The host pages are committed through another view of the same memory.
  const std::string aliased_error;
#else
  // Without a system query the fallback trusts the heap that owns the address.
  const std::string aliased_error = "unreadable guest shader memory";
#endif
  // The rows near the top of the address space separate two checks: 0xFFFFFFF0 + 16 is exactly
  // 2^32, which passes the address check and fails on readability, while 17 bytes end one past it
  // and fail as an address. The row at kReadOnlyPage + 0xFFC has four readable bytes and four on
  // the next page, so a check of the first page alone would accept it.
  const Case cases[] = {
      {kWritable, 16, ""},
      {kWritable, kWritableSize + 0x1000, ""},  // into the read-only page
      {kReadOnlyPage, 0x1000, ""},
      {kReservedPage, 4, "unreadable guest shader memory"},
      {kReadOnlyPage + 0xFFC, 8, "unreadable guest shader memory"},
      {0x00050000, 4, "unreadable guest shader memory"},  // free
      {0x7F000000, 4, "unreadable guest shader memory"},  // device registers
      {0, 0, "invalid guest shader address"},
      {0, 4, "invalid guest shader address"},
      {0x00050000, 0, ""},  // zero length: translated, nothing checked
      {0xFFFFFFF0, 16, "unreadable guest shader memory"},  // ends exactly at 2^32
      {0xFFFFFFF0, 17, "invalid guest shader address"},
      {kLastLargePage + 0xFFFFF0, 0x20, "native bridge range crosses noncontiguous guest heaps"},
      {kAliasInSmallView, 16, aliased_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.address << " +" << c.length);
    const std::uint8_t* host = nullptr;
    EXPECT_EQ(ErrorOf([&] { host = reader.Bytes(c.address, c.length); }), c.error);
    // After a refusal host is still null, so the pointer is compared just for the accepted rows.
    if (c.error.empty()) {
      EXPECT_EQ(host, reader.HostAddress(c.address));
    }
  }
}

TEST_F(GuestMemoryTest, CrossingHeapsFailsEvenWhenBothPartsAreReadable) {
  Commit(kLastLargePage, 0x1000000, kReadWrite);
  // Both sides are first shown to be readable on their own. The 32 bytes end at 0xE0000010, 16
  // past the border, so the last refusal comes from the crossing and not from an unmapped page.
  EXPECT_EQ(ErrorOf([&] { reader.Bytes(0xDFFFFFF0, 16); }), "");
  EXPECT_EQ(ErrorOf([&] { reader.Bytes(kFirstSmallPhysicalPage, 16); }), "");
  EXPECT_EQ(ErrorOf([&] { reader.Bytes(0xDFFFFFF0, 32); }), "native bridge range crosses noncontiguous guest heaps");
}

TEST_F(GuestMemoryTest, OperatingSystemCheckAloneGivesTheSameAnswers) {
  FLAGS_qel_native_guest_heap_reads_storage_() = false;
  EXPECT_EQ(ErrorOf([&] { reader.Bytes(kWritable, kWritableSize + 0x1000); }), "");
  EXPECT_EQ(ErrorOf([&] { reader.Bytes(kReadOnlyPage + 0xFFC, 8); }), "unreadable guest shader memory");
  EXPECT_EQ(ErrorOf([&] { reader.Bytes(kFirstSmallPhysicalPage + 0x10, 16); }), "");
}

// Collects the bare message text, without the logger's pattern. base_sink holds its mutex around
// sink_it_, so appends from different threads do not overlap; the test reads lines after joining
// the worker.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is a view into the logger's message and may not outlive this call, so it is
    // copied.
    lines.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}
};

TEST_F(GuestMemoryTest, EachThreadLogsThePageTableCheckOnce) {
  auto sink = std::make_shared<LineSink>();
  kuv::AddSink(sink);
  kuv::GetLogger("core")->set_level(spdlog::level::info);
  const std::string expected = "Native guest read: SDK committed-region validation active, heap=0x0";
  struct Case {
    bool heap_reads;
    std::size_t lines;
  };
  // The expected counts are running totals, because the sink keeps the lines of earlier rounds:
  // the round with the flag off adds none, and each of the next two adds one.
  for (const Case c : {Case{false, 0}, Case{true, 1}, Case{true, 2}}) {
    FLAGS_qel_native_guest_heap_reads_storage_() = c.heap_reads;
    // A new thread per round starts with no record of having logged. Its three reads must still
    // produce a single line.
    std::thread([&] {
      for (int i = 0; i < 3; ++i) reader.Bytes(kWritable + 64 * i, 64);
    }).join();
    std::size_t found = 0;
    for (const std::string& line : sink->lines) found += line == expected;
    EXPECT_EQ(found, c.lines) << c.heap_reads;
  }
}

TEST_F(GuestMemoryTest, TypedReadersSwapEveryWord) {
  // Word i holds 0x01020300 + i, so a wrong index or a missing byte swap changes the value read.
  for (std::uint32_t i = 0; i < 16; ++i) SetWord(kWritable + 4 * i, 0x01020300 + i);
  EXPECT_EQ(ReadGuestWords4(reader, kWritable), (std::array<std::uint32_t, 4>{0x01020300, 0x01020301, 0x01020302,
                                                                              0x01020303}));
  EXPECT_EQ(ReadGuestWords6(reader, kWritable)[5], 0x01020305u);
  EXPECT_EQ(ReadGuestWords10(reader, kWritable)[9], 0x01020309u);
  // The word at the lower address lands in the low half of the pair, and the word at +4 in the
  // high half.
  EXPECT_EQ(ReadGuestU32Pair(reader, kWritable), 0x0102030101020300ull);
  kuv::StoreBEFloat(Host(kWritable), 1.5f);
  // Offset 60 is 4 * 15, the matrix's last element.
  kuv::StoreBEFloat(Host(kWritable + 60), -2.0f);
  EXPECT_EQ(ReadGuestVec3(reader, kWritable)[0], 1.5f);
  EXPECT_EQ(ReadGuestMatrix(reader, kWritable)[15], -2.0f);
  // A matrix is 64 bytes, so 16 of them lie on the readable page and 48 on the reserved one.
  EXPECT_EQ(ErrorOf([&] { ReadGuestMatrix(reader, kReadOnlyPage + 0xFF0); }), "unreadable guest shader memory");
  const GuestPostMemory post(reader);
  const PostGuestMemory& post_memory = post;
  EXPECT_EQ(post_memory.Bytes(kWritable, 4), reader.Bytes(kWritable, 4));
  EXPECT_EQ(ErrorOf([&] { post_memory.Bytes(0, 4); }), "invalid guest shader address");
}

TEST_F(GuestMemoryTest, WindowServesReadsInsideAndFallsBackOutside) {
  const NativeSceneCpuWindow<GuestReader> window(reader, kWritable + 0x100, 0x100);
  EXPECT_EQ(window.Bytes(kWritable + 0x100, 0x100), Host(kWritable + 0x100));
  // Hit answers null instead of throwing when the range is not wholly inside: here it ends one
  // byte late, and below it starts one byte early.
  EXPECT_EQ(window.Hit(kWritable + 0x100, 0x101), nullptr);
  EXPECT_EQ(window.Bytes(kWritable + 0x100, 0x101), Host(kWritable + 0x100));  // through the reader
  EXPECT_EQ(window.Hit(kWritable + 0xFF, 1), nullptr);
  EXPECT_EQ(ErrorOf([&] { window.Bytes(kReservedPage, 4); }), "unreadable guest shader memory");

  SetWord(kWritable + 0x1F0, 0xAABBCCDD);
  // Four words from +0x1F0 end at +0x200, exactly the window's end. Ten words end at +0x218 and
  // must leave the window's fast path.
  EXPECT_EQ(window.ReadWords4(kWritable + 0x1F0)[0], 0xAABBCCDDu);
  EXPECT_EQ(ReadGuestWords10InWindow(window, kWritable + 0x1F0)[0], 0xAABBCCDDu);  // crosses the end: checked

  const NativeSceneCpuWindow<NativeSceneCpuWindow<GuestReader>> nested(window, kWritable + 0x180, 0x10);
  // The three reads lie in the nested window, in its parent alone, and in neither, so each level
  // of the fallback is used once.
  EXPECT_EQ(nested.BytesThroughParent(kWritable + 0x180, 0x10), Host(kWritable + 0x180));
  EXPECT_EQ(nested.BytesThroughParent(kWritable + 0x100, 0x10), Host(kWritable + 0x100));
  EXPECT_EQ(nested.BytesThroughParent(kWritable + 0x400, 0x10), Host(kWritable + 0x400));

  struct Case {
    std::uint32_t base;
    std::uint64_t size;
    std::string error;
  };
  const Case cases[] = {
      {0, 16, "invalid guest read window"},
      {0xFFFFFFF0, 17, "invalid guest read window"},
      {kReservedPage, 16, "unreadable guest shader memory"},
      {kReservedPage, 0, ""},
      {kLastLargePage + 0xFFFFF0, 0x20, "native bridge range crosses noncontiguous guest heaps"},
  };
  for (const Case& c : cases) {
    // Validation happens in the constructor, so building a temporary is enough to see the error.
    EXPECT_EQ(ErrorOf([&] { NativeSceneCpuWindow<GuestReader>(reader, c.base, c.size); }), c.error)
        << std::hex << c.base;
  }
}

// A window validated for reading must not let a store reach a read-only page.
TEST_F(GuestMemoryTest, WindowWritesCheckWritability) {
  const GuestReadWindow<GuestReader> read_only(reader, kReadOnlyPage, 0x1000);
  EXPECT_EQ(ErrorOf([&] { read_only.WriteU32(kReadOnlyPage + 8, 1); }),
            "native guest write destination is not writable");
  EXPECT_EQ(Word(kReadOnlyPage + 8), 0u);

  // A window straddling both: the writable words still take stores.
  const GuestReadWindow<GuestReader> mixed(reader, kReadOnlyPage - 0x10, 0x20);
  mixed.WriteU32(kReadOnlyPage - 8, 0x11223344);
  EXPECT_EQ(Word(kReadOnlyPage - 8), 0x11223344u);
  EXPECT_EQ(ErrorOf([&] { mixed.WriteU32(kReadOnlyPage, 1); }), "native guest write destination is not writable");

  const GuestReadWindow<GuestReader> writable(reader, kWritable, 0x100);
  writable.WriteU32(kWritable + 4, 0xCAFEF00D);
  writable.WriteU32(kWritable + 0x200, 0x0BADBEEF);  // outside: checked write
  EXPECT_EQ(Word(kWritable + 4), 0xCAFEF00Du);
  EXPECT_EQ(Word(kWritable + 0x200), 0x0BADBEEFu);
  // The address is inside the window, but 6 is not a multiple of 4: being in range does not excuse
  // a store from the alignment check.
  EXPECT_EQ(ErrorOf([&] { writable.WriteU32(kWritable + 6, 1); }), "native guest write destination is not aligned");
}

}  // namespace
}  // namespace qel::native::test
