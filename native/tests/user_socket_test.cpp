/*
 * Tests how a per-user socket folder is chosen and how a name is claimed in it. The first claim
 * listens, later claims connect to it, and a crashed, stopped or foreign holder is told apart from
 * a running copy of the same user. The folder tests set XDG_RUNTIME_DIR and XDG_CACHE_HOME and
 * check which folder is used and with what mode. The claim tests pair claim_user_socket with
 * probe_named_mutex to see whether the name's guard is held. OtherUsersListener and FullQueue
 * stage the awkward holders, and the hand_over test runs each kind of running copy on a thread of
 * its own.
 */
#include "platform/user_socket.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "platform/named_mutex.h"
#include "tests/file_fixtures.h"

namespace pellomar {

namespace fs = std::filesystem;
using file_fixtures::mode_of;
using file_fixtures::RuntimeDir;
using file_fixtures::ScopedEnv;
using platform::MutexProbe;

static constexpr uid_t OTHER_USER = 65534;  // nobody

// Uses lstat, so a link reports its own owner rather than its target's; any failure yields uid -1,
// which the tests compare against OTHER_USER or the effective uid and so never match by accident.
static uid_t owner_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// A listener of another user, bound in a folder of that user's and then moved to `path`, where
// that user could not have put it; the old abstract names of this user beside it. Needs root.
class OtherUsersListener {
 public:
  // The child binds the socket file inside a folder owned by OTHER_USER, and then the parent, as
  // root, renames it to `path`. This makes the file at `path` the other user's, though that user
  // could not write there. If pipe or fork fails, listening_ stays false.
  explicit OtherUsersListener(const fs::path& path, const fs::path& scratch) {
    const fs::path own = scratch / "other";
    fs::create_directories(own);
    (void)::chown(own.c_str(), OTHER_USER, OTHER_USER);
    int ready[2];
    if (::pipe(ready) != 0) return;
    const fs::path bound = own / "sock";
    // The abstract name is the socket's file name, a dot and this process's real uid; for example
    // "x-sim" and uid 1000 give "x-sim.1000".
    const std::string abstract = path.filename().string() + "." + std::to_string(::getuid());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // The group is set before the user, because once the uid is dropped the process may no
      // longer change its gid.
      if (::setgid(OTHER_USER) != 0 || ::setuid(OTHER_USER) != 0) ::_exit(1);
      const auto listen_on = [](const char* name, size_t length, bool abstract_name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name begins with a NUL byte in sun_path[0], so it is copied one byte later;
        // a file name starts at the beginning.
        std::memcpy(address.sun_path + (abstract_name ? 1 : 0), name, length);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The length counts the family field, the name and one more byte: the terminating NUL for
        // a file path, or the leading NUL for an abstract name.
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + 1);
        if (fd < 0) return false;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0)
          return abstract_name && errno == EADDRINUSE;  // held already, by a copy of the old build
        return ::listen(fd, 8) == 0;
      };
      const bool ok =
          listen_on(bound.c_str(), bound.native().size(), false) && listen_on(abstract.data(), abstract.size(), true);
      (void)!::write(ready[1], ok ? "y" : "n", 1);
      // The child keeps both listeners open until the destructor's SIGKILL.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    // Only a 'y' counts as success; a child that exited early gives end of file, so zero bytes are
    // read and the setup fails.
    const bool listening = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
    // The rename is done only after the child has confirmed that both listeners are up, so a
    // failed child leaves nothing at `path`.
    listening_ = listening && ::rename(bound.c_str(), path.c_str()) == 0;
  }
  // Kills and reaps the child so no listener or zombie outlives the test case; when fork failed,
  // pid_ is -1 and nothing is done.
  ~OtherUsersListener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  OtherUsersListener(const OtherUsersListener&) = delete;
  OtherUsersListener& operator=(const OtherUsersListener&) = delete;
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

