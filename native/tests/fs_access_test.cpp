/*
 * Drives the fs extension through its handle entry with JSON arguments and checks each answer's ok
 * flag and JSON text. Paths must stay inside the application's data, configuration and cache
 * folders within temporary homes. The shell's own folders, folders holding them, links leading out
 * and paths with control characters are refused with a message naming the path, and the disk is
 * checked to stay as it was. System failures come back as the path, the system's message and its
 * error number.
 */
#include <algorithm>
#include <future>

#include <gtest/gtest.h>

#include "hosta/extensions.h"
#include "tests/file_fixtures.h"
#include "tests/test_support.h"

namespace pellomar {

using nlohmann::json;

namespace {
// Members are built in declaration order, so the extension is made after the temporary folders and
// set up in the constructor body.
struct Fs {
  test_support::DataHome home;
  test_support::TempDir config;
  test_support::TempDir cache;
  test_support::TestApp t;
  std::unique_ptr<hosta::Extension> fs = hosta::fs_extension();

  // The two XDG variables are set before setup so the configuration and cache folders the tests
  // name lie in this fixture's temporary folders.
  Fs() {
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    EXPECT_TRUE(fs->setup(t.app()));
    // Only the data folder is made here; the tests make the application folders under the
    // configuration and cache homes themselves.
    std::filesystem::create_directories(home.data_folder());
  }
  std::string data(const std::string& name) const { return (home.data_folder() / name).string(); }
  std::string cached(const std::string& name) const {
    return (cache.path() / "com.quillmere.pellomar" / name).string();
  }
  // The responder fulfils the promise and get() blocks until it has been called, on whichever
  // thread answers; an operation handle declines returns {false, "unhandled"} at once.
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
  // Answers are JSON text: a false boolean is "false", and a success without a value is "null".
  EXPECT_EQ(f.call("exists", {{"path", f.data("notes.txt")}}).json, "false");
  EXPECT_EQ(f.call("writeTextFile", {{"path", f.data("notes.txt")}, {"data", "one\r\ntwo\n"}}).json, "null");
  EXPECT_EQ(f.call("writeTextFile", {{"path", f.data("notes.txt")}, {"data", "three"}, {"append", true}}).json, "null");
  // The text comes back as written, CRLF included, with the appended part following directly.
  EXPECT_EQ(f.call("readTextFile", {{"path", f.data("notes.txt")}}).json, R"("one\r\ntwo\nthree")");
  // Lines split at both CRLF and LF, so the CR is dropped and three pieces remain.
  EXPECT_EQ(f.call("readTextFileLines", {{"path", f.data("notes.txt")}}).json, R"(["one","two","three"])");
  EXPECT_EQ(f.call("mkdir", {{"path", f.data("a/b")}, {"recursive", true}}).json, "null");
  EXPECT_EQ(f.call("rename", {{"oldPath", f.data("notes.txt")}, {"newPath", f.data("a/notes.txt")}}).json, "null");
  const json listing = json::parse(f.call("readDir", {{"path", f.data("a")}}).json);
  // The folder holds b and the moved notes.txt.
  EXPECT_EQ(listing.size(), 2u);
  const std::string settings = (f.config.path() / "com.quillmere.pellomar" / "window.bin").string();
  EXPECT_EQ(f.call("mkdir", {{"path", (f.config.path() / "com.quillmere.pellomar").string()}}).json, "null");
  // Bytes travel as a JSON array of numbers from 0 to 255.
  EXPECT_EQ(f.call("writeFile", {{"path", settings}, {"data", {1, 255}}}).json, "null");
  EXPECT_EQ(f.call("readFile", {{"path", settings}}).json, "[1,255]");
  EXPECT_EQ(f.call("remove", {{"path", f.data("a")}, {"recursive", true}}).json, "null");
  EXPECT_EQ(f.call("exists", {{"path", f.data("a")}}).json, "false");
  // chmod is no fs operation, so handle declines it.
  EXPECT_EQ(f.call("chmod", {{"path", f.data("a")}}).json, "unhandled");
}

TEST(fs_access, refuses_paths_outside_the_applications_folders) {
  Fs f;
  std::filesystem::create_symlink("/etc", f.home.data_folder() / "escape");
  // An absolute path outside, a climb out with "..", a path through the /etc link, a relative path
  // and the earlier build's folder: each refusal repeats the path as given.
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
  // The source does not exist, yet the answer is the destination's refusal, so that refusal wins
  // over the missing source.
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
    // Each shell folder gets a file, so every operation has something to read, list, overwrite or
    // delete.
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/storage.sqlite";
    test_support::write_file(file, "kept");
    EXPECT_EQ(f.call("readTextFile", {{"path", file}}).json, refusal(file));
    EXPECT_EQ(f.call("writeTextFile", {{"path", file}, {"data", "x"}}).json, refusal(file));
    EXPECT_EQ(f.call("readDir", {{"path", folder}}).json, refusal(folder));
    EXPECT_EQ(f.call("remove", {{"path", folder}, {"recursive", true}}).json, refusal(folder));
    EXPECT_EQ(f.call("copyFile", {{"fromPath", f.data("x")}, {"toPath", file}}).json, refusal(file));
    // None of the five operations changed the file.
    EXPECT_EQ(test_support::read_file(file), "kept");
  }
  // The rest of the cache folder is the pages' as before.
  EXPECT_EQ(f.call("mkdir", {{"path", f.cached("tray")}, {"recursive", true}}).json, "null");
  EXPECT_EQ(f.call("writeTextFile", {{"path", f.cached("tray/note.txt")}, {"data", "x"}}).json, "null");
}

// Every entry below the temporary homes, with a file's bytes and a link's target: what an
// operation left on disk.
static std::string tree_of(const Fs& f) {
  std::vector<std::string> entries;
  // The home root takes in both the data folder and the earlier build's folder beside it.
  for (const std::filesystem::path& home : {f.config.path(), f.home.root(), f.cache.path()}) {
    // By default the iterator does not descend into directory links, so a link is listed once with
    // its target rather than its contents.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      std::string line = entry.path().string();
      if (entry.is_symlink()) {
        line += " -> " + std::filesystem::read_symlink(entry.path()).string();
      } else if (entry.is_regular_file()) {
        line += " = " + test_support::read_file(entry.path());
      }
      entries.push_back(std::move(line));
    }
  }
  // Sorting keeps the snapshot independent of the order the iterator walks in.
  std::sort(entries.begin(), entries.end());
  std::string tree;
  for (const std::string& line : entries) tree += line + "\n";
  return tree;
}

