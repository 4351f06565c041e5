#pragma once

// The FidelityFX library (amd_fidelityfx_dx12.dll): looked for beside the
// executable when first needed, never linked and never shipped. Its five
// entry points form the table the upscaler calls; tests hand the loader a
// table of their own. Beside it, the two process-wide stores its users
// share: the messages FidelityFX sends back and the one-line FSR status.

#include <cstdint>
#include <string>
#include <vector>

namespace qel::native {

// The descriptors passed through the entry points: chained records that
// start with a type and the next record.
struct NativeFfxHeader {
  std::uint64_t type = 0;
  NativeFfxHeader* next = nullptr;
};

using NativeFfxContext = void*;
using NativeFfxReturnCode = std::uint32_t;  // 0 is success; the rest is the library's

struct NativeFfxEntryPoints {
  NativeFfxReturnCode (*create_context)(NativeFfxContext* context, NativeFfxHeader* descriptor,
                                        const void* allocation) = nullptr;
  NativeFfxReturnCode (*destroy_context)(NativeFfxContext* context, const void* allocation) = nullptr;
  NativeFfxReturnCode (*configure)(NativeFfxContext* context, const NativeFfxHeader* descriptor) = nullptr;
  NativeFfxReturnCode (*query)(NativeFfxContext* context, NativeFfxHeader* descriptor) = nullptr;
  NativeFfxReturnCode (*dispatch)(NativeFfxContext* context, const NativeFfxHeader* descriptor) = nullptr;
};

inline constexpr std::uint64_t kNativeFfxQueryGetVersions = 0x00000004;
inline constexpr std::uint64_t kNativeFfxCreateUpscale = 0x00010000;
inline constexpr std::uint64_t kNativeFfxCreateFrameGeneration = 0x00020001;

struct NativeFfxQueryGetVersions {
  NativeFfxHeader header{kNativeFfxQueryGetVersions, nullptr};
  std::uint64_t create_descriptor_type = 0;
  void* device = nullptr;
  std::uint64_t* output_count = nullptr;
  std::uint64_t* version_ids = nullptr;
  const char** version_names = nullptr;
};

struct NativeFfxProvider {
  std::uint64_t version_id = 0;
  std::string name;
};

inline constexpr const wchar_t kNativeFidelityFxDllName[] = L"amd_fidelityfx_dx12.dll";

class NativeFidelityFxApi {
 public:
  // Loads the library at that path. A path that is not absolute is never
  // loaded: the system would search the current folder for it.
  explicit NativeFidelityFxApi(std::wstring path);
  // A loaded library whose entry points are given (tests).
  NativeFidelityFxApi(std::wstring path, const NativeFfxEntryPoints& entries);
  ~NativeFidelityFxApi();
  NativeFidelityFxApi(const NativeFidelityFxApi&) = delete;
  NativeFidelityFxApi& operator=(const NativeFidelityFxApi&) = delete;

  bool Loaded() const { return loaded_; }
  const std::string& Reason() const { return reason_; }
  const std::wstring& Path() const { return path_; }
  // Throws "FidelityFX is unavailable: " + the reason.
  const NativeFfxEntryPoints* Require() const;
  std::vector<NativeFfxProvider> Providers(std::uint64_t create_descriptor_type, void* device) const;
  bool HasUpscaler(void* device) const;
  bool HasFrameGeneration(void* device) const;
  std::string Describe(void* device = nullptr) const;

 private:
  std::wstring path_;
  void* module_ = nullptr;
  NativeFfxEntryPoints entries_;
  std::string reason_;
  bool loaded_ = false;
};

// The library beside the executable whose path is given; the bare name when
// there is none (which the loader then refuses to load).
std::wstring NativeFidelityFxDllPathFor(const std::wstring& executable_path);
std::wstring NativeFidelityFxDllPath();

// The process-wide loader, created on first use and never destroyed: the
// library stays loaded and a failed load is not retried.
NativeFidelityFxApi& NativeFidelityFx();

// The path as the file system's code page spells it (for messages).
std::string NativeFfxPathText(const std::wstring& path);

void NativeFfxMessageCallback(std::uint32_t type, const wchar_t* message);
std::vector<std::string> TakeNativeFsrMessages();
void SetNativeFsrStatus(std::string status);
std::string NativeFsrStatus();
// What the settings page shows: the FSR status when the library is loaded,
// why it is not otherwise.
std::string NativeUpscalerStatusText(const NativeFidelityFxApi& api);

}  // namespace qel::native
