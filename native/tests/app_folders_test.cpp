/*
 * Checks where hosta::app_folders places the program's data and cache folders for each mix of HOME
 * and the XDG variables, and that the engine, update and socket folders sit inside them.
 */
#include "hosta/app_folders.h"

#include <gtest/gtest.h>

#include "tests/file_fixtures.h"

namespace pellomar {

namespace fs = std::filesystem;
using file_fixtures::ScopedEnv;

TEST(app_folders, are_named_after_the_identifier_with_the_shells_own_inside) {
  struct Case {
    const char* what;
    const char* home;
    const char* data_home;
    const char* cache_home;
    std::optional<fs::path> data, cache;
  };
  // A relative XDG folder falls back to the folder under HOME. Without HOME, no folder is given at
  // all.
  const Case cases[] = {
      {"below HOME", "/home/owner", nullptr, nullptr, "/home/owner/.local/share/com.quillmere.pellomar",
       "/home/owner/.cache/com.quillmere.pellomar"},
      {"the XDG folders", "/home/owner", "/srv/data", "/srv/cache", "/srv/data/com.quillmere.pellomar",
       "/srv/cache/com.quillmere.pellomar"},
      {"a relative XDG folder is ignored", "/home/owner", "data", "cache",
       "/home/owner/.local/share/com.quillmere.pellomar", "/home/owner/.cache/com.quillmere.pellomar"},
      {"no folder to be had", nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
  };
  // The three variables are held for the whole loop; each case then sets or unsets all three
  // itself, so no case sees the one before.
  ScopedEnv keep_home("HOME", ""), keep_data("XDG_DATA_HOME", ""), keep_cache("XDG_CACHE_HOME", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, value] :
         {std::pair{"HOME", c.home}, {"XDG_DATA_HOME", c.data_home}, {"XDG_CACHE_HOME", c.cache_home}}) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    const hosta::AppFolders folders = hosta::app_folders("com.quillmere.pellomar");
    EXPECT_EQ(folders.data, c.data);
    EXPECT_EQ(folders.cache, c.cache);
    const auto inside = [](const std::optional<fs::path>& folder, const char* name) {
      // A missing base folder gives no inner folder either.
      return folder ? std::optional<fs::path>(*folder / name) : std::nullopt;
    };
    // The web engine's data and cache, the downloaded updates, the sockets without a runtime folder.
    EXPECT_EQ(folders.engine_data, inside(c.data, "EBWebView"));
    // The engine cache, the updates and the sockets all sit below the cache folder, not the data
    // folder.
    EXPECT_EQ(folders.engine_cache, inside(c.cache, "EBWebView"));
    EXPECT_EQ(folders.updates, inside(c.cache, "updates"));
    EXPECT_EQ(folders.sockets, inside(c.cache, "sockets"));
  }
}

}  // namespace pellomar
