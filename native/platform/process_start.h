#pragma once
// Starting a program that outlives this one: an installer that replaces the running program,
// kept from its download to its start where only this process can reach it. POSIX only.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace pellomar::platform {

// An installer on its way in: created new in a folder only this user can reach, and nameless
// from then on; written, then held read-only, so the bytes that are checked are the bytes that
// start. Errors are "{path}: {system error text}" or the folder's fault.
class InstallerFile {
 public:
  // `name` in `folder` (created private when missing, refused when not private); whatever an
  // earlier attempt left under that name goes first.
  static Result<InstallerFile> create(const std::filesystem::path& folder, const std::string& name);
  InstallerFile(InstallerFile&& other) noexcept;
  InstallerFile& operator=(InstallerFile&& other) noexcept;
  ~InstallerFile();

  Status append(std::string_view bytes);
  // Ends the writing: the only descriptor left is read-only, and the file's mode forbids writing.
  Status finish();
  // Calls `check` with the whole file as it was written, read through the same descriptor.
  Status check(const std::function<Status(std::string_view bytes)>& check) const;
  // Starts the file with `arguments` in a session of its own, with no input and its output
  // discarded, and returns without waiting.
  Result<void, OsError> start(const std::vector<std::string>& arguments) const;

 private:
  InstallerFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;  // for messages: the file no longer has a name
};

}  // namespace pellomar::platform