// Only the first case, a private folder of our own, is returned; every other case falls back to
// the cache path, which must then exist with mode 0700.
TEST(user_socket_folder, the_runtime_folder_only_when_it_is_private_and_ours) {
  struct Case {
    const char* what;
    mode_t mode;
    bool other_owner;
    bool link;
    bool used;
  };
  const Case cases[] = {
      {"private and ours", 0700, false, false, true},           {"open to others", 0755, false, false, false},
      {"readable by the group", 0750, false, false, false},     {"another user's", 0700, true, false, false},
      {"a link to a private folder", 0700, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving the folder to another uid needs root, so that case is skipped otherwise.
    if (c.other_owner && ::geteuid() != 0) continue;
    test_support::TempDir scratch;
    fs::path runtime = scratch.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), c.mode);
    if (c.other_owner) {
      ASSERT_EQ(::chown(runtime.c_str(), OTHER_USER, OTHER_USER), 0);
    }
    if (c.link) {
      // The link points at a folder that is itself private and ours, so it is refused only for
      // being a link.
      fs::create_directory_symlink(runtime, scratch.path() / "link");
      runtime = scratch.path() / "link";
    }
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
    ScopedEnv cache("XDG_CACHE_HOME", (scratch.path() / "cache").string());
    const fs::path fallback = scratch.path() / "cache" / "com.quillmere.pellomar" / "sockets";
    const auto folder = platform::user_socket_folder(fallback);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder.value(), c.used ? runtime : fallback);
    if (!c.used) {
      EXPECT_EQ(mode_of(fallback), 0700u);
    }
  }
}

TEST(user_socket_folder, without_a_runtime_folder_a_private_one_is_made_and_a_foreign_one_refused) {
  test_support::TempDir scratch;
  const fs::path cache = scratch.path() / "cache";
  const fs::path fallback = cache / "com.quillmere.pellomar" / "sockets";
  ScopedEnv cache_env("XDG_CACHE_HOME", cache.string());
  ScopedEnv keep("XDG_RUNTIME_DIR", "");  // put back at the end
  ::unsetenv("XDG_RUNTIME_DIR");

  // With XDG_RUNTIME_DIR unset, the fallback and its parent are both created, each with mode 0700.
  ASSERT_EQ(platform::user_socket_folder(fallback).value(), fallback);
  EXPECT_EQ(mode_of(fallback), 0700u);
  EXPECT_EQ(mode_of(fallback.parent_path()), 0700u);
  EXPECT_EQ(platform::user_socket_path(fallback, "com.quillmere.pellomar-sim").value(),
            fallback / "com.quillmere.pellomar-sim");
  // An empty fallback path yields an error rather than a folder.
  EXPECT_FALSE(platform::user_socket_folder({}));

  struct Case {
    const char* what;
    std::function<void()> make;
    std::string sentence;
  };
  // Each case puts something unfit at the fallback path and expects the exact error sentence for
  // it.
  const Case cases[] = {
      {"open to others",
       [&] {
         fs::create_directory(fallback);
         ::chmod(fallback.c_str(), 0755);
       },
       fallback.string() + " is open to other users"},
      {"a link", [&] { fs::create_directory_symlink(scratch.path(), fallback); },
       fallback.string() + " is not a folder"},
      {"a file", [&] { test_support::write_file(fallback, ""); }, fallback.string() + " is not a folder"},
      {"another user's",
       [&] {
         fs::create_directory(fallback);
         ::chmod(fallback.c_str(), 0700);
         (void)::chown(fallback.c_str(), OTHER_USER, OTHER_USER);
       },
       fallback.string() + " belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the case whose sentence ends in "another user" needs chown, and so root.
    if (c.sentence.ends_with("another user") && ::geteuid() != 0) continue;
    // Clears what the previous case left, so each case starts with nothing at the fallback path.
    fs::remove_all(fallback);
    c.make();
    const auto folder = platform::user_socket_folder(fallback);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), c.sentence);
    // Refused, not loosened or replaced.
    EXPECT_FALSE(platform::claim_user_socket(fallback, "x-sim"));
  }

  // A folder name of 120 characters pushes the full path past the room sun_path gives, so building
  // the path fails with an error that names it.
  const auto too_long = platform::user_socket_path(scratch.path() / std::string(120, 'c') / "sockets", "x-sim");
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().ends_with("/x-sim is too long for a socket")) << too_long.error();
}

