#include <future>

#include <gtest/gtest.h>

#include "hosta/extensions.h"
#include "tests/file_fixtures.h"
#include "tests/test_support.h"

namespace pellomar {

using nlohmann::json;

namespace {
struct Fs {
  test_support::DataHome home;
  test_support::TempDir config;
  test_support::TempDir cache;
  test_support::TestApp t;
  std::unique_ptr<hosta::Extension> fs = hosta::fs_extension();

  Fs() {
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    EXPECT_TRUE(fs->setup(t.app()));
    std::filesystem::create_directories(home.data_folder());
  }
  std::string data(const std::string& name) const { return (home.data_folder() / name).string(); }
  std::string cached(const std::string& name) const {
    return (cache.path() / "com.quillmere.pellomar" / name).string();
  }
  hosta::Answer call(const std::string& op, const json& args) {
    std::promise<hosta::Answer> answered;
    hosta::Invoke invoke{"fs." + op, args, &t.app(),
                         hosta::Responder([&](hosta::Answer a) { answered.set_value(std::move(a)); }), "main"};
    if (!fs->handle(invoke)) return {false, "unhandled"};
    return answered.get_future().get();
  }
};
}  // namespace

TEST(fs_access, works_inside_the_applications_folders) {
  Fs f;
  EXPECT_EQ(f.call("exists", {{"path", f.data("notes.txt")}}).json, "false");
  EXPECT_EQ(f.call("writeTextFile", {{"path", f.data("notes.txt")}, {"data", "one\r\ntwo\n"}}).json, "null");
  EXPECT_EQ(f.call("writeTextFile", {{"path", f.data("notes.txt")}, {"data", "three"}, {"append", true}}).json, "null");
  EXPECT_EQ(f.call("readTextFile", {{"path", f.data("notes.txt")}}).json, R"("one\r\ntwo\nthree")");
  EXPECT_EQ(f.call("readTextFileLines", {{"path", f.data("notes.txt")}}).json, R"(["one","two","three"])");
  EXPECT_EQ(f.call("mkdir", {{"path", f.data("a/b")}, {"recursive", true}}).json, "null");
  EXPECT_EQ(f.call("rename", {{"oldPath", f.data("notes.txt")}, {"newPath", f.data("a/notes.txt")}}).json, "null");
  const json listing = json::parse(f.call("readDir", {{"path", f.data("a")}}).json);
  EXPECT_EQ(listing.size(), 2u);
  const std::string settings = (f.config.path() / "com.quillmere.pellomar" / "window.bin").string();
  EXPECT_EQ(f.call("mkdir", {{"path", (f.config.path() / "com.quillmere.pellomar").string()}}).json, "null");
  EXPECT_EQ(f.call("writeFile", {{"path", settings}, {"data", {1, 255}}}).json, "null");
  EXPECT_EQ(f.call("readFile", {{"path", settings}}).json, "[1,255]");
  EXPECT_EQ(f.call("remove", {{"path", f.data("a")}, {"recursive", true}}).json, "null");
  EXPECT_EQ(f.call("exists", {{"path", f.data("a")}}).json, "false");
  EXPECT_EQ(f.call("chmod", {{"path", f.data("a")}}).json, "unhandled");
}

TEST(fs_access, refuses_paths_outside_the_applications_folders) {
  Fs f;
  std::filesystem::create_symlink("/etc", f.home.data_folder() / "escape");
  const std::string paths[] = {
      "/etc/passwd",
      f.data("../other-app/secret"),
      f.data("escape/passwd"),
      "notes.txt",
      (f.home.root() / "com.quillmere.pellomar.legacy" / "pellomar-config.json").string(),
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const hosta::Answer answer = f.call("readTextFile", {{"path", path}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json("hosta refuses " + path + ": it is outside the application's folders.").dump());
  }
  const hosta::Answer copy = f.call("copyFile", {{"fromPath", f.data("x")}, {"toPath", "/tmp/x"}});
  EXPECT_EQ(copy.json, json("hosta refuses /tmp/x: it is outside the application's folders.").dump());
}

TEST(fs_access, refuses_the_shells_own_folders_inside_the_applications_folders) {
  Fs f;
  const auto refusal = [](const std::string& path) {
    return json("hosta refuses " + path + ": it is outside the application's folders.").dump();
  };
  // The web engine's data and cache, the downloaded updates, the sockets without a runtime folder.
  for (const std::string& folder :
       {f.data("EBWebView"), f.cached("EBWebView"), f.cached("updates"), f.cached("sockets")}) {
    SCOPED_TRACE(folder);
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/storage.sqlite";
    test_support::write_file(file, "kept");
    EXPECT_EQ(f.call("readTextFile", {{"path", file}}).json, refusal(file));
    EXPECT_EQ(f.call("writeTextFile", {{"path", file}, {"data", "x"}}).json, refusal(file));
    EXPECT_EQ(f.call("readDir", {{"path", folder}}).json, refusal(folder));
    EXPECT_EQ(f.call("remove", {{"path", folder}, {"recursive", true}}).json, refusal(folder));
    EXPECT_EQ(f.call("copyFile", {{"fromPath", f.data("x")}, {"toPath", file}}).json, refusal(file));
    EXPECT_EQ(test_support::read_file(file), "kept");
  }
  // The rest of the cache folder is the pages' as before.
  EXPECT_EQ(f.call("mkdir", {{"path", f.cached("tray")}, {"recursive", true}}).json, "null");
  EXPECT_EQ(f.call("writeTextFile", {{"path", f.cached("tray/note.txt")}, {"data", "x"}}).json, "null");
}

TEST(fs_access, never_writes_through_a_link_and_refuses_one_that_leads_out) {
  using file_fixtures::PlantedLink;
  for (const PlantedLink::Kind kind : PlantedLink::KINDS) {
    Fs f;
    const std::string at = f.data("planted");
    const PlantedLink link(kind, at);
    SCOPED_TRACE(link.what());
    const std::string through_link = at + ": Too many levels of symbolic links (os error 40)";
    EXPECT_EQ(f.call("writeTextFile", {{"path", at}, {"data", "x"}}).json, json(through_link).dump());
    EXPECT_EQ(f.call("writeTextFile", {{"path", at}, {"data", "x"}, {"append", true}}).json, json(through_link).dump());
    EXPECT_EQ(f.call("writeFile", {{"path", at}, {"data", {1}}}).json, json(through_link).dump());
    EXPECT_EQ(f.call("create", {{"path", at}}).json, json(through_link).dump());
    ASSERT_EQ(f.call("writeTextFile", {{"path", f.data("notes.txt")}, {"data", "x"}}).json, "null");
    EXPECT_EQ(f.call("copyFile", {{"fromPath", f.data("notes.txt")}, {"toPath", at}}).json, json(through_link).dump());
    // What lies beyond the link is outside, for reads and for writes below it.
    const auto refusal = [](const std::string& path) {
      return json("hosta refuses " + path + ": it is outside the application's folders.").dump();
    };
    EXPECT_EQ(f.call("readTextFile", {{"path", at}}).json, refusal(at));
    EXPECT_EQ(f.call("writeTextFile", {{"path", at + "/below"}, {"data", "x"}}).json, refusal(at + "/below"));
    EXPECT_TRUE(link.outside_untouched());
  }
}

TEST(fs_access, reads_through_a_link_that_stays_inside_but_writes_never_follow_it) {
  Fs f;
  ASSERT_EQ(f.call("writeTextFile", {{"path", f.data("real.txt")}, {"data", "real"}}).json, "null");
  std::filesystem::create_symlink(f.home.data_folder() / "real.txt", f.home.data_folder() / "alias.txt");
  EXPECT_EQ(f.call("readTextFile", {{"path", f.data("alias.txt")}}).json, R"("real")");
  EXPECT_FALSE(f.call("writeTextFile", {{"path", f.data("alias.txt")}, {"data", "changed"}}).ok);
  EXPECT_EQ(test_support::read_file(f.home.data_folder() / "real.txt"), "real");
}

}  // namespace pellomar
