#pragma once
// Fixtures for the data-folder suites: the earlier build's folder beside a temporary data folder,
// a holder of a named mutex, and running as a plain user so that the system refuses access
// (root is refused nothing).

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/named_mutex.h"
#include "tests/test_support.h"

namespace file_fixtures {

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

inline unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// Listens on the abstract socket of a named mutex for its lifetime, as a running program does.
class MutexHolder {
 public:
  explicit MutexHolder(std::string_view name) {
    const std::string socket_name = platform::named_mutex_socket_name(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, socket_name.data(), socket_name.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket_name.size());
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                 ::listen(fd_, 4) == 0;
  }
  ~MutexHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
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

}  // namespace file_fixtures