TEST(claim_user_socket, the_first_claim_listens_and_the_next_meets_it) {
  RuntimeDir runtime;
  const fs::path path = runtime.path() / "com.quillmere.pellomar-sim";
  // The guard is checked absent first, so its presence after the first claim comes from that
  // claim.
  EXPECT_EQ(platform::probe_named_mutex("com.quillmere.pellomar-sim"), MutexProbe::Absent);

  const auto first = platform::claim_user_socket({}, "com.quillmere.pellomar-sim");
  ASSERT_TRUE(first) << first.error();
  ASSERT_GE(first.value().listening, 0);
  EXPECT_TRUE(fs::is_socket(path));
  EXPECT_EQ(platform::probe_named_mutex("com.quillmere.pellomar-sim"), MutexProbe::Present);

  const auto second = platform::claim_user_socket({}, "com.quillmere.pellomar-sim");
  ASSERT_TRUE(second) << second.error();
  // The second claim finds the first listening and connects to it instead of listening itself.
  EXPECT_EQ(second.value().listening, -1);
  ASSERT_GE(second.value().connected, 0);
  // The listener sees the same user on its side.
  const int accepted = ::accept(first.value().listening, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(platform::peer_is_same_user(accepted));
  ::close(accepted);
  ::close(second.value().connected);

  // A crashed holder leaves its file: nobody runs, and the next claim takes the name.
  ::close(first.value().listening);
  // The file survives its listener's close while the guard is gone, so the next claim treats the
  // file as stale and listens again.
  EXPECT_TRUE(fs::is_socket(path));
  EXPECT_EQ(platform::probe_named_mutex("com.quillmere.pellomar-sim"), MutexProbe::Absent);
  const auto again = platform::claim_user_socket({}, "com.quillmere.pellomar-sim");
  ASSERT_TRUE(again) << again.error();
  EXPECT_GE(again.value().listening, 0);
  ::close(again.value().listening);
}

// For both the current and the legacy name, another uid's listener is neither connected to nor
// taken for the guard. The claim replaces its file with one owned by us.
TEST(claim_user_socket, another_users_listener_counts_as_nobody) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's listener needs root to set up";
  RuntimeDir runtime;
  test_support::TempDir scratch;
  ::chmod(scratch.path().c_str(), 0755);
  for (const std::string name : {"com.quillmere.pellomar-sim", "com.quillmere.pellomar.legacy-sim"}) {
    SCOPED_TRACE(name);
    const fs::path path = runtime.path() / name;
    // Each name gets its own scratch folder, so the second run does not meet the first run's
    // files.
    OtherUsersListener other(path, scratch.path() / name);
    ASSERT_TRUE(other.listening());
    ASSERT_EQ(owner_of(path), OTHER_USER);
    EXPECT_EQ(platform::connect_same_user(path).fd, -1);
    EXPECT_EQ(platform::probe_named_mutex(name), MutexProbe::Absent);

    const auto claim = platform::claim_user_socket({}, name);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim.value().connected, -1);
    ASSERT_GE(claim.value().listening, 0);
    EXPECT_EQ(owner_of(path), ::geteuid());
    EXPECT_EQ(platform::probe_named_mutex(name), MutexProbe::Present);
    ::close(claim.value().listening);
  }
}

