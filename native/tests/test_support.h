#pragma once
// Helpers shared by the suites: temporary folders, running the developer tools, byte display.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosta/headless_app.h"
#include "hosta/invoke.h"

namespace pellomar::test_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the data folder at a temporary folder for the life of the object.
class DataHome {
 public:
  DataHome();
  ~DataHome();
  std::filesystem::path data_folder() const;  // <temp>/com.quillmere.pellomar
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_xdg_;
  bool had_xdg_;
};

// A headless application that records the events it is asked to emit.
class TestApp {
 public:
  TestApp();
  hosta::HeadlessApp& app() { return *app_; }
  std::vector<std::pair<std::string, std::string>> events();

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::unique_ptr<hosta::HeadlessApp> app_;
};

// Calls a command through the dispatcher (as the bridge does, "Command {} not found" included)
// and waits for its answer; `window` is the calling window's label, none for a native caller.
hosta::Answer invoke(hosta::App& app, const std::string& command, const nlohmann::json& args,
                     const std::string& window = "");

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with extra environment variables and `input` on standard input.
ToolRun run_tool(const std::vector<std::string>& argv, const std::string& input = "",
                 const std::map<std::string, std::string>& env = {});

std::string read_file(const std::filesystem::path& path);
// The station's version as its one source, package.json, gives it.
std::string package_version();
void write_file(const std::filesystem::path& path, std::string_view data);

// "1b 40 0a": bytes as spaced hex, so a failing comparison reads at a glance.
std::string hex(std::string_view bytes);

// Control characters that refuse a printer target (C0, DEL and C1), each with the \xNN that the
// refusal shows for it.
std::vector<std::pair<std::string, std::string>> target_controls();

// Whether the descriptor is closed in the programs this process starts (POSIX only).
bool closed_on_exec(intptr_t descriptor);

// Leaves this process no further thread to start (POSIX only, for a death test's child): its user
// may run one task and has that many already. Root is held to no such limit, so a root run goes
// on as nobody.
void no_more_threads();

}  // namespace pellomar::test_support
