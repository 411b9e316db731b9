// The helpers of test_support.h that need a POSIX system: the data folder through XDG_DATA_HOME,
// and programs run through sh.
#include "tests/test_support.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/platform.h"

namespace pellomar::test_support {

// fcntl gives -1 for a descriptor that is not open, so such a descriptor counts as not closed on
// exec.
bool closed_on_exec(intptr_t descriptor) {
  const int flags = ::fcntl(static_cast<int>(descriptor), F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

void no_more_threads() {
  // Root gives up its group before its user, because once setuid has run the process can no longer
  // change its group. Any failure ends the child at once with code 2.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
  // Soft and hard limit are both 1, so the process cannot raise the limit back.
  const rlimit one{1, 1};
  if (::setrlimit(RLIMIT_NPROC, &one) != 0) std::_Exit(2);
}

DataHome::DataHome() {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Kept apart from the value so that the destructor unsets a variable that was unset, instead of
  // setting it.
  had_xdg_ = old != nullptr;
  if (old) old_xdg_ = old;
  ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
}

DataHome::~DataHome() {
  if (had_xdg_) {
    ::setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

std::filesystem::path DataHome::data_folder() const { return dir_.path() / "com.quillmere.pellomar"; }

static std::string shell_quote(const std::string& word) {
  std::string out = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so don't is written 'don'\''t'
  // and sh still reads it as one word.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

ToolRun run_tool(const std::vector<std::string>& argv, const std::string& input,
                 const std::map<std::string, std::string>& env) {
  TempDir dir;
  write_file(dir.path() / "input", input);
  // exec replaces sh with env, so the exit code and output are the tool's own. env applies the
  // NAME=value words before it runs argv.
  std::string command = "exec env";
  for (const auto& [name, value] : env) command += " " + shell_quote(name + "=" + value);
  for (const auto& word : argv) command += " " + shell_quote(word);
  command += " < " + shell_quote((dir.path() / "input").string());
  auto ran = platform::run_program("sh", {"-c", command}, std::chrono::seconds(120));
  // When run_program returns an error, the result is the default ToolRun: exit code -1 and empty
  // output.
  if (!ran) return {};
  return {ran.value().exit_code, ran.value().standard_output, ran.value().standard_error};
}

}  // namespace pellomar::test_support