TEST(fs_access, refuses_to_move_remove_or_copy_a_folder_that_holds_the_shells_own) {
  // "data:", "cache:" and "config:" stand for the application's folders, written before the rest.
  struct Case {
    const char* what;
    const char* op;
    json args;
    const char* refused;       // the path the refusal names
    const char* holds;         // the shell's folder it names
    bool cache_moved = false;  // the cache folder lies in the data folder as data:/moved-cache
  };
  // Each case aims at a folder that holds a shell folder, named directly, by a spelling resolving
  // to it, or through a link; the refusal names the path as given.
  const Case cases[] = {
      {"the cache folder moved into the data folder",
       "rename",
       {{"oldPath", "cache:"}, {"newPath", "data:/moved-cache"}},
       "cache:",
       "cache:/EBWebView"},
      {"and moved back in place",
       "rename",
       {{"oldPath", "data:/moved-cache"}, {"newPath", "cache:"}},
       "cache:",
       "cache:/EBWebView",
       true},
      {"the data folder moved",
       "rename",
       {{"oldPath", "data:/"}, {"newPath", "config:/moved-data"}},
       "data:/",
       "data:/EBWebView"},
      {"the data folder removed", "remove", {{"path", "data:"}, {"recursive", true}}, "data:", "data:/EBWebView"},
      {"the data folder removed, not recursively", "remove", {{"path", "data:"}}, "data:", "data:/EBWebView"},
      {"the data folder named from below",
       "remove",
       {{"path", "data:/sub/.."}, {"recursive", true}},
       "data:/sub/..",
       "data:/EBWebView"},
      {"the cache folder removed through a link",
       "remove",
       {{"path", "data:/cache-link"}, {"recursive", true}},
       "data:/cache-link",
       "cache:/EBWebView"},
      {"the data folder copied",
       "copyFile",
       {{"fromPath", "data:"}, {"toPath", "config:/copy"}},
       "data:",
       "data:/EBWebView"},
      {"a copy over the cache folder",
       "copyFile",
       {{"fromPath", "config:/settings.json"}, {"toPath", "cache:"}},
       "cache:",
       "cache:/EBWebView"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture per case, so an operation that went through cannot spoil the next case.
    Fs f;
    const std::string roots[][2] = {{"data:", f.home.data_folder().string()},
                                    {"cache:", (f.cache.path() / "com.quillmere.pellomar").string()},
                                    {"config:", (f.config.path() / "com.quillmere.pellomar").string()}};
    // Replaces a leading pseudo root; "data:/" becomes the data folder with a trailing slash, so
    // both spellings are tried.
    const auto at = [&roots](std::string path) {
      for (const auto& [name, root] : roots)
        if (path.starts_with(name)) return root + path.substr(name.size());
      return path;
    };
    // Each file holds its own pseudo path, so the snapshot shows any file moved or rewritten.
    for (const char* file :
         {"data:/EBWebView/storage.sqlite", "cache:/EBWebView/cache.bin", "cache:/updates/pellomar-setup.bin",
          "cache:/sockets/mutex", "cache:/tray/icon.png", "config:/settings.json", "data:/sub/note.txt"}) {
      std::filesystem::create_directories(std::filesystem::path(at(file)).parent_path());
      test_support::write_file(at(file), file);
    }
    // The link in the data folder leads to the cache folder, for the case that removes through it.
    std::filesystem::create_directory_symlink(at("cache:"), at("data:/cache-link"));
    // The move-back case starts with the cache inside the data folder; its refusal is expected to
    // name the destination cache:.
    if (c.cache_moved) std::filesystem::rename(at("cache:"), at("data:/moved-cache"));
    json args = c.args;
    // Only string arguments are paths; the recursive flag passes unchanged.
    for (auto& value : args)
      if (value.is_string()) value = at(value);
    const std::string before = tree_of(f);
    const hosta::Answer answer = f.call(c.op, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json("hosta refuses " + at(c.refused) + ": it holds " + at(c.holds) +
                                ", which is outside the application's folders.")
                               .dump());
    // Nothing changed anywhere in the three homes.
    EXPECT_EQ(tree_of(f), before);
  }
}

TEST(fs_access, the_data_and_cache_folders_still_serve_what_leaves_the_shells_folders_in_place) {
  Fs f;
  const std::string data = f.home.data_folder().string();
  const std::string cache = (f.cache.path() / "com.quillmere.pellomar").string();
  std::filesystem::create_directories(f.home.data_folder() / "EBWebView");
  EXPECT_EQ(f.call("mkdir", {{"path", cache}, {"recursive", true}}).json, "null");
  EXPECT_EQ(f.call("exists", {{"path", data}}).json, "true");
  // A listing entry carries the name and three type flags.
  EXPECT_EQ(f.call("readDir", {{"path", data}}).json,
            R"([{"isDirectory":true,"isFile":false,"isSymlink":false,"name":"EBWebView"}])");
  EXPECT_EQ(f.call("mkdir", {{"path", cache + "/tray"}}).json, "null");
  // Moving between the cache and data folders is allowed, since tray holds none of the shell's
  // folders.
  EXPECT_EQ(f.call("rename", {{"oldPath", cache + "/tray"}, {"newPath", data + "/tray"}}).json, "null");
  EXPECT_EQ(f.call("remove", {{"path", data + "/tray"}, {"recursive", true}}).json, "null");
  // The configuration folder holds none of the shell's folders: it is the pages' to move.
  const std::string config = (f.config.path() / "com.quillmere.pellomar").string();
  EXPECT_EQ(f.call("mkdir", {{"path", config}}).json, "null");
  EXPECT_EQ(f.call("rename", {{"oldPath", config}, {"newPath", data + "/old-config"}}).json, "null");
}

TEST(fs_access, never_writes_through_a_link_and_refuses_one_that_leads_out) {
  using file_fixtures::PlantedLink;
  // A fresh fixture per kind, since the link is planted at the same name each time.
  for (const PlantedLink::Kind kind : PlantedLink::KINDS) {
    Fs f;
    const std::string at = f.data("planted");
    const PlantedLink link(kind, at);
    SCOPED_TRACE(link.what());
    // Writes landing on the link itself get the system's error 40 rather than a refusal.
    const std::string through_link = at + ": Too many levels of symbolic links (os error 40)";
    EXPECT_EQ(f.call("writeTextFile", {{"path", at}, {"data", "x"}}).json, json(through_link).dump());
    EXPECT_EQ(f.call("writeTextFile", {{"path", at}, {"data", "x"}, {"append", true}}).json, json(through_link).dump());
    EXPECT_EQ(f.call("writeFile", {{"path", at}, {"data", {1}}}).json, json(through_link).dump());
    EXPECT_EQ(f.call("create", {{"path", at}}).json, json(through_link).dump());
    // A real source, so the copy fails on its destination alone.
    ASSERT_EQ(f.call("writeTextFile", {{"path", f.data("notes.txt")}, {"data", "x"}}).json, "null");
    EXPECT_EQ(f.call("copyFile", {{"fromPath", f.data("notes.txt")}, {"toPath", at}}).json, json(through_link).dump());
    // What lies beyond the link is outside, for reads and for writes below it.
    const auto refusal = [](const std::string& path) {
      return json("hosta refuses " + path + ": it is outside the application's folders.").dump();
    };
    EXPECT_EQ(f.call("readTextFile", {{"path", at}}).json, refusal(at));
    // For a dangling link the path below leads nowhere, yet the answer is still the refusal, not a
    // missing-file error.
    EXPECT_EQ(f.call("writeTextFile", {{"path", at + "/below"}, {"data", "x"}}).json, refusal(at + "/below"));
    EXPECT_TRUE(link.outside_untouched());
  }
}

TEST(fs_access, reads_through_a_link_that_stays_inside_but_writes_never_follow_it) {
  Fs f;
  ASSERT_EQ(f.call("writeTextFile", {{"path", f.data("real.txt")}, {"data", "real"}}).json, "null");
  std::filesystem::create_symlink(f.home.data_folder() / "real.txt", f.home.data_folder() / "alias.txt");
  EXPECT_EQ(f.call("readTextFile", {{"path", f.data("alias.txt")}}).json, R"("real")");
  // Only ok is checked here, not the message.
  EXPECT_FALSE(f.call("writeTextFile", {{"path", f.data("alias.txt")}, {"data", "changed"}}).ok);
  EXPECT_EQ(test_support::read_file(f.home.data_folder() / "real.txt"), "real");
}

TEST(fs_access, reading_a_folder_answers_the_system_error) {
  Fs f;
  std::filesystem::create_directories(f.home.data_folder() / "logs");
  const std::string folder = f.data("logs");
  // All three reads give the system's error 21 with the path in front.
  for (const char* op : {"readTextFile", "readFile", "readTextFileLines"}) {
    SCOPED_TRACE(op);
    const hosta::Answer answer = f.call(op, {{"path", folder}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json(folder + ": Is a directory (os error 21)").dump());
  }
  // Copying from a folder gives error 22 instead.
  EXPECT_EQ(f.call("copyFile", {{"fromPath", folder}, {"toPath", f.data("copy")}}).json,
            json(folder + ": Invalid argument (os error 22)").dump());
}

TEST(fs_access, refuses_control_characters_in_every_path) {
  // "@" stands for the hostile path; the other path of a two-path command is a good one.
  struct Case {
    const char* op;
    json args;
  };
  Fs f;
  ASSERT_EQ(f.call("writeTextFile", {{"path", f.data("x")}, {"data", "kept"}}).json, "null");
  const std::string good = f.data("x");
  // Every operation that takes a path, with the hostile path in each slot of the two-path ones.
  const Case cases[] = {
      {"exists", {{"path", "@"}}},
      {"readTextFile", {{"path", "@"}}},
      {"readTextFileLines", {{"path", "@"}}},
      {"readFile", {{"path", "@"}}},
      {"writeTextFile", {{"path", "@"}, {"data", "new"}}},
      {"writeTextFile", {{"path", "@"}, {"data", "new"}, {"append", true}}},
      {"writeFile", {{"path", "@"}, {"data", {1}}}},
      {"create", {{"path", "@"}}},
      {"truncate", {{"path", "@"}}},
      {"mkdir", {{"path", "@"}, {"recursive", true}}},
      {"readDir", {{"path", "@"}}},
      {"remove", {{"path", "@"}, {"recursive", true}}},
      {"rename", {{"oldPath", "@"}, {"newPath", f.data("moved")}}},
      {"rename", {{"oldPath", good}, {"newPath", "@"}}},
      {"copyFile", {{"fromPath", "@"}, {"toPath", f.data("copied")}}},
      {"copyFile", {{"fromPath", good}, {"toPath", "@"}}},
  };
  // Each path names the file x once the system cuts it at its control character.
  const std::pair<std::string, std::string> paths[] = {
      {good + std::string("\0y", 2), good + "\\x00y"},
      {good + "\n", good + "\\x0a"},
      {good + "\t", good + "\\x09"},
      {good + "\x1f", good + "\\x1f"},
      {good + "\x7f", good + "\\x7f"},
  };
  // Five paths times sixteen cases make 80 calls; each refusal shows the control character as \x
  // and two lowercase hex digits, NUL included.
  for (const auto& [path, shown] : paths) {
    for (const Case& c : cases) {
      json args = c.args;
      // Only the placeholder is replaced; the good path and the data stay.
      for (auto& value : args)
        if (value == "@") value = path;
      SCOPED_TRACE(std::string(c.op) + " " + args.dump());
      const hosta::Answer answer = f.call(c.op, args);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.json, json("hosta refuses " + shown + ": it holds a control character.").dump());
    }
  }
  // x keeps its bytes, so no write or truncate reached it through a cut path.
  EXPECT_EQ(test_support::read_file(f.home.data_folder() / "x"), "kept");
  // Neither a rename nor a copy from the hostile path made its destination.
  for (const char* made : {"moved", "copied"}) EXPECT_FALSE(std::filesystem::exists(f.home.data_folder() / made));
}

}  // namespace pellomar
