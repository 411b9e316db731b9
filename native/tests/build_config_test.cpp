/*
 * Checks the generated application context, which is built at compile time. The tests cover the
 * package version and main window settings, that update endpoints and the HTTP scope stay within
 * https and the allowed hosts, which commands each window may call, and that the embedded page
 * table holds every file under the source tree's src folder byte for byte. Each test calls
 * generated_context or page_table afresh, so no test depends on another.
 */
#include "src/build_config.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "src/build_constants.h"
#include "tests/test_support.h"

namespace pellomar {

TEST(build_config, the_context_is_whole_and_its_version_is_the_packages) {
  auto context = generated_context();
  ASSERT_TRUE(context.ok()) << context.error();
  const AppContext& c = context.value();
  EXPECT_EQ(c.package.version, test_support::package_version());
  EXPECT_EQ(c.main_window.title, c.package.product_name);
  // The main window runs the station unseen: the tray is what the owner sees.
  EXPECT_FALSE(c.main_window.visible);
  EXPECT_TRUE(c.main_window.skip_taskbar);
}

TEST(build_config, updates_come_signed_over_https_and_pages_reach_only_this_pc_and_the_maker) {
  // value() assumes the context loads; the first test is the one that reports the error when it
  // does not.
  const AppContext c = generated_context().value();
  ASSERT_FALSE(c.update.endpoints.empty());
  for (const std::string& endpoint : c.update.endpoints) EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(c.update.require_signed_version);

  const std::string maker = build_constants::MAKER_DOMAIN;
  ASSERT_FALSE(c.http_scope.empty());
  for (const std::string& pattern : c.http_scope) {
    // A pattern counts as this PC only with the http scheme and a port after localhost or a
    // localhost subdomain, so an https localhost pattern fails.
    const bool this_pc = pattern.starts_with("http://localhost:") || pattern.starts_with("http://*.localhost:");
    const bool the_maker = pattern == "https://" + maker + "/*" || pattern == "https://*." + maker + "/*";
    EXPECT_TRUE(this_pc || the_maker) << pattern;
  }
}

TEST(build_config, windows_may_call_only_what_they_are_granted) {
  const auto caps = generated_context().value().capabilities;
  struct Case {
    const char* window;
    const char* command;
    bool allowed;
  };
  // Each case pairs a window and a command with the expected verdict. Updater commands are granted
  // only to main, the combined downloadAndInstall to neither window, and an unknown window or
  // command gets false.
  const Case cases[] = {
      {"main", "updater.check", true},
      {"main", "updater.download", true},
      {"main", "updater.install", true},
      {"settings", "updater.check", false},
      {"settings", "updater.download", false},
      {"settings", "updater.install", false},
      {"main", "updater.downloadAndInstall", false},
      {"settings", "updater.downloadAndInstall", false},
      {"settings", "http.fetch", true},
      {"main", "http.dropDocument", true},
      {"settings", "http.dropDocument", false},  // only the station claims jobs
      {"settings", "websocket.connect", true},
      {"settings", "autostart.enable", true},
      {"main", "event.emit", true},
      {"settings", "print_job", true},  // the station's own commands are open to both
      {"other", "http.fetch", false},
      {"main", "shell.execute", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.command);
    EXPECT_EQ(caps.window_may_call(c.window, c.command), c.allowed);
  }
}

TEST(build_config, every_file_of_the_front_end_is_in_the_page_table) {
  const hosta::EmbeddedTable pages = page_table();
  size_t files = 0;
  // The real source tree is walked at test time, so a front-end file added without rebuilding the
  // page table fails here.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(PELLOMAR_SOURCE_DIR "/src")) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + entry.path().lexically_relative(PELLOMAR_SOURCE_DIR "/src").generic_string();
    SCOPED_TRACE(key);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto served = pages.read(key);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(*served, bytes);
  }
  // Equal counts mean the table holds no file beyond those found on disk.
  EXPECT_EQ(pages.files().size(), files);
  EXPECT_FALSE(pages.read("/missing.html").has_value());
}

}  // namespace pellomar
