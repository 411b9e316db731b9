#pragma once
// The carry-over of the earlier build's data folder: its settings and log are carried into this
// build's data folder once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "hosta/app.h"

namespace pellomar {

// The single-instance mutex of the earlier build: its identifier followed by "-sim".
std::string earlier_mutex_name();

// The earlier build's data folder: the sibling of `data_folder` named after the earlier build's
// identifier, only when `identifier` and the last component of `data_folder` are both this build's
// identifier; otherwise none (a build with another identifier never carries anything over).
std::optional<std::filesystem::path> earlier_data_folder(std::string_view identifier,
                                                         const std::filesystem::path& data_folder);

// The files of the data folder that the carry-over and the tidy work with.
inline constexpr std::string_view CONFIG_FILE_NAME = "pellomar-config.json";
inline constexpr std::string_view MARKER_FILE_NAME = "carried-over.txt";
inline constexpr std::string_view HASH_FILE_NAME = "carried-config.hash";

// The marker sentences of "carried-over.txt", without their line feed.
inline constexpr std::string_view MARKER_CARRIED =
    "The pairing and the printers were carried over from the earlier data folder.";
inline constexpr std::string_view MARKER_OWN_SETTINGS = "This folder had its own settings; nothing was carried over.";
inline constexpr std::string_view MARKER_NOTHING_EARLIER = "There were no earlier settings to carry over.";

enum class CarryOutcome { Carried, CarriedWithLog, AlreadyMarked, OwnSettings, NothingEarlier };

// Carries the earlier folder's settings (verified, through a ".carrying" file and a rename) and,
// when this folder has no log yet, its filtered log over, then writes the settings hash and the
// marker. Once the marker exists nothing is carried again. An error sentence leaves no marker, so
// the next call tries again.
Result<CarryOutcome> carry_over(const std::filesystem::path& earlier_folder, const std::filesystem::path& data_folder);

// Runs the carry-over for the application's data folder, when the local application-data folder
// can be had and there is an earlier folder, and sets the carried-over flag when settings were
// carried. Gives the relay-log line of its outcome, line feed included, if it has one.
std::optional<std::string> carry_over_at_start(hosta::App& app);

// Whether settings were carried over in this process.
bool carried_over_this_run();

}  // namespace pellomar
