#pragma once
// Fixtures for the data-folder suites: the earlier build's folder beside a temporary data folder,
// a private runtime folder and a holder of a named mutex, and running as a plain user so that the
// system refuses access (root is refused nothing).

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/named_mutex.h"
#include "platform/user_socket.h"
#include "tests/test_support.h"

namespace pellomar::file_fixtures {

namespace fs = std::filesystem;

// A temporary data folder and the earlier build's folder beside it (neither created).
struct Folders {
  test_support::DataHome home;
  fs::path data = home.data_folder();
  fs::path earlier = home.root() / "com.quillmere.pellomar.legacy";

  // Writes `bytes` to `path`, creating its folders.
  static void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    test_support::write_file(path, bytes);
  }
};

// A link planted at `at` that leads out of its folder: to a file outside, to nothing, or to a
// folder outside. Whatever the station does at `at`, what lies outside must stay as it was.
class PlantedLink {
 public:
  enum Kind { ToFile, Dangling, ToFolder };
  static constexpr Kind KINDS[] = {ToFile, Dangling, ToFolder};

  PlantedLink(Kind kind, const fs::path& at) : kind_(kind), target_(outside_.path() / "target") {
    if (kind == ToFile) test_support::write_file(target_, OUTSIDE_BYTES);
    if (kind == ToFolder) fs::create_directory(target_);
    fs::create_directories(at.parent_path());
    fs::create_symlink(target_, at);
  }
  const char* what() const {
    static constexpr const char* NAMES[] = {"a link to a file outside", "a link to nothing",
                                            "a link to a folder outside"};
    return NAMES[kind_];
  }
  bool outside_untouched() const {
    std::error_code error;
    switch (kind_) {
      case ToFile: return test_support::read_file(target_) == OUTSIDE_BYTES;
      case Dangling: return !fs::exists(fs::symlink_status(target_, error));
      case ToFolder: return fs::is_empty(target_, error) && !error;
    }
    return false;
  }

 private:
  static constexpr std::string_view OUTSIDE_BYTES = "outside\n";
  test_support::TempDir outside_;
  Kind kind_;
  fs::path target_;
};

inline unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh private folder as $XDG_RUNTIME_DIR, where the user's sockets live.
struct RuntimeDir {
  test_support::TempDir dir;
  bool made_private = ::chmod(dir.path().c_str(), 0700) == 0;
  ScopedEnv env{"XDG_RUNTIME_DIR", dir.path().string()};
  fs::path path() const { return dir.path(); }
};

// Listens on the user-only socket of a named mutex for its lifetime, as a running program does;
// a crashed one's file stays behind.
class MutexHolder {
 public:
  explicit MutexHolder(std::string_view name) {
    auto claim = platform::claim_user_socket({}, name);  // in the runtime folder
    if (claim) fd_ = claim.value().listening;
  }
  ~MutexHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;
  bool listening() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Hands `tree` to an unprivileged user and takes that user's identity until destroyed, when the
// tests run as root; a plain user stays who it is.
class AsPlainUser {
 public:
  explicit AsPlainUser(const fs::path& tree) {
    if (::geteuid() != 0) {
      ok_ = true;
      return;
    }
    static constexpr uid_t NOBODY = 65534;
    std::error_code ignored;
    (void)::lchown(tree.c_str(), NOBODY, NOBODY);
    for (auto it = fs::recursive_directory_iterator(tree, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
      (void)::lchown(it->path().c_str(), NOBODY, NOBODY);
    switched_ = ::setegid(NOBODY) == 0 && ::seteuid(NOBODY) == 0;
    ok_ = switched_;
  }
  ~AsPlainUser() { back_to_root(); }
  AsPlainUser(const AsPlainUser&) = delete;
  AsPlainUser& operator=(const AsPlainUser&) = delete;

  bool ok() const { return ok_; }
  void back_to_root() {
    if (!switched_) return;
    (void)::seteuid(0);
    (void)::setegid(0);
    switched_ = false;
  }

 private:
  bool ok_ = false;
  bool switched_ = false;
};

}  // namespace pellomar::file_fixtures
