#include "diagnostics/cxx_exception_text_win.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace qel::diag {
namespace {

// A thrown object's records as Microsoft's compiler lays them out: image-
// relative offsets from `image`, the object apart.
struct FakeThrow {
  alignas(8) unsigned char image[512] = {};
  struct Object {
    void* first_vtable;
    void* first_member;
    void* exception_vtable;
    const char* what;
  } object{nullptr, nullptr, nullptr, "the text"};

  template <typename T>
  void Put(std::size_t offset, T value) {
    std::memcpy(image + offset, &value, sizeof(T));
  }

  // Catchable types: first `first_type`, then the std::exception base at
  // displacement 16 unless `with_std_exception` is false.
  explicit FakeThrow(bool with_std_exception = true) {
    Put<std::int32_t>(12, 0x20);  // ThrowInfo: catchable-type array
    Put<std::int32_t>(0x20, with_std_exception ? 2 : 1);
    Put<std::int32_t>(0x24, 0x40);
    Put<std::int32_t>(0x28, 0x60);
    Put<std::int32_t>(0x40 + 4, 0x80);
    Put<std::int32_t>(0x60 + 4, 0xC0);
    Put<std::int32_t>(0x60 + 8, 16);
    std::memcpy(image + 0x80 + 16, ".?AVruntime_error@std@@", 24);
    std::memcpy(image + 0xC0 + 16, ".?AVexception@std@@", 20);
  }

  EXCEPTION_RECORD Record(ULONG_PTR magic = 0x19930520, DWORD parameters = 4) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0xE06D7363;
    record.NumberParameters = parameters;
    record.ExceptionInformation[0] = magic;
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(&object);
    record.ExceptionInformation[2] = reinterpret_cast<ULONG_PTR>(image);
    record.ExceptionInformation[3] = reinterpret_cast<ULONG_PTR>(image);
    return record;
  }
};

std::string Text(const EXCEPTION_RECORD& record, std::size_t capacity = 64) {
  char out[64] = "unchanged";
  return CxxExceptionText(record, out, capacity) ? std::string(out) : std::string("(none)");
}

TEST(CxxExceptionText, FindsTheStdExceptionBase) {
  FakeThrow thrown;
  EXPECT_EQ(Text(thrown.Record()), "the text");
  EXPECT_EQ(Text(thrown.Record(0x19930522)), "the text");
  EXPECT_EQ(Text(thrown.Record(), 5), "the ");
}

TEST(CxxExceptionText, RecordsThatDoNotQualify) {
  FakeThrow thrown;
  EXPECT_EQ(Text(thrown.Record(0x19930519)), "(none)");
  EXPECT_EQ(Text(thrown.Record(0x19930520, 3)), "(none)");
  EXPECT_EQ(Text(FakeThrow(false).Record()), "(none)");
  EXCEPTION_RECORD other = thrown.Record();
  other.ExceptionCode = 0x20474343;
  EXPECT_EQ(Text(other), "(none)");
  EXCEPTION_RECORD no_object = thrown.Record();
  no_object.ExceptionInformation[1] = 0;
  EXPECT_EQ(Text(no_object), "(none)");
}

TEST(CxxExceptionText, BadPointersDoNotFault) {
  FakeThrow thrown;
  EXCEPTION_RECORD record = thrown.Record();
  record.ExceptionInformation[2] = 0x10;  // an unmapped throw-info pointer
  EXPECT_EQ(Text(record), "(none)");
  thrown.object.what = reinterpret_cast<const char*>(std::uintptr_t{0x18});
  EXPECT_EQ(Text(thrown.Record()), "");
}

}  // namespace
}  // namespace qel::diag
