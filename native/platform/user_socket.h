#pragma once
// Unix sockets that only the user can reach: socket files in $XDG_RUNTIME_DIR, or in a private
// folder of the user's when that is unset or not private. They carry the single-instance guard
// and the named-mutex probe. A peer of another user counts as nobody.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellomar::platform {

// The folder that holds the user's sockets: $XDG_RUNTIME_DIR when it is a folder owned by this
// user that no one else may enter; otherwise "pellomar-sockets" in the user's cache folder,
// created private when missing. Fails with a sentence when an existing folder is not a real
// folder, belongs to someone else or is open to others.
Result<std::filesystem::path> user_socket_folder();

// The socket file of `name` in that folder; fails when the folder cannot be had or the path is
// too long for a socket address.
Result<std::filesystem::path> user_socket_path(std::string_view name);

// Whether the peer of the connected Unix socket `fd` runs as this process's user.
bool peer_is_same_user(int fd);

// A connected socket to this user's listener on `path`, or -1 when none listens there (nothing
// there, a stale file, another user's listener). Blocking; close-on-exec.
int connect_same_user(const std::filesystem::path& path);

// The guard's side: either a connection to this user's copy that already listens on `name`, or
// a listening socket of our own at that path (a stale file or another user's socket replaced).
// Starts that race each other are kept apart by a lock file beside the socket.
struct SocketClaim {
  int listening = -1;  // we hold the name
  int connected = -1;  // another copy of ours holds it
};
Result<SocketClaim> claim_user_socket(std::string_view name);

}  // namespace pellomar::platform
