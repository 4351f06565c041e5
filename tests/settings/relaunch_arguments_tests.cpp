/*
 * Checks which command-line arguments a restarted program gets. RelaunchArguments puts the new
 * program path first, then copies arguments of the old run whose option CarriedOverOnRelaunch
 * accepts, minus the options named in its last parameter.
 */
#include "settings/relaunch_arguments.h"

#include <gtest/gtest.h>

#include "kuv/cvar_define.h"
#include "kuv/runtime_options.h"

// The program's options a restart looks at, as the program registers them.
KUV_DEFINE_string(qel_game_path, "", "Test", "Game folder");
KUV_DEFINE_string(qel_native_scene_backend, "d3d12", "Test", "Scene back end");
KUV_DEFINE_string(qel_native_renderer, "native", "Test", "Preset");
KUV_DEFINE_bool(settings, false, "Test", "Settings first");
KUV_DEFINE_int32(qel_demo_frames, 0, "Test", "Frames");

namespace qel {
namespace {

using Arguments = std::vector<std::string>;

TEST(RelaunchArguments, CarriesTheGameStorageAndRoadAsWritten) {
  static_cast<void>(FLAGS_user_data_root_storage_());
  static_cast<void>(FLAGS_log_file_storage_());
  // Both spellings, --name=value and --name value, are copied as they stand, and a dropped option
  // takes its separate value with it, as the "60" shows. The old program path, the unknown option
  // and the positional argument go too. Nothing after "--" is copied, not even qel_native_backend,
  // which would be carried in front of it.
  const Arguments run = {"Z:\\old\\qelvane.exe",
                         "--qel_game_path=Z:\\games\\demo",
                         "--user_data_root",
                         "Z:\\users\\me",
                         "--log_file=Z:\\run.log",
                         "--settings",
                         "--qel_demo_frames",
                         "60",
                         "--qel_native_scene_backend=d3d11",
                         "--qel_native_renderer=world",
                         "--no_such_option=1",
                         "positional",
                         "--",
                         "--qel_native_backend=d3d11"};
  EXPECT_EQ(RelaunchArguments("C:\\new\\qelvane.exe", run, {}),
            (Arguments{"C:\\new\\qelvane.exe", "--qel_game_path=Z:\\games\\demo", "--user_data_root", "Z:\\users\\me",
                       "--qel_native_scene_backend=d3d11", "--qel_native_renderer=world"}));
}

TEST(RelaunchArguments, LeavesWhatTheScreenChangedToTheSavedFile) {
  const Arguments run = {"qelvane.exe", "--qel_native_scene_backend=d3d11", "--qel_native_renderer", "world",
                         "--qel_game_path=Z:\\g"};
  // Leaving out qel_native_renderer must also remove the separate "world", which would otherwise
  // stay behind as a positional argument.
  EXPECT_EQ(RelaunchArguments("qelvane.exe", run, {"qel_native_renderer", "qel_native_scene_backend"}),
            (Arguments{"qelvane.exe", "--qel_game_path=Z:\\g"}));
  EXPECT_EQ(RelaunchArguments("qelvane.exe", {"qelvane.exe"}, {}), Arguments{"qelvane.exe"});
}

TEST(RelaunchArguments, CarriesOnlyStorageAndRoadOptions) {
  // The answer depends on the name alone; several of these options are not registered in this
  // test.
  for (const char* carried : {"game_data_root", "qel_game_path", "user_data_root", "cache_root", "qel_native_cache_dir",
                              "qel_native_scene_backend", "qel_native_backend", "qel_native_renderer"}) {
    EXPECT_TRUE(CarriedOverOnRelaunch(carried)) << carried;
  }
  for (const char* dropped : {"log_file", "settings", "qel_show_settings", "qel_native_host_capture", "qel_demo_frames",
                              "message_boxes", "qel_fps_cap"}) {
    EXPECT_FALSE(CarriedOverOnRelaunch(dropped)) << dropped;
  }
}

}  // namespace
}  // namespace qel
