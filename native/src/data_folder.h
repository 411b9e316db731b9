#pragma once
// The earlier build's data folder: carrying its settings and log over into this build's data
// folder once, and tidying it away later when nothing in it could be lost.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "hosta/app.h"
#include "base/result.h"

// Whether a program holding the named mutex `name` runs: Present, AccessDenied when the mutex
// exists but may not be opened, Absent when nothing holds it or the probe itself fails.
enum class MutexState { Absent, Present, AccessDenied };
MutexState named_mutex_state(std::string_view name);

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

// Copies the earlier settings byte for byte through `destination` + ".carrying", verified before
// the rename; the temporary file is removed on failure.
Status copy_earlier_settings(const std::filesystem::path& source, const std::filesystem::path& destination);

// Whether `bytes` are one complete JSON text whose value is an object.
bool is_settings_object(std::string_view bytes);

// Fails when the copy differs from the source, or when both are equal but not a JSON object.
Status check_copied_settings(std::string_view source, std::string_view copy);

// Copies the earlier log as valid UTF-8 through the log filter, through a ".carrying" file.
Status copy_earlier_log(const std::filesystem::path& source, const std::filesystem::path& destination);

// `destination` with ".carrying" after its file name; "could not copy {what}: bad file name" when
// it has no file name or the name is not valid UTF-8.
Result<std::filesystem::path> carrying_path(const std::filesystem::path& destination, std::string_view what);

// FNV-1a 64 of `bytes`.
uint64_t fnv1a_64(std::string_view bytes);

// The hash as 16 lower-case hexadecimal digits, leading zeros kept.
std::string hash_text(uint64_t hash);

// Replaces "carried-config.hash" with the hash of the data folder's settings and a line feed; no
// hash file when the settings cannot be read. Failures are ignored.
void write_settings_hash(const std::filesystem::path& data_folder);

// Replaces "carried-over.txt" with `sentence` and a line feed; a failure is ignored.
void write_marker(const std::filesystem::path& data_folder, std::string_view sentence);

// --- Tidy of the earlier folder ---

enum class KeepReason {
  NotApplicable = 0,
  EarlierCopyRunning = 1,
  NotPlainFolder = 2,
  MarkerNotRecognised = 3,
  HadOwnSettings = 4,
  NewSettingsMissing = 5,
  NewSettingsUnreadable = 6,
  NewSettingsDiffer = 7,
  NotShownCarried = 8,
  EarlierSettingsUnreadable = 9,
  HoldsUncarriedSettings = 10,
  ContentsUnlisted = 11,
};

struct TidyOutcome {
  enum class Kind { Gone, Removed, Kept, Failed };
  Kind kind = Kind::Gone;
  KeepReason reason = KeepReason::NotApplicable;  // for Kept
  std::string sentence;                           // for Failed

  static TidyOutcome gone() { return {Kind::Gone, {}, {}}; }
  static TidyOutcome removed() { return {Kind::Removed, {}, {}}; }
  static TidyOutcome kept(KeepReason why) { return {Kind::Kept, why, {}}; }
  static TidyOutcome failed(std::string sentence) { return {Kind::Failed, {}, std::move(sentence)}; }
  bool operator==(const TidyOutcome&) const = default;
};

// Removes the earlier folder when the earlier build is not `running`, the folder is a plain
// folder, and the marker shows that its settings were carried (or that there were none);
// otherwise says why it stays. Only looking at the folder and removing it can fail.
TidyOutcome tidy_earlier_folder(const std::filesystem::path& earlier_folder,
                                const std::filesystem::path& data_folder, bool running, bool carried);

// None when the earlier settings are shown to be the carried ones (or are gone and nothing was
// carried in this process); otherwise the reason to keep the folder.
std::optional<KeepReason> settings_match_carried(const std::filesystem::path& earlier_folder,
                                                 const std::filesystem::path& data_folder, bool carried);

// The names of the folder's entries as text (invalid UTF-8 replaced), or the first error met.
Result<std::vector<std::string>, std::error_code> list_file_names(const std::filesystem::path& folder);

// ContentsUnlisted for a listing error, HoldsUncarriedSettings when an entry's name begins with
// "pellomar-config.json", else none.
std::optional<KeepReason> holds_settings_file(const Result<std::vector<std::string>, std::error_code>& listing);

// The relay-log line of an outcome, line feed included, for the outcomes the owner should see.
std::optional<std::string> tidy_log_line(const TidyOutcome& outcome);

// The kind phrase of `error`, then " (os error {code})".
std::string io_error_text(const std::error_code& error);

// What the tidy thread receives.
struct TidyStart {
  hosta::App* app;
  std::string identifier;
  std::filesystem::path earlier_folder;
  std::filesystem::path data_folder;
  bool carried;
};

// The tidy thread's body: one attempt, and after a failed one a second attempt 120 s later.
void carry_over_worker(TidyStart start);

// carry_over_worker with the wait before the second attempt passed in.
void tidy_with_retry(TidyStart start, const std::function<void()>& wait_before_retry);
