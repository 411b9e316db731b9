#pragma once
// Unix sockets that only the user can reach: socket files in $XDG_RUNTIME_DIR, or in a private
// folder of the user's when that is unset or not private. They carry the single-instance guard
// and the named-mutex probe. A peer of another user counts as nobody.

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

// A connected socket to this user's listener on `path`, or -1 when none listens there (nothing
// there, a stale file, another user's listener). Blocking; close-on-exec.
int connect_same_user(const std::filesystem::path& path);

// The guard's side: either a connection to this user's copy that already listens on `name` (at
// its path in user_socket_folder, or at earlier_socket_path, where a copy of an earlier version
// listens), or a listening socket of our own at the first path (a stale file or another user's
// socket replaced). Starts that race each other are kept apart by a lock file beside the socket.
struct SocketClaim {
  int listening = -1;  // we hold the name
  int connected = -1;  // another copy of ours holds it
};
Result<SocketClaim> claim_user_socket(const std::filesystem::path& fallback, std::string_view name);

}  // namespace pellomar::platform
