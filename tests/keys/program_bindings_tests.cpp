/*
 * Checks that the options behind three program bindings exist, with their default, category and
 * description, before anything is bound, and that a key set early survives registration. Each
 * round reads the binding's record, finds its option, changes the key, registers a handler, sends
 * a key press and unregisters. The options belong to the whole process, so each round ends by
 * putting the default back.
 */
#include <gtest/gtest.h>

#include <string>

#include "keys/program_bindings.h"
#include "kuv/cvar.h"
#include "kuv/ui/binds.h"
#include "kuv/ui/virtual_key.h"

namespace qel {
namespace {

TEST(ProgramBindings, OptionsExistBeforeTheBindingsAndKeepTheirValues) {
  struct Case {
    ProgramBindingId id;
    const char* name;
    const char* default_key;
    const char* description;
    int rebound_key;
    const char* rebound_name;
  };
  const Case cases[] = {
      {ProgramBindingId::kSettings, "bind_qel_settings", "F1", "QELVANE settings", kuv::ui::vk::F(5), "F5"},
      {ProgramBindingId::kFps, "bind_qel_fps", "F2", "Toggle performance overlay", kuv::ui::vk::F(6), "F6"},
      {ProgramBindingId::kConsole, "bind_qel_console", "Backtick", "QELVANE console (docs/console.md)",
       kuv::ui::vk::F(7), "F7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramBinding& binding = GetProgramBinding(c.id);
    EXPECT_STREQ(binding.name, c.name);
    EXPECT_STREQ(binding.default_key, c.default_key);
    EXPECT_STREQ(binding.description, c.description);
    const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(c.name);
    ASSERT_NE(entry, nullptr) << "a configuration file read at start-up can set it";
    EXPECT_EQ(entry->category, "Keys");
    EXPECT_EQ(entry->description, c.description);
    EXPECT_EQ(kuv::cvar::GetFlagByName(c.name), c.default_key);

    // Rebound before the binding is registered, as the configuration does.
    ASSERT_TRUE(kuv::cvar::SetFlagByName(c.name, c.rebound_name));
    // The handler holds a reference to this local, so UnregisterBind has to come before the round
    // ends.
    int runs = 0;
    kuv::ui::RegisterBind(binding.name, binding.default_key, binding.description, [&] { ++runs; });
    EXPECT_EQ(kuv::cvar::GetFlagByName(c.name), c.rebound_name);
    kuv::ui::KeyEvent press;
    // For kSettings the option now reads F5, so F5 must run the handler although F1 was handed to
    // RegisterBind.
    press.virtual_key = c.rebound_key;
    EXPECT_TRUE(kuv::ui::ProcessKeyEvent(press));
    EXPECT_EQ(runs, 1);
    kuv::ui::UnregisterBind(binding.name);
    EXPECT_NE(kuv::cvar::GetFlagInfo(c.name), nullptr) << "the option outlives the binding";
    kuv::cvar::ResetToDefault(c.name);
  }
}

}  // namespace
}  // namespace qel
