// The system directory, module handles and the thread's message queue.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "imgkit_platform.h"

namespace {

std::string system_directory() {
  char buffer[4096];
  plat_system_directory(buffer, sizeof buffer);
  return buffer;
}

TEST(SystemDirectory, SetOneBeforeEnvironmentBeforeBuiltIn) {
  unsetenv("IMGKIT_SYSTEM_DIR");
  plat_set_system_directory(nullptr);
  std::string built_in = system_directory();
  EXPECT_NE(built_in.find("imgkit"), std::string::npos);
  setenv("IMGKIT_SYSTEM_DIR", "/from/env", 1);
  EXPECT_EQ(system_directory(), "/from/env");
  plat_set_system_directory("/set/here");
  EXPECT_EQ(system_directory(), "/set/here");
  // A short buffer gets what fits, the result the whole length.
  char small[5];
  EXPECT_EQ(plat_system_directory(small, sizeof small), 9u);
  EXPECT_STREQ(small, "/set");
  plat_set_system_directory("");
  EXPECT_EQ(system_directory(), "/from/env");
  unsetenv("IMGKIT_SYSTEM_DIR");
  EXPECT_EQ(system_directory(), built_in);
}

TEST(Modules, HandlesAreIdsAndStaleOnesAreRefused) {
  EXPECT_EQ(plat_load_module("/no/such/module.so"), 0);
  EXPECT_EQ(plat_load_module(nullptr), 0);
  PLAT_HMODULE m = plat_load_module("libc.so.6");
  ASSERT_GE(m, 32);
  EXPECT_NE(plat_module_entry(m, "strlen"), nullptr);
  EXPECT_EQ(plat_module_entry(m, "no_such_entry_here"), nullptr);
  EXPECT_EQ(plat_free_module(m), 1);
  EXPECT_EQ(plat_module_entry(m, "strlen"), nullptr);
  EXPECT_EQ(plat_free_module(m), 0);
  EXPECT_EQ(plat_free_module(5), 0);
}

TEST(Messages, FiltersQuitAndAnEmptyQueue) {
  PLAT_MSG m;
  while (plat_get_message(&m, 0, 0, 0) >= 0) {
  }
  // Nothing could ever arrive: an error, not a wait.
  EXPECT_EQ(plat_get_message(&m, 0, 0, 0), -1);
  plat_post_message(40, PLAT_WM_USER + 1, 1, 0);
  plat_post_message(41, PLAT_WM_USER + 2, 2, 0);
  plat_post_quit_message(3);
  // The window filter skips the first; the quit passes every window filter.
  ASSERT_EQ(plat_get_message(&m, 41, 0, 0), 1);
  EXPECT_EQ(m.wparam, 2u);
  ASSERT_EQ(plat_peek_message(&m, 0, PLAT_WM_USER + 1, PLAT_WM_USER + 1, PLAT_PM_NOREMOVE), 1);
  EXPECT_EQ(plat_pending_messages(), 2);
  ASSERT_EQ(plat_get_message(&m, 99, 0, 0), 0);
  EXPECT_EQ(m.message, PLAT_WM_QUIT);
  EXPECT_EQ(m.wparam, 3u);
  ASSERT_EQ(plat_get_message(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.window, 40);
  EXPECT_EQ(plat_get_message(nullptr, 0, 0, 0), -1);
}

}  // namespace
