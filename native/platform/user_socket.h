#pragma once
// Unix sockets that only the user can reach: socket files in $XDG_RUNTIME_DIR, or in a private
// folder of the user's when that is unset or not private. They carry the single-instance guard
// and the named-mutex probe. A peer of another user counts as nobody.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellomar::platform {

// The folder that holds the user's sockets: $XDG_RUNTIME_DIR when it is a folder owned by this
// user that no one else may enter; otherwise `fallback`, a folder of the program's own, created
// private (with the folders above it) when missing. Fails with a sentence when `fallback` is
// empty, or when an existing folder is not a real folder, belongs to someone else or is open to
// others.
Result<std::filesystem::path> user_socket_folder(const std::filesystem::path& fallback);

// The socket file of `name` in that folder; fails when the folder cannot be had or the path is
// too long for a socket address.
Result<std::filesystem::path> user_socket_path(const std::filesystem::path& fallback, std::string_view name);

// Where builds before the programs had folders of their own put the socket of `name` when the
// runtime folder was not theirs: "pellomar-sockets" in the user's cache folder. nullopt when the
// runtime folder is used now, or that folder is not private; it is never made.
std::optional<std::filesystem::path> earlier_socket_path(std::string_view name);

// Whether the peer of the connected Unix socket `fd` runs as this process's user.
bool peer_is_same_user(int fd);

// Whether `path` is a socket file of this user's, the sign of a listener that takes no connection.
bool socket_file_is_ours(const std::filesystem::path& path);

// This user's listener on a socket as a connection finds it: `fd`, close-on-exec, when it took the
// connection; `busy` when its queue stayed full for a few seconds (a copy that is stopped or
// hangs); neither when none of ours listens there (nothing there, a stale file, another user's).
struct Reached {
  int fd = -1;
  bool busy = false;
};
Reached connect_same_user(const std::filesystem::path& path);

// This user's copy that listens on `name`: at its path in user_socket_folder, else at
// earlier_socket_path, where a copy of an earlier version listens. Fails when the folder cannot
// be had.
Result<Reached> reach_running_copy(const std::filesystem::path& fallback, std::string_view name);

// The guard's side: either this user's copy that already listens on `name`, as reach_running_copy
// finds it, or a listening socket of our own at the first path (a stale file or another user's
// socket replaced). Starts that race each other are kept apart by a lock file beside the socket.
struct SocketClaim {
  int listening = -1;  // we hold the name
  int connected = -1;  // another copy of ours holds it
  bool busy = false;   // another copy of ours holds it and takes no connection
};
Result<SocketClaim> claim_user_socket(const std::filesystem::path& fallback, std::string_view name);

// What a running copy made of a request handed to it.
enum class HandOverAnswer {
  Taken,        // it read the request and said so
  Unconfirmed,  // it read the request and closed the connection without a word, as earlier versions do
  NotTaken,     // it did not read it within the time limit (stopped, hung), or closed before it had
};

// Writes `request` whole on `connected`, a connection to a running copy, ends the sending side and
// waits for the copy to answer `ack`, `limit` at most for all of it. Closes `connected`.
HandOverAnswer hand_over(int connected, std::string_view request, std::string_view ack,
                         std::chrono::milliseconds limit);

// Closes a socket that these functions gave.
void close_socket(int fd);

}  // namespace pellomar::platform
