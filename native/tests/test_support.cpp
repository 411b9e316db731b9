// The helpers of test_support.h that run on every system; test_support_posix.cpp has the rest.
#include "tests/test_support.h"

#include <fstream>
#include <future>
#include <iterator>
#include <random>

#include "src/agent_status.h"
#include "src/build_config.h"
#include "src/lib.h"
#include "src/relay_log.h"

namespace pellomar::test_support {

// Random names are retried until create_directory reports that it made a new folder, so two
// TempDirs never share one; other failures throw.
TempDir::TempDir() {
  std::random_device random;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("pellomar-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

// The error_code overloads keep the destructor from throwing. Owner rights are added to each entry
// first, because a read-only folder blocks removal of its contents.
TempDir::~TempDir() {
  std::error_code ignored;
  // Folders a test made read-only must be writable again to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Every event is stored with its payload under lock_, and events() copies the list under the same
// lock, so a caller gets a snapshot.
TestApp::TestApp() {
  auto context = generated_context();
  app_ = std::make_unique<hosta::HeadlessApp>(context.value().package,
                                              [this](std::string_view event, const std::string& payload) {
                                                std::lock_guard lock(lock_);
                                                events_.emplace_back(std::string(event), payload);
                                              });
  app_->state().manage(std::make_shared<AgentStatusStore>());
  app_->state().manage(std::make_shared<HeldPageLines>());
}

std::vector<std::pair<std::string, std::string>> TestApp::events() {
  std::lock_guard lock(lock_);
  return events_;
}

// The responder fulfils a promise, and a command that no handler takes is rejected with
// command_not_found. answer.get() then blocks until one of these answers.
hosta::Answer invoke(hosta::App& app, const std::string& command, const nlohmann::json& args,
                     const std::string& window) {
  std::promise<hosta::Answer> answered;
  auto answer = answered.get_future();
  hosta::Invoke call{command, args, &app,
                     hosta::Responder([&answered](hosta::Answer a) { answered.set_value(std::move(a)); }), window};
  if (!invoke_handler(call)) call.responder.reject(hosta::command_not_found(command));
  return answer.get();
}

// Binary mode keeps CR bytes as they are; a file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parsing with exceptions off turns bad JSON into a non-object, so a missing or malformed version
// gives "".
std::string package_version() {
  const auto package = nlohmann::json::parse(read_file(PELLOMAR_SOURCE_DIR "/package.json"), nullptr, false);
  return package.is_object() && package["version"].is_string() ? package["version"].get<std::string>() : "";
}

// Creates or truncates the file, writing the bytes without newline translation.
void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// One pair of lowercase digits per byte, separated by single spaces: "\x0f\xa0" gives "0f a0".
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Each pair is a control character and the escaped text expected for it; the C1 entries name the
// code point, not its UTF-8 bytes.
std::vector<std::pair<std::string, std::string>> target_controls() {
  // C1 controls too: the port's trim of white space would drop a NEL (U+0085).
  return {{std::string(1, '\0'), "\\x00"},
          {"\n", "\\x0a"},
          {"\t", "\\x09"},
          {"\x1f", "\\x1f"},
          {"\x7f", "\\x7f"},
          {"\u0080", "\\x80"},
          {"\u0085", "\\x85"},
          {"\u009f", "\\x9f"}};
}

}  // namespace pellomar::test_support
