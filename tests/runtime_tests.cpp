/*
 * Takes a Runtime through the steps of starting a title and checks statuses, state and log text at
 * each one. The images are descriptions turned into bytes by BuildXex2, written into a temporary
 * folder that serves as the game root, and loaded back by guest path. The steps build on one
 * another: Setup makes memory and the kernel state, LoadXexImage needs both, and
 * PrepareModuleLaunch needs a loaded image. The kernel state is also reachable through a global
 * that goes null with its runtime, so the tests keep one runtime alive at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kuv/kernel/crt.h"
#include "kuv/kernel/kernel.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_dispatcher.h"
#include "kuv/status.h"
#include "kuv/system/gpu_plugin.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xthread.h"
#include "kuv/xex/xex2.h"
#include "runtime_test_image.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace kuv {
namespace {

using namespace qel::test;

constexpr std::uint32_t kTitleId = 0x4D5307E6;

struct FakeAudio final : system::IAudioSystem {};
struct FakeInput final : system::IInputSystem {};
struct FakeGraphics final : system::IGraphicsSystem {
  std::uint32_t SetupPresentation(ui::WindowedAppContext&) override { return 0; }
  ui::Presenter* presenter() override { return nullptr; }
  system::GraphicsUIProvider* ui_provider() override { return nullptr; }
  void InitializeShaderStorage(const std::filesystem::path&, std::uint32_t, bool) override {}
};

// Byte i is i * 7 + 3 modulo 256: 3, 10, 17 and so on. As 7 is odd, 256 bytes in a row are all
// different, so a copy that lands a few bytes off fails the comparison, which a constant fill
// would hide.
std::vector<std::uint8_t> BaseFile(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// The smallest description that loads. The base file has 0x3000 bytes but the image claims 0x8000,
// so the loader has a tail of 0x5000 bytes to account for.
xex::Xex2Description PlainImage() {
  xex::Xex2Description description;
  description.module_flags = xex::kXex2ModuleFlagTitle;
  description.image_base = kTestImageBase;
  description.entry_point = kGuestEntry;
  description.execution_info.title_id = kTitleId;
  description.base_file = BaseFile(0x3000);
  description.image_size = 0x8000;
  return description;
}

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The folder is declared before the runtime because the runtime is constructed from its path.
// Destruction runs the other way round, so the folder outlives the runtime that reads from it.
class RuntimeTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the bodies can use the runtime's parts
  // without checking the setup again.
  void SetUp() override { ASSERT_EQ(SetUpTestRuntime(runtime), kStatusSuccess); }

  TempDir game;
  Runtime runtime{game.path(), "user", "update", "cache", "metadata"};
};

TEST(RuntimeSetup, BuildsTheKernelAndTheSystemsFromTheConfiguration) {
  Runtime* seen_runtime = nullptr;
  system::KernelState* seen_kernel = nullptr;
  runtime::FunctionDispatcher* seen_dispatcher = nullptr;
  // Starts as true so that the false expected below can come only from the factory call.
  bool seen_flag = true;
  {
    // The enclosing block ends this runtime before the last check, which expects the global kernel
    // state to be null again. The variables the callbacks write to are declared outside and
    // outlive it.
    Runtime runtime("game", "user", "update", "cache", "metadata");
    RuntimeConfig config;
    auto graphics = std::make_unique<FakeGraphics>();
    // Taken before the move, which leaves the unique_ptr empty; the later comparison shows that
    // the runtime holds this very object.
    system::IGraphicsSystem* const graphics_raw = graphics.get();
    config.graphics_system = std::move(graphics);
    config.gpu_plugin_name = "plugin";
    config.kernel_initializer = [&](Runtime* r, system::KernelState* k) {
      seen_runtime = r;
      seen_kernel = k;
      kernel::InitializeKernel(r, k);
    };
    config.audio_system_factory = [&](runtime::FunctionDispatcher* d) {
      seen_dispatcher = d;
      return std::make_unique<FakeAudio>();
    };
    config.input_system_factory = [&](bool flag) {
      seen_flag = flag;
      return std::make_unique<FakeInput>();
    };
    ASSERT_EQ(runtime.Setup(TestImageInfo(), std::move(config)), kStatusSuccess);

    ASSERT_NE(runtime.memory(), nullptr);
    ASSERT_NE(runtime.kernel_state(), nullptr);
    EXPECT_EQ(system::kernel_state(), runtime.kernel_state());
    EXPECT_EQ(runtime.kernel_state()->memory(), runtime.memory());
    EXPECT_EQ(seen_runtime, &runtime);
    EXPECT_EQ(seen_kernel, runtime.kernel_state());
    EXPECT_NE(seen_dispatcher, nullptr);
    EXPECT_EQ(seen_dispatcher, runtime.function_dispatcher());
    EXPECT_FALSE(seen_flag);  // no window
    EXPECT_NE(dynamic_cast<FakeAudio*>(runtime.audio_system()), nullptr);
    EXPECT_NE(dynamic_cast<FakeInput*>(runtime.input_system()), nullptr);
    EXPECT_EQ(runtime.graphics_system(), graphics_raw);
    EXPECT_EQ(runtime.gpu_plugin_name(), "plugin");
    EXPECT_NE(runtime.export_resolver()->GetExportByOrdinal("xboxkrnl.exe", 173), nullptr);
    EXPECT_EQ(runtime.cache_root(), "cache");
    EXPECT_EQ(runtime.game_data_root(), "game");

    // Capturing starts after the first Setup, so the text found must come from the second one.
    LogCapture log;
    EXPECT_EQ(runtime.Setup(TestImageInfo(), RuntimeConfig{}), kStatusUnsuccessful);
    EXPECT_TRUE(log.Contains("set up already"));
  }
  EXPECT_EQ(system::kernel_state(), nullptr);
}

TEST(RuntimeSetup, FailsWhenTheFunctionTableCannotBeBuilt) {
  Runtime runtime("game", "user", "update", "cache", "metadata");
  PPCImageInfo info = TestImageInfo();
  // The code range is made as large as the whole image, a layout the function table refuses. The
  // test fixes the failure and its log text, not which failing status comes back.
  info.code_size = info.image_size;
  LogCapture log;
  EXPECT_TRUE(StatusFailed(runtime.Setup(info, RuntimeConfig{})));
  EXPECT_TRUE(log.Contains("the function table cannot be built"));
}

TEST_F(RuntimeTest, LoadXexImageRefusesWhatItCannotRunAndSaysWhy) {
  // Builds a file that differs from PlainImage in what the given change touches, so a refusal can
  // be put down to that one field.
  auto image = [](auto change) {
    xex::Xex2Description description = PlainImage();
    change(description);
    return Text(xex::BuildXex2(description));
  };
  struct Case {
    const char* name;
    std::string contents;  // empty: no file
    const char* guest_path;
    std::uint32_t status;
    const char* logged;
  };
  // Numbers are matched as the log prints them: the base 0x82100000 appears as eight digits
  // without a prefix.
  const Case cases[] = {
      {"missing", "", "game:\\missing.xex", kStatusNoSuchFile, "is not an existing file"},
      {"garbage", "not an executable at all", "game:\\garbage.xex", kStatusInvalidImageFormat, "not an XEX2 image"},
      {"encrypted", image([](auto& d) { d.file_format.encryption_type = xex::kXex2EncryptionNormal; }),
       "game:\\encrypted.xex", kStatusNotSupported, "XEX2 base file is encrypted"},
      {"compressed", image([](auto& d) { d.file_format.compression_type = xex::kXex2CompressionNormal; }),
       "game:\\compressed.xex", kStatusNotSupported, "XEX2 base file is compressed"},
      {"other base", image([](auto& d) { d.image_base = 0x82100000; }), "game:\\base.xex", kStatusInvalidImageFormat,
       "image base 82100000"},
      {"too large", image([](auto& d) { d.image_size = kTestImageSize + 0x1000; }), "game:\\large.xex",
       kStatusInvalidImageFormat, "do not fit"},
      {"other device", image([](auto&) {}), "cache:\\other.xex", kStatusNotSupported, "only files on game:\\"},
      {"host path", image([](auto&) {}), "/tmp/other.xex", kStatusNotSupported, "only files on game:\\"},
      {"outside the folder", image([](auto&) {}), "game:\\..\\escape.xex", kStatusObjectNameInvalid,
       "names no file inside the game folder"},
  };
  for (const Case& c : cases) {
    if (!c.contents.empty()) {
      std::string name = c.guest_path;
      // Keeps what follows the last separator, so "cache:\other.xex" is written as other.xex into
      // the game folder. A file of that name does exist there, and the refusal has to come from
      // the path and not from a missing file.
      name = name.substr(name.find_last_of("\\/") + 1);
      game.Write(name, c.contents);
    }
    // A fresh capture for each case keeps a message from the case before from satisfying this one.
    LogCapture log;
    const std::uint32_t status = runtime.LoadXexImage(c.guest_path);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_TRUE(StatusFailed(status)) << c.name;
    EXPECT_TRUE(log.Contains(std::string("cannot load ") + c.guest_path)) << log.Text();
    EXPECT_TRUE(log.Contains(c.logged)) << c.name << ": " << log.Text();
  }
  // The cases share one runtime, so this covers them together: no refused load may leave a title
  // or something launchable behind.
  EXPECT_EQ(runtime.kernel_state()->title_id(), 0u);
  EXPECT_FALSE(runtime.PrepareModuleLaunch());
}

TEST(RuntimeLoad, MapsAPlainImageAtItsBase) {
  struct Case {
    const char* file;
    const char* guest_path;
  };
  const Case cases[] = {
      {"default.xex", "game:\\default.xex"},
      {"media/a.xex", "d:\\media\\a.xex"},
      {"media/b.xex", "GAME:/media/b.xex"},
  };
  // A runtime takes one image, as the last check in the loop shows, so each spelling of the path
  // gets its own folder and runtime. The spellings cover both device names, upper case and forward
  // slashes.
  for (const Case& c : cases) {
    TempDir game;
    const xex::Xex2Description description = PlainImage();
    game.Write(c.file, Text(xex::BuildXex2(description)));
    Runtime runtime(game.path(), "user", "update", "cache", "metadata");
    ASSERT_EQ(SetUpTestRuntime(runtime), kStatusSuccess);
    LogCapture log;
    ASSERT_EQ(runtime.LoadXexImage(c.guest_path), kStatusSuccess) << log.Text();
    // The title and entry point are written out as text, so a change to kTitleId or kGuestEntry
    // has to be repeated here.
    EXPECT_TRUE(log.Contains(std::string("loaded ") + c.guest_path + ": title 4D5307E6, entry point 82010050"))
        << log.Text();

    const std::uint8_t* mapped = runtime.memory()->TranslateVirtual(kTestImageBase);
    EXPECT_TRUE(std::equal(description.base_file.begin(), description.base_file.end(), mapped)) << c.guest_path;
    // From 0x3000 up to 0x8000 the guest must read zeros: the description's image size counts
    // here, not the length of the base file.
    EXPECT_TRUE(std::all_of(mapped + description.base_file.size(), mapped + description.image_size,
                            [](std::uint8_t b) { return b == 0; }));
    memory::HeapAllocationInfo info;
    ASSERT_TRUE(runtime.memory()->LookupHeap(kTestImageBase)->QueryRegionInfo(kTestImageBase, info));
    EXPECT_EQ(info.state, memory::kMemoryAllocationCommit);
    // The region is one allocation of the full 0x8000 bytes, tail included.
    EXPECT_EQ(info.allocation_size, description.image_size);
    EXPECT_EQ(runtime.kernel_state()->title_id(), kTitleId);
    EXPECT_EQ(runtime.title_id(), kTitleId);
    EXPECT_EQ(runtime.entry_point(), kGuestEntry);
    EXPECT_TRUE(StatusFailed(runtime.LoadXexImage(c.guest_path)));
  }
}

TEST_F(RuntimeTest, PrepareModuleLaunchGivesTheSuspendedMainThread) {
  LogCapture log;
  EXPECT_FALSE(runtime.PrepareModuleLaunch());
  EXPECT_TRUE(log.Contains("no image is loaded"));

  game.Write("default.xex", Text(xex::BuildXex2(PlainImage())));
  ASSERT_EQ(runtime.LoadXexImage("game:\\default.xex"), kStatusSuccess);
  auto main_thread = runtime.PrepareModuleLaunch();
  ASSERT_TRUE(main_thread);
  EXPECT_FALSE(main_thread->has_ended());
  // The launch is given out once; asking again yields nothing even though the first thread has not
  // run yet.
  EXPECT_FALSE(runtime.PrepareModuleLaunch());

  // The thread is handed over suspended, so Resume has to come before the wait, and the exit code
  // is read after the wait has reported success.
  main_thread->Resume(nullptr);
  EXPECT_EQ(main_thread->Wait(0, 0, false, nullptr), kStatusSuccess);
  EXPECT_EQ(main_thread->exit_code(), kEntryResult);
  main_thread.reset();
}

TEST_F(RuntimeTest, TheDispatcherRunsGuestFunctionsOnAGuestThread) {
  runtime::FunctionDispatcher& dispatcher = *runtime.function_dispatcher();
  EXPECT_EQ(dispatcher.Execute(kGuestAddArgs, {1, 2, 3}), 6u);
  LogCapture log;
  // An address without a function gives nullopt, which differs from a guest result of 0. The call
  // after it shows that the dispatcher still works.
  EXPECT_EQ(dispatcher.Execute(kGuestNoFunction), std::nullopt);
  EXPECT_TRUE(log.Contains("untranslated guest function"));
  EXPECT_EQ(dispatcher.Execute(kGuestAddArgs, {10, 20, 30}), 60u);
  EXPECT_TRUE(runtime.kernel_state()->TerminateTitle());
  // The same call that returned 6 at the start gives no result once the title is terminated.
  EXPECT_EQ(dispatcher.Execute(kGuestAddArgs, {1, 2, 3}), std::nullopt);
}

TEST_F(RuntimeTest, TheRunTimeLibraryHeapIsOneCommittedRange) {
  memory::Memory* memory = runtime.memory();
  // The size is in units of 1 MiB, so 4 becomes 4 << 20 = 4194304 bytes. A size of 0 is refused
  // without using up the one initialisation, which the next line still gets.
  EXPECT_FALSE(kernel::crt::InitHeap(0, memory));
  ASSERT_TRUE(kernel::crt::InitHeap(4, memory));
  const auto range = kernel::crt::GetHeapRange(memory);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->size, 4u << 20);
  // The end address is inclusive, hence the - 1: the query covers the last byte of the heap and
  // nothing past it.
  EXPECT_EQ(memory->LookupHeap(range->base)->QueryRangeAccess(range->base, range->base + range->size - 1),
            memory::kRangeAccessReadWrite);
  EXPECT_FALSE(kernel::crt::InitHeap(4, memory));
}

TEST(GpuPlugin, NoneCanBeLoaded) {
  LogCapture log;
  EXPECT_EQ(system::LoadGpuPlugin("xenos", "any"), nullptr);
  EXPECT_TRUE(log.Contains("GPU plugin 'xenos'"));
}

}  // namespace
}  // namespace kuv
