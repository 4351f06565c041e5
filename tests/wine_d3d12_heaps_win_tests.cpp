#include "wine_d3d12_heaps_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qel {
namespace {

// Wine's Direct3D 12 reads its settings through ucrtbase's copy of the
// environment, so that is the one the tests look at.
class UcrtEnvironment {
 public:
  UcrtEnvironment() : module_(LoadLibraryW(L"ucrtbase.dll")) {
    if (module_ == nullptr) return;
    get_ = reinterpret_cast<GetFn>(reinterpret_cast<void*>(GetProcAddress(module_, "_wgetenv")));
    put_ = reinterpret_cast<PutFn>(reinterpret_cast<void*>(GetProcAddress(module_, "_wputenv")));
  }
  bool usable() const { return get_ != nullptr && put_ != nullptr; }
  std::optional<std::wstring> Get() const {
    const wchar_t* value = get_(L"VKD3D_CONFIG");
    return value ? std::optional<std::wstring>(value) : std::nullopt;
  }
  // Both copies: the process block and ucrtbase's. An empty value stays in
  // the block only (to the run-time "NAME=" removes it).
  void Set(const wchar_t* value) const {
    if (value == nullptr || *value != L'\0') put_((std::wstring(L"VKD3D_CONFIG=") + (value ? value : L"")).c_str());
    SetEnvironmentVariableW(L"VKD3D_CONFIG", value);
  }

 private:
  using GetFn = wchar_t*(__cdecl*)(const wchar_t*);
  using PutFn = int(__cdecl*)(const wchar_t*);
  HMODULE module_;
  GetFn get_ = nullptr;
  PutFn put_ = nullptr;
};

class WineD3D12HeapsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!env_.usable()) GTEST_SKIP() << "ucrtbase.dll has no _wgetenv/_wputenv";
    saved_ = env_.Get();
  }
  void TearDown() override {
    if (env_.usable()) env_.Set(saved_ ? saved_->c_str() : nullptr);
  }
  UcrtEnvironment env_;
  std::optional<std::wstring> saved_;
};

TEST_F(WineD3D12HeapsTest, AnUnsetConfigAsksForHostHeapsUnderWineOnly) {
  env_.Set(nullptr);
  PreferHostDescriptorHeaps(false);
  EXPECT_FALSE(env_.Get()) << "Windows' own Direct3D 12 has no such setting";
  PreferHostDescriptorHeaps(true);
  EXPECT_EQ(env_.Get(), L"virtual_heaps");
}

TEST_F(WineD3D12HeapsTest, TheUsersOwnConfigWins) {
  for (const wchar_t* own : {L"vk_debug", L""}) {
    env_.Set(own);
    PreferHostDescriptorHeaps(true);
    wchar_t buffer[64] = {};
    const DWORD length = GetEnvironmentVariableW(L"VKD3D_CONFIG", buffer, 64);
    EXPECT_EQ(std::wstring(buffer, length), own);
  }
}

}  // namespace
}  // namespace qel
