/*
 * Opens the FidelityFX library through the platform module and asks it which providers it offers
 * for a kind of context. A load that fails is kept as a reason text instead of an exception, so
 * queries return empty lists and only Require throws. Apart from the loader, messages and the
 * status line sit in two function-local stores, each behind its own mutex, so the callback and the
 * readers may run on different threads.
 */
#include "native_graphics/presentation/native_fidelityfx.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "native_graphics/cache/native_cache_platform.h"
#include "native_graphics/presentation/native_fidelityfx_module.h"

namespace qel::native {
namespace {

// Once this many messages wait, further ones are dropped and the oldest are kept until
// TakeNativeFsrMessages empties the store.
constexpr std::size_t kMaxMessages = 256;

struct MessageStore {
  std::mutex mutex;
  std::vector<std::string> messages;
};

MessageStore& Messages() {
  static MessageStore store;
  return store;
}

struct StatusStore {
  std::mutex mutex;
  std::string status;
};

StatusStore& Status() {
  static StatusStore store;
  return store;
}

bool IsRegularFile(const std::wstring& path) {
  std::error_code error;
  // The overload with an error code does not throw for a failed query; it yields a status that is
  // not a regular file, so the answer is false.
  return std::filesystem::is_regular_file(std::filesystem::status(std::filesystem::path(path), error));
}

std::string JoinNames(const std::vector<NativeFfxProvider>& providers) {
  if (providers.empty()) return "none";
  std::string names;
  for (const NativeFfxProvider& provider : providers) {
    if (!names.empty()) names += ", ";
    names += provider.name;
  }
  return names;
}

}  // namespace

std::string NativeFfxPathText(const std::wstring& path) {
  try {
    return std::filesystem::path(path).string();
  } catch (const std::exception&) {
    // A name the code page cannot spell: the UTF-8 form still names it.
    const std::u8string text = std::filesystem::path(path).u8string();
    return std::string(text.begin(), text.end());
  }
}

NativeFidelityFxApi::NativeFidelityFxApi(std::wstring path) : path_(std::move(path)) {
  // A relative name would be looked up in the current folder, where anyone
  // may have put a library of that name.
  if (!std::filesystem::path(path_).is_absolute() || !IsRegularFile(path_)) {
    reason_ = "not found: " + NativeFfxPathText(path_);
    return;
  }
  // On failure the module reports through reason_, which Reason, Require and Describe pass on.
  module_ = OpenNativeFfxModule(path_, entries_, reason_);
  loaded_ = module_ != nullptr;
  if (!loaded_) entries_ = {};
}

// module_ stays null here, so the destructor has no library to release.
NativeFidelityFxApi::NativeFidelityFxApi(std::wstring path, const NativeFfxEntryPoints& entries)
    : path_(std::move(path)), entries_(entries), loaded_(true) {}

NativeFidelityFxApi::~NativeFidelityFxApi() { CloseNativeFfxModule(module_); }

const NativeFfxEntryPoints* NativeFidelityFxApi::Require() const {
  if (!loaded_) throw std::runtime_error("FidelityFX is unavailable: " + reason_);
  return &entries_;
}

std::vector<NativeFfxProvider> NativeFidelityFxApi::Providers(std::uint64_t create_descriptor_type,
                                                              void* device) const {
  if (!loaded_ || !entries_.query) return {};
  std::uint64_t count = 0;
  // The query runs twice with the same record: first without arrays, to learn the count, then with
  // arrays of that size to be filled.
  NativeFfxQueryGetVersions query;
  query.create_descriptor_type = create_descriptor_type;
  query.device = device;
  query.output_count = &count;
  if (entries_.query(nullptr, &query.header) != 0 || count == 0) return {};
  // The library's own count; a wild one is not worth a huge allocation.
  if (count > 4096) return {};
  // The second query may write count again through output_count. The loop below therefore stops at
  // the allocated size as well: 3 allocated and 5 reported still reads 3 entries, 3 allocated and
  // 2 reported reads 2.
  const std::uint64_t allocated = count;
  std::vector<std::uint64_t> ids(allocated, 0);
  std::vector<const char*> names(allocated, nullptr);
  query.version_ids = ids.data();
  query.version_names = names.data();
  if (entries_.query(nullptr, &query.header) != 0) return {};
  std::vector<NativeFfxProvider> providers;
  for (std::uint64_t i = 0; i < count && i < allocated; ++i) {
    // The name is copied into a string, so the result does not depend on the library's own text; a
    // null name becomes an empty one.
    providers.push_back({ids[i], names[i] ? std::string(names[i]) : std::string()});
  }
  return providers;
}

bool NativeFidelityFxApi::HasUpscaler(void* device) const {
  return !Providers(kNativeFfxCreateUpscale, device).empty();
}

bool NativeFidelityFxApi::HasFrameGeneration(void* device) const {
  return !Providers(kNativeFfxCreateFrameGeneration, device).empty();
}

std::string NativeFidelityFxApi::Describe(void* device) const {
  if (!loaded_) return "FidelityFX unavailable: " + reason_;
  const std::string frame_generation = JoinNames(Providers(kNativeFfxCreateFrameGeneration, device));
  const std::string upscale = JoinNames(Providers(kNativeFfxCreateUpscale, device));
  return "FidelityFX " + NativeFfxPathText(path_) + ": upscale=" + upscale + " framegeneration=" + frame_generation;
}

std::wstring NativeFidelityFxDllPathFor(const std::wstring& executable_path) {
  if (executable_path.empty()) return kNativeFidelityFxDllName;
  return (std::filesystem::path(executable_path).parent_path() / kNativeFidelityFxDllName).wstring();
}

std::wstring NativeFidelityFxDllPath() {
  const std::optional<std::filesystem::path> executable = NativeExecutablePath();
  return NativeFidelityFxDllPathFor(executable ? executable->wstring() : std::wstring());
}

NativeFidelityFxApi& NativeFidelityFx() {
  // Never destroyed: the library stays loaded until the process ends.
  static NativeFidelityFxApi* const api = new NativeFidelityFxApi(NativeFidelityFxDllPath());
  return *api;
}

void NativeFfxMessageCallback(std::uint32_t type, const wchar_t* message) {
  std::string text = type == 0 ? "error: " : "warning: ";
  if (message) {
    for (const wchar_t* unit = message; *unit != 0; ++unit) {
      const auto value = static_cast<std::uint32_t>(*unit);
      // Text is reduced to ASCII one wchar_t at a time. Where wchar_t has 16 bits, a character
      // outside the basic plane is a surrogate pair and becomes two question marks.
      text += value < 128 ? static_cast<char>(value) : '?';
    }
  }
  MessageStore& store = Messages();
  std::lock_guard lock(store.mutex);
  if (store.messages.size() < kMaxMessages) store.messages.push_back(std::move(text));
}

std::vector<std::string> TakeNativeFsrMessages() {
  MessageStore& store = Messages();
  std::lock_guard lock(store.mutex);
  // Swapping in an empty vector under the lock hands each message out once and makes room for new
  // ones.
  return std::exchange(store.messages, {});
}

void SetNativeFsrStatus(std::string status) {
  StatusStore& store = Status();
  std::lock_guard lock(store.mutex);
  store.status = std::move(status);
}

std::string NativeFsrStatus() {
  StatusStore& store = Status();
  std::lock_guard lock(store.mutex);
  return store.status;
}

std::string NativeUpscalerStatusText(const NativeFidelityFxApi& api) {
  return api.Loaded() ? NativeFsrStatus() : api.Reason();
}

}  // namespace qel::native