TEST(earlier_socket_path, without_a_runtime_folder_a_copy_of_an_earlier_version_is_found_where_it_listens) {
  test_support::TempDir scratch;
  const fs::path cache = scratch.path() / "cache";
  const fs::path earlier = cache / "pellomar-sockets";  // where builds before this one listened
  const fs::path own = cache / "com.quillmere.pellomar" / "sockets";
  ScopedEnv cache_env("XDG_CACHE_HOME", cache.string());
  ScopedEnv keep("XDG_RUNTIME_DIR", "");  // put back at the end
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string legacy = "com.quillmere.pellomar.legacy-sim";
  const std::string station = "com.quillmere.pellomar-sim";

  // Nobody listens: the probe says so and makes no folder.
  EXPECT_EQ(platform::probe_named_mutex(legacy), MutexProbe::Absent);
  EXPECT_FALSE(platform::earlier_socket_path(legacy));
  // The probe must not create the cache folder as a side effect.
  EXPECT_FALSE(fs::exists(cache));

  // The earlier build and an earlier version of the station, each with its guard where it kept it.
  const auto earlier_build = platform::claim_user_socket(earlier, legacy);
  const auto earlier_station = platform::claim_user_socket(earlier, station);
  ASSERT_TRUE(earlier_build && earlier_station);
  EXPECT_EQ(platform::earlier_socket_path(legacy), earlier / legacy);
  EXPECT_EQ(platform::probe_named_mutex(legacy), MutexProbe::Present);
  // The station's claim in its own folder still reaches the earlier station's listener in the
  // earlier folder.
  const auto claim = platform::claim_user_socket(own, station);
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ(claim.value().listening, -1);
  EXPECT_GE(claim.value().connected, 0) << "handed over to the running earlier version";
  ::close(claim.value().connected);

  // A folder that others may enter is not trusted: nobody is found there.
  ::chmod(earlier.c_str(), 0755);
  EXPECT_FALSE(platform::earlier_socket_path(legacy));
  EXPECT_EQ(platform::probe_named_mutex(legacy), MutexProbe::Absent);
  // With the earlier folder refused, the station listens in its own folder even though the earlier
  // listener is still open.
  const auto alone = platform::claim_user_socket(own, station);
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_GE(alone.value().listening, 0);
  EXPECT_TRUE(fs::is_socket(own / station));
  ::close(alone.value().listening);
  ::close(earlier_build.value().listening);
  ::close(earlier_station.value().listening);
}

