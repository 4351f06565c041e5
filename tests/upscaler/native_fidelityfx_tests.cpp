/*
 * Tests the FidelityFX loader, partly with a table of fake entry points whose query function
 * answers from one global provider list, and partly with real paths to absent, invalid or
 * incomplete libraries. The fake also records what it was asked, so a test can check the order of
 * the queries and the device passed along. The message and status tests work on stores shared by
 * the whole process, so they empty them first or clear them afterwards.
 */
#include "native_graphics/presentation/native_fidelityfx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace qel::native {
namespace {

// The provider lists a fake library answers with, by create-descriptor type.
struct FakeProviders {
  std::vector<NativeFfxProvider> upscale;
  std::vector<NativeFfxProvider> frame_generation;
  // Result of the first call of a query pair, the one without an id array; nonzero means failure.
  NativeFfxReturnCode count_result = 0;
  // Result of the second call, the one that fills the arrays. It is separate so that a test can
  // fail either step alone.
  NativeFfxReturnCode fill_result = 0;
  std::uint64_t extra_count = 0;  // a count that grows between the two calls
  std::vector<std::uint64_t> queried_types;
  void* device = nullptr;
};
// Global because the entry point is a plain function with no argument for user data. The fixture
// resets it before each of its tests.
FakeProviders fake;

// Follows the two-call protocol: without an id array it reports the count, with one it fills the
// arrays and then reports a total. With two providers and extra_count 1000 it writes two entries
// but reports 1002.
NativeFfxReturnCode FakeQuery(NativeFfxContext*, NativeFfxHeader* header) {
  if (header->type != kNativeFfxQueryGetVersions) return 1;
  auto* query = reinterpret_cast<NativeFfxQueryGetVersions*>(header);
  fake.queried_types.push_back(query->create_descriptor_type);
  fake.device = query->device;
  // A type other than upscale is answered from the frame generation list.
  const auto& list = query->create_descriptor_type == kNativeFfxCreateUpscale ? fake.upscale : fake.frame_generation;
  if (!query->version_ids) {
    *query->output_count = list.size();
    return fake.count_result;
  }
  // Here output_count is the caller's capacity, so it has to be read before the total overwrites
  // it below.
  for (std::size_t i = 0; i < list.size() && i < *query->output_count; ++i) {
    query->version_ids[i] = list[i].version_id;
    // An empty name goes out as a null pointer, which makes the loader prove that it can take one.
    // The other pointers stay valid because the list is global.
    query->version_names[i] = list[i].name.empty() ? nullptr : list[i].name.c_str();
  }
  *query->output_count = list.size() + fake.extra_count;
  return fake.fill_result;
}

// Fills all five entry points, which the loader needs to count as loaded. Just the query has real
// behaviour; creating a context fails with 1.
NativeFfxEntryPoints FakeEntries() {
  NativeFfxEntryPoints entries;
  entries.create_context = [](NativeFfxContext*, NativeFfxHeader*, const void*) -> NativeFfxReturnCode { return 1; };
  entries.destroy_context = [](NativeFfxContext*, const void*) -> NativeFfxReturnCode { return 0; };
  entries.configure = [](NativeFfxContext*, const NativeFfxHeader*) -> NativeFfxReturnCode { return 0; };
  entries.query = FakeQuery;
  entries.dispatch = [](NativeFfxContext*, const NativeFfxHeader*) -> NativeFfxReturnCode { return 0; };
  return entries;
}

// Turns the exception from Require into text that can be compared. An exception that is not a
// runtime_error escapes and fails the test.
std::string ErrorOf(const NativeFidelityFxApi& api) {
  try {
    api.Require();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

class NativeFidelityFxFake : public ::testing::Test {
 protected:
  void SetUp() override { fake = {}; }
};

TEST_F(NativeFidelityFxFake, UpscalerWithoutFrameGeneration) {
  fake.upscale = {{0x1234, "fsr3upscaler 3.1.4"}, {0x99, ""}};
  const NativeFidelityFxApi api(L"/lib/amd_fidelityfx_dx12.dll", FakeEntries());
  EXPECT_TRUE(api.Loaded());
  EXPECT_NE(api.Require(), nullptr);
  // The fake stores this address without reading through it, so a recognisable number is enough.
  auto* const device = reinterpret_cast<void*>(0x40);
  // The empty second name keeps its place in the joined list, hence the comma and two spaces after
  // 3.1.4.
  EXPECT_EQ(api.Describe(device),
            "FidelityFX /lib/amd_fidelityfx_dx12.dll: upscale=fsr3upscaler 3.1.4,  framegeneration=none");
  EXPECT_EQ(fake.device, device);
  ASSERT_GE(fake.queried_types.size(), 2u);
  EXPECT_EQ(fake.queried_types.front(), kNativeFfxCreateFrameGeneration) << "frame generation is asked first";
  EXPECT_TRUE(api.HasUpscaler(device));
  EXPECT_FALSE(api.HasFrameGeneration(device));
  const auto providers = api.Providers(kNativeFfxCreateUpscale, nullptr);
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0].version_id, 0x1234u);
  EXPECT_EQ(providers[1].name, "") << "a null name is an empty one";
}

TEST_F(NativeFidelityFxFake, FailedOrOddQueriesGiveEmptyLists) {
  fake.upscale = {{1, "a"}, {2, "b"}};
  const NativeFidelityFxApi api(L"/lib/amd_fidelityfx_dx12.dll", FakeEntries());
  // Each result is put back to 0 before the next fault is set, so one fault acts at a time.
  fake.count_result = 5;
  EXPECT_TRUE(api.Providers(kNativeFfxCreateUpscale, nullptr).empty()) << "failed count";
  fake.count_result = 0;
  fake.fill_result = 7;
  EXPECT_TRUE(api.Providers(kNativeFfxCreateUpscale, nullptr).empty()) << "failed fill";
  fake.fill_result = 0;
  // The fill call now claims 1002 entries although room was made for two. Trusting that number
  // would read past the arrays.
  fake.extra_count = 1000;
  EXPECT_EQ(api.Providers(kNativeFfxCreateUpscale, nullptr).size(), 2u) << "never past the allocated entries";
  fake.upscale.clear();
  fake.extra_count = 0;
  EXPECT_FALSE(api.HasUpscaler(nullptr)) << "count 0";
}

TEST(NativeFidelityFxMessages, StoreKeepsTheFirst256InOrder) {
  // Drops what earlier tests may have left, since the store outlives a single test.
  TakeNativeFsrMessages();
  // 300 messages meet room for 256, so 0 to 255 are kept and 256 to 299 are dropped; a full store
  // does not push out its oldest entries.
  for (int i = 0; i < 300; ++i) NativeFfxMessageCallback(0, std::to_wstring(i).c_str());
  const std::vector<std::string> messages = TakeNativeFsrMessages();
  ASSERT_EQ(messages.size(), 256u);
  EXPECT_EQ(messages.front(), "error: 0");
  EXPECT_EQ(messages.back(), "error: 255");
  EXPECT_TRUE(TakeNativeFsrMessages().empty()) << "a take empties the store";
}

TEST(NativeFidelityFxMessages, TypesAndNonAsciiUnits) {
  TakeNativeFsrMessages();
  // The accented letter is one wide unit outside ASCII and becomes one question mark. Type 0 reads
  // as an error, 1 and 7 as warnings, and null text is treated like empty text.
  NativeFfxMessageCallback(1, L"caf\u00e9 ok");
  NativeFfxMessageCallback(7, nullptr);
  NativeFfxMessageCallback(0, L"");
  EXPECT_EQ(TakeNativeFsrMessages(), (std::vector<std::string>{"warning: caf? ok", "warning: ", "error: "}));
}

TEST(NativeFidelityFxStatus, ReplacedAndCopied) {
  SetNativeFsrStatus("FSR quality 1280x720 -> 1920x1080");
  EXPECT_EQ(NativeFsrStatus(), "FSR quality 1280x720 -> 1920x1080");
  SetNativeFsrStatus("");
  EXPECT_EQ(NativeFsrStatus(), "");
}

TEST(NativeFidelityFxStatus, TheSettingsPageShowsTheStatusOrTheReason) {
  SetNativeFsrStatus("upscaling failed (x), drawn at full resolution");
  const NativeFidelityFxApi loaded(L"/lib/amd_fidelityfx_dx12.dll", FakeEntries());
  EXPECT_EQ(NativeUpscalerStatusText(loaded), "upscaling failed (x), drawn at full resolution");
  // The stored status is still set here, yet the reason for the failed load takes its place.
  const NativeFidelityFxApi missing(L"relative.dll");
  EXPECT_EQ(NativeUpscalerStatusText(missing), "not found: relative.dll");
  SetNativeFsrStatus("");
}

TEST(NativeFidelityFxPath, BesideTheExecutableOrTheBareName) {
#ifdef _WIN32
  EXPECT_EQ(NativeFidelityFxDllPathFor(L"C:\\games\\qelvane.exe"), L"C:\\games\\amd_fidelityfx_dx12.dll");
#else
  EXPECT_EQ(NativeFidelityFxDllPathFor(L"/games/qelvane"), L"/games/amd_fidelityfx_dx12.dll");
#endif
  // With no executable path there is no folder to join, so the bare file name comes back.
  EXPECT_EQ(NativeFidelityFxDllPathFor(L""), L"amd_fidelityfx_dx12.dll");
}

// The bare name is what the path gives when the executable's own path is
// unknown; such a name would be found in the current folder.
TEST(NativeFidelityFxLoad, NothingIsLoadedFromTheCurrentFolder) {
  // If the bare name were looked up in the working folder, this text file would be found, and the
  // reason would be a failed load instead of "not found".
  test::TempDir folder;
  { std::ofstream(folder.path() / "amd_fidelityfx_dx12.dll") << "planted"; }
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  const NativeFidelityFxApi api(NativeFidelityFxDllPathFor(L""));
  // Restored before the checks, so later tests run in their usual folder and the temporary one is
  // no longer in use when it is removed.
  std::filesystem::current_path(previous);
  EXPECT_FALSE(api.Loaded());
  EXPECT_EQ(api.Reason(), "not found: amd_fidelityfx_dx12.dll");
  EXPECT_EQ(api.Describe(), "FidelityFX unavailable: not found: amd_fidelityfx_dx12.dll");
}

TEST(NativeFidelityFxLoad, MissingFileAndAFileThatIsNoLibrary) {
  test::TempDir folder;
  const std::filesystem::path missing = folder.path() / "amd_fidelityfx_dx12.dll";
  const NativeFidelityFxApi absent(missing.wstring());
  EXPECT_EQ(absent.Reason(), "not found: " + missing.string());
  EXPECT_EQ(ErrorOf(absent), "FidelityFX is unavailable: not found: " + missing.string());
  EXPECT_TRUE(absent.Providers(kNativeFfxCreateUpscale, nullptr).empty());

  { std::ofstream(missing) << "this is a text file, not a library\n"; }
  // The same path now exists, so the attempt gets past the file check and fails in the load
  // itself.
  const NativeFidelityFxApi text(missing.wstring());
  EXPECT_FALSE(text.Loaded());
  EXPECT_TRUE(text.Reason().starts_with("LoadLibrary failed (")) << text.Reason();
  EXPECT_TRUE(text.Reason().ends_with("): " + missing.string())) << text.Reason();
#ifdef _WIN32
  EXPECT_FALSE(text.Reason().starts_with("LoadLibrary failed (0)")) << "the system's error code: " << text.Reason();
#endif

  const NativeFidelityFxApi folder_itself(folder.path().wstring());
  EXPECT_EQ(folder_itself.Reason(), "not found: " + folder.path().string()) << "a folder is no file";
}

#ifdef _WIN32
// Holds as long as no FidelityFX library lies in the folder of the test executable.
TEST(NativeFidelityFxLoad, NoLibraryBesideTheExecutableAndNoRetry) {
  NativeFidelityFxApi& api = NativeFidelityFx();
  const std::string path = NativeFfxPathText(NativeFidelityFxDllPath());
  ASSERT_TRUE(std::filesystem::path(NativeFidelityFxDllPath()).is_absolute()) << path;
  EXPECT_FALSE(api.Loaded());
  EXPECT_EQ(api.Describe(), "FidelityFX unavailable: not found: " + path);
  EXPECT_EQ(ErrorOf(api), "FidelityFX is unavailable: not found: " + path);
  EXPECT_EQ(&NativeFidelityFx(), &api) << "one loader for the process";
  EXPECT_EQ(NativeFidelityFx().Reason(), "not found: " + path);
}

TEST(NativeFidelityFxLoad, ALibraryWithoutFfxConfigure) {
  // Named relative to the working folder; loaded by its full path.
  const std::filesystem::path library = std::filesystem::absolute(QELVANE_FFX_NO_CONFIGURE_DLL);
  // Stops here if the test library was not built; otherwise the reason below would be "not found"
  // and hide the real cause.
  ASSERT_TRUE(std::filesystem::is_regular_file(library)) << library;
  const NativeFidelityFxApi api(library.wstring());
  EXPECT_FALSE(api.Loaded());
  // One absent entry point is enough to refuse the library, even though the other four resolve.
  EXPECT_EQ(api.Reason(), "missing ffx entry points: " + library.string());
  EXPECT_EQ(api.Describe(), "FidelityFX unavailable: missing ffx entry points: " + library.string());
}
#endif

}  // namespace
}  // namespace qel::native
