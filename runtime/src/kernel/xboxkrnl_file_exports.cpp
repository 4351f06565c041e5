#include "xboxkrnl_file_exports.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>

#include "guest_access.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/status.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xobject.h"
#include "kuv/system/xthread.h"

namespace kuv::kernel::xboxkrnl {
namespace {

using system::KernelState;

constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;
constexpr std::uint32_t kStatusEndOfFile = 0xC0000011;
// Any of these asks for more than reading.
constexpr std::uint32_t kWriteAccess = 0x40000000 /* GENERIC_WRITE */ | 0x10000000 /* GENERIC_ALL */ |
                                       0x00010000 /* DELETE */ | 0x2 /* FILE_WRITE_DATA */ |
                                       0x4 /* FILE_APPEND_DATA */ | 0x100 /* FILE_WRITE_ATTRIBUTES */;
// A guest path is far shorter than this.
constexpr std::uint16_t kMaxPathLength = 1024;
// One read moves at most this much (a title reads in chunks).
constexpr std::uint32_t kMaxReadLength = 64u << 20;

// An open file of the game folder; reads keep their own position.
class XFile final : public system::XObject {
 public:
  explicit XFile(const std::filesystem::path& path) : stream_(path, std::ios::binary) {}
  bool is_open() const { return stream_.is_open(); }

  // Bytes read into `out` from `offset` (or the current position).
  std::uint32_t Read(std::uint8_t* out, std::uint32_t length, const std::int64_t* offset) {
    const std::lock_guard lock(mutex_);
    stream_.clear();
    if (offset) position_ = static_cast<std::uint64_t>(*offset);
    stream_.seekg(static_cast<std::streamoff>(position_));
    stream_.read(reinterpret_cast<char*>(out), length);
    const auto read = static_cast<std::uint32_t>(stream_.gcount());
    position_ += read;
    return read;
  }

 private:
  std::mutex mutex_;
  std::ifstream stream_;
  std::uint64_t position_ = 0;
};

void Return(PPCContext& ctx, std::uint32_t status) { ctx.r3.u64 = status; }

void WriteStatusBlock(const memory::Memory& memory, std::uint32_t block, std::uint32_t status,
                      std::uint32_t information) {
  if (block == 0) return;
  detail::WriteGuestU32(memory, block, status);
  detail::WriteGuestU32(memory, block + 4, information);
}

// r3: guest address of the handle (out), r4: desired access, r5: object
// attributes {root directory, ANSI_STRING* name, attributes}, r6: I/O
// status block, r7: share access, r8: open options. Only existing files of
// the game folder open, and only for reading.
void NtOpenFile(PPCContext& ctx, KernelState& kernel, memory::Memory& memory) {
  if (ctx.r4.u32 & kWriteAccess) return Return(ctx, kStatusAccessDenied);
  const auto name_string = detail::ReadGuestU32(memory, ctx.r5.u32 + 4);
  const auto name_words = name_string ? detail::ReadGuestU32(memory, *name_string) : std::nullopt;
  const auto name_buffer = name_string ? detail::ReadGuestU32(memory, *name_string + 4) : std::nullopt;
  if (!name_words || !name_buffer) return Return(ctx, kStatusInvalidParameter);
  const auto length = static_cast<std::uint16_t>(*name_words >> 16);
  if (length == 0 || length > kMaxPathLength || !detail::GuestRangeAccessible(memory, *name_buffer, length, false)) {
    return Return(ctx, kStatusObjectNameInvalid);
  }
  const std::string name(memory.TranslateVirtual<const char*>(*name_buffer), length);
  const Runtime* runtime = kernel.runtime();
  const auto path = runtime ? runtime->GameFilePath(name) : std::nullopt;
  if (!path) return Return(ctx, kStatusObjectNameInvalid);
  std::error_code error;
  if (!std::filesystem::is_regular_file(*path, error)) {
    WriteStatusBlock(memory, ctx.r6.u32, kStatusNoSuchFile, 0);
    return Return(ctx, kStatusNoSuchFile);
  }
  system::object_ref<XFile> file(new XFile(*path));
  if (!file->is_open()) return Return(ctx, kStatusAccessDenied);
  const std::uint32_t handle = kernel.CreateHandle(file);
  if (!detail::WriteGuestU32(memory, ctx.r3.u32, handle)) {
    kernel.CloseHandle(handle);
    return Return(ctx, kStatusInvalidParameter);
  }
  WriteStatusBlock(memory, ctx.r6.u32, kStatusSuccess, 1 /* FILE_OPENED */);
  Return(ctx, kStatusSuccess);
}

// r3: handle, r4: event, r5: APC routine, r6: APC context, r7: I/O status
// block, r8: buffer, r9: length, r10: guest address of the 64-bit byte
// offset (0: the file's position). Every read completes before the call
// returns, so an asynchronous caller finds its data and status in place.
void NtReadFile(PPCContext& ctx, KernelState& kernel, memory::Memory& memory) {
  const auto file = system::object_ref_cast<XFile>(kernel.LookupHandle(ctx.r3.u32));
  if (!file) return Return(ctx, kStatusInvalidHandle);
  const std::uint32_t buffer = ctx.r8.u32;
  const std::uint32_t length = ctx.r9.u32;
  if (length > kMaxReadLength || !detail::GuestRangeAccessible(memory, buffer, length, true)) {
    return Return(ctx, kStatusInvalidParameter);
  }
  std::optional<std::int64_t> offset;
  if (ctx.r10.u32) {
    offset = detail::ReadGuestS64(memory, ctx.r10.u32);
    if (!offset || *offset < 0) return Return(ctx, kStatusInvalidParameter);
  }
  const std::uint32_t read =
      length == 0 ? 0 : file->Read(memory.TranslateVirtual<std::uint8_t*>(buffer), length, offset ? &*offset : nullptr);
  const std::uint32_t status = read == 0 && length != 0 ? kStatusEndOfFile : kStatusSuccess;
  WriteStatusBlock(memory, ctx.r7.u32, status, read);
  Return(ctx, status);
}

// r3: destination, r4: length in bytes (whole words are filled), r5: the
// 32-bit pattern, stored big-endian.
void RtlFillMemoryUlong(PPCContext& ctx, KernelState&, memory::Memory& memory) {
  const std::uint32_t destination = ctx.r3.u32;
  const std::uint32_t length = ctx.r4.u32 & ~3u;
  if (!detail::GuestRangeAccessible(memory, destination, length, true)) return;
  std::uint8_t* out = memory.TranslateVirtual<std::uint8_t*>(destination);
  for (std::uint32_t at = 0; at < length; at += 4) StoreBE32(out + at, ctx.r5.u32);
}

template <void (*Body)(PPCContext&, KernelState&, memory::Memory&)>
void Export(PPCContext& ctx, std::uint8_t*) {
  system::XThread::ExitIfStopRequested();
  KernelState* kernel = system::kernel_state();
  if (!kernel || !kernel->memory()) return Return(ctx, kStatusUnsuccessful);
  Body(ctx, *kernel, *kernel->memory());
}

}  // namespace

void RegisterFileExports(runtime::ExportResolver& resolver) {
  resolver.RegisterFunction(kModuleName, kOrdinalNtOpenFile, "NtOpenFile", &Export<NtOpenFile>);
  resolver.RegisterFunction(kModuleName, kOrdinalNtReadFile, "NtReadFile", &Export<NtReadFile>);
  resolver.RegisterFunction(kModuleName, kOrdinalRtlFillMemoryUlong, "RtlFillMemoryUlong", &Export<RtlFillMemoryUlong>);
}

}  // namespace kuv::kernel::xboxkrnl
