#include "src/build_config.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

TEST(build_config, identity_and_the_hidden_main_window) {
  auto context = generated_context();
  ASSERT_TRUE(context.ok()) << context.error();
  const AppContext& c = context.value();
  EXPECT_EQ(c.package.product_name, "Quillmere Pellomar");
  EXPECT_EQ(c.package.version, "0.3.2");
  EXPECT_EQ(c.package.identifier, "com.quillmere.pellomar");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.page, "index.html");
  EXPECT_EQ(c.main_window.title, "Quillmere Pellomar");
  EXPECT_EQ(c.main_window.width, 800);
  EXPECT_EQ(c.main_window.height, 600);
  EXPECT_FALSE(c.main_window.visible);
  EXPECT_TRUE(c.main_window.skip_taskbar);
  EXPECT_EQ(c.update.endpoints, std::vector<std::string>{"https://downloads.quillmere.example/pellomar/latest.json"});
  EXPECT_EQ(c.update.public_key.size(), 152u);
  EXPECT_TRUE(c.update.require_signed_version);
  EXPECT_EQ(c.update.windows_install_mode, "passive");
  EXPECT_EQ(c.http_scope, (std::vector<std::string>{"http://localhost:3000/*", "http://*.localhost:3000/*",
                                                    "http://localhost:8787/*", "http://*.localhost:8787/*",
                                                    "https://quillmere.example/*",
                                                    "https://*.quillmere.example/*"}));
}

TEST(build_config, windows_may_call_only_what_they_are_granted) {
  const auto caps = generated_context().value().capabilities;
  struct Case { const char* window; const char* command; bool allowed; };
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
      {"settings", "websocket.connect", true},
      {"settings", "autostart.enable", true},
      {"main", "event.emit", true},
      {"settings", "print_job", true},   // the station's own commands are open to both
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
  EXPECT_EQ(pages.files().size(), files);
  EXPECT_FALSE(pages.read("/missing.html").has_value());
}
