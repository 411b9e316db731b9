#pragma once
// Folders that only this user can reach: the fallback socket folder and the folder of downloaded
// installers. POSIX only.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace pellomar::platform {

// Why `folder` may not hold what only this user may reach, or "" when it may: it must be a real
// folder (not a link), owned by this user, with no access for anyone else.
std::string private_folder_fault(const std::filesystem::path& folder);

// `folder` created (mode 0700) when missing, then opened and checked as above. Answers the open
// folder (close-on-exec), so work inside it cannot be redirected by a later swap of its name.
// Fails with the fault, or with "{folder}: {system error text}".
Result<int> open_private_folder(const std::filesystem::path& folder);

}  // namespace pellomar::platform