// A listener on `path` that takes one connection into its queue and accepts none, as a copy that
// is stopped: a second connection finds the queue full.
class FullQueue {
 public:
  // With a backlog of 0, the one connection queued_ makes fills the queue and is never accepted;
  // full_ is true only if bind, listen and that connect all succeeded.
  explicit FullQueue(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    listening_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    queued_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    full_ = ::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listening_, 0) == 0 &&
            ::connect(queued_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~FullQueue() {
    ::close(queued_);
    ::close(listening_);
  }
  FullQueue(const FullQueue&) = delete;
  FullQueue& operator=(const FullQueue&) = delete;
  bool full() const { return full_; }

 private:
  int listening_ = -1, queued_ = -1;
  bool full_ = false;
};

TEST(claim_user_socket, a_copy_that_takes_no_connection_is_busy_and_keeps_its_name) {
  RuntimeDir runtime;
  const std::string name = "com.quillmere.pellomar-sim";
  const fs::path path = runtime.path() / name;
  FullQueue stopped(path);
  ASSERT_TRUE(stopped.full());

  // A full queue is reported as busy with no descriptor, which is distinct from nothing listening
  // at all.
  const platform::Reached reached = platform::connect_same_user(path);
  EXPECT_EQ(reached.fd, -1);
  EXPECT_TRUE(reached.busy);
  const auto running = platform::reach_running_copy({}, name);
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(running.value().busy);

  // The claim neither listens nor connects and reports busy, and the stopped listener keeps the
  // guard.
  const auto claim = platform::claim_user_socket({}, name);
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(claim.value().busy);
  EXPECT_EQ(claim.value().listening, -1);
  EXPECT_EQ(claim.value().connected, -1);
  EXPECT_EQ(platform::probe_named_mutex(name), MutexProbe::Present) << "the name is not taken from it";

  // Nothing there at all is nobody, not a busy copy.
  const platform::Reached nobody = platform::connect_same_user(runtime.path() / "none-sim");
  EXPECT_EQ(nobody.fd, -1);
  EXPECT_FALSE(nobody.busy);
}

// What a running copy does with a connection it was handed; `done` is set once the later start
// has its answer.
using CopyBehaviour = std::function<void(int listening, std::string& received, std::shared_future<void> done)>;

// Reads until end of file or an error, so it returns only once the sender stops writing or closes;
// bytes read before an error are kept.
static std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(hand_over, the_later_start_learns_what_the_running_copy_made_of_it) {
  using platform::HandOverAnswer;
  using namespace std::chrono_literals;
  // Reads the whole request before writing the expected answer, so the answer arrives only after
  // hand_over has finished writing.
  const CopyBehaviour answers = [](int listening, std::string& received, std::shared_future<void>) {
    const int fd = ::accept(listening, nullptr, nullptr);
    received = read_to_end(fd);
    (void)!::write(fd, "taken\n", 6);
    ::close(fd);
  };
  const CopyBehaviour closes_without_a_word = [](int listening, std::string& received, std::shared_future<void>) {
    const int fd = ::accept(listening, nullptr, nullptr);
    received = read_to_end(fd);
    ::close(fd);
  };
  const CopyBehaviour says_something_else = [](int listening, std::string& received, std::shared_future<void>) {
    const int fd = ::accept(listening, nullptr, nullptr);
    received = read_to_end(fd);
    (void)!::write(fd, "what?\n", 6);
    ::close(fd);
  };
  // Never accepts and blocks until the test releases it, so the request sits in the queue
  // unanswered.
  const CopyBehaviour is_stopped = [](int, std::string&, std::shared_future<void> done) { done.wait(); };
  // Holds an accepted connection open without reading it until it is released.
  const CopyBehaviour never_reads = [](int listening, std::string&, std::shared_future<void> done) {
    const int fd = ::accept(listening, nullptr, nullptr);
    done.wait();
    ::close(fd);
  };
  const CopyBehaviour closes_unread = [](int listening, std::string&, std::shared_future<void>) {
    ::close(::accept(listening, nullptr, nullptr));
  };
  struct Case {
    const char* what;
    // Held by reference; the behaviours above outlive the cases array.
    const CopyBehaviour& copy;
    // 4 << 20 is 4194304 bytes, more than a socket buffer holds, so hand_over must keep writing
    // while the copy reads.
    size_t request_size;
    std::chrono::milliseconds limit;
    HandOverAnswer answer;
    // Only the cases whose copy reads to the end compare the received bytes with the request.
    bool read_whole;
  };
  // A wrong answer can only come late, so the cases that wait for nothing wait briefly.
  const Case cases[] = {
      {"it answers once it has read the request", answers, 100, 10s, HandOverAnswer::Taken, true},
      {"a request larger than the socket's buffer", answers, 4 << 20, 10s, HandOverAnswer::Taken, true},
      {"an earlier version closes without a word", closes_without_a_word, 100, 10s, HandOverAnswer::Unconfirmed, true},
      {"it answers something else", says_something_else, 100, 10s, HandOverAnswer::Unconfirmed, true},
      {"a stopped copy", is_stopped, 100, 200ms, HandOverAnswer::NotTaken, false},
      {"a stopped copy, the request larger than the buffer", is_stopped, 4 << 20, 200ms, HandOverAnswer::NotTaken,
       false},
      {"it accepts and never reads", never_reads, 100, 200ms, HandOverAnswer::NotTaken, false},
      {"it closes with the request unread", closes_unread, 100, 10s, HandOverAnswer::NotTaken, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeDir runtime;
    const std::string name = "com.quillmere.pellomar-sim";
    const auto claim = platform::claim_user_socket({}, name);
    ASSERT_TRUE(claim) << claim.error();
    const int listening = claim.value().listening;
    // Connects to the claim's own listener in this process, giving hand_over a live descriptor.
    const auto reached = platform::reach_running_copy({}, name);
    ASSERT_TRUE(reached && reached.value().fd >= 0);

    std::promise<void> answered;
    std::string received;
    // The copy runs on its own thread so hand_over can block in writing or waiting while the copy
    // reads.
    std::thread copy(c.copy, listening, std::ref(received), answered.get_future().share());
    const std::string request(c.request_size, 'r');
    EXPECT_EQ(platform::hand_over(reached.value().fd, request, "taken\n", c.limit), c.answer);
    // Set only after hand_over returns, so a stopped copy keeps the connection unread for the
    // whole limit.
    answered.set_value();
    // Joined before the listener is closed, so the thread's accept has finished with it.
    copy.join();
    if (c.read_whole) {
      EXPECT_EQ(received, request);
    }
    ::close(listening);
  }
}

}  // namespace pellomar
