/*
 * Decides whether the earlier build's data folder can be removed, and removes it, on the tidy
 * thread. tidy_with_retry first probes the earlier build's named mutex; tidy_earlier_folder then
 * checks that the folder is the expected sibling and a real folder rather than a link, and reads
 * the marker the carry-over left in the new data folder. The marker sentence chooses which test
 * must pass before remove_all runs. Each outcome gives at most one relay-log line, and a failed
 * attempt is retried once after a wait.
 */
#include "src/earlier_folder_tidy.h"

#include <thread>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "platform/error_kind.h"
#include "platform/named_mutex.h"
#include "platform/read_file.h"
#include "src/build_constants.h"
#include "src/carry_over.h"
#include "src/carry_over_internal.h"
#include "src/relay_log.h"

namespace pellomar {

namespace fs = std::filesystem;

std::string io_error_text(const std::error_code& error) {
  std::string text(platform::kind_phrase(platform::error_kind(error)));
  // Example: an error with code 2 gives its kind phrase followed by " (os error 2)"; a zero code
  // adds nothing.
  if (error.value() != 0) text += " (os error " + std::to_string(error.value()) + ")";
  return text;
}

static bool is_not_found(const std::error_code& error) {
  return platform::error_kind(error) == platform::ErrorKind::NotFound;
}

static bool is_not_found(const platform::OsError& error) {
  return platform::system_error_kind(error.code) == platform::ErrorKind::NotFound;
}

// The names of the folder's entries as text (invalid UTF-8 replaced), or the first error met.
static Result<std::vector<std::string>, std::error_code> list_file_names(const fs::path& folder) {
  using R = Result<std::vector<std::string>, std::error_code>;
  std::error_code error;
  std::vector<std::string> names;
  // The error_code overloads turn a listing failure into a result instead of an exception.
  fs::directory_iterator entries(folder, error);
  if (error) return R::fail(error);
  // A failed step leaves the iterator at its end, with the error set.
  for (; entries != fs::directory_iterator(); entries.increment(error))
    names.push_back(utf8::to_valid(entries->path().filename().string()));
  if (error) return R::fail(error);
  return names;
}

// ContentsUnlisted for a listing error, HoldsUncarriedSettings when an entry's name begins with
// "pellomar-config.json", else none.
static std::optional<KeepReason> holds_settings_file(const Result<std::vector<std::string>, std::error_code>& listing) {
  // A folder that cannot be listed is kept, since it might hold settings.
  if (!listing) return KeepReason::ContentsUnlisted;
  for (const std::string& name : listing.value())
    if (name.starts_with(CONFIG_FILE_NAME)) return KeepReason::HoldsUncarriedSettings;
  return std::nullopt;
}

// None when the earlier settings are shown to be the carried ones (or are gone and nothing was
// carried in this process); otherwise the reason to keep the folder.
static std::optional<KeepReason> settings_match_carried(const fs::path& earlier_folder, const fs::path& data_folder,
                                                        bool carried) {
  // The new settings must be readable and a JSON object before the earlier folder is judged;
  // otherwise the folder is kept.
  const auto current = platform::read_whole_file(data_folder / CONFIG_FILE_NAME);
  if (!current)
    return is_not_found(current.error()) ? KeepReason::NewSettingsMissing : KeepReason::NewSettingsUnreadable;
  if (!is_settings_object(current.value())) return KeepReason::NewSettingsUnreadable;

  const auto earlier = platform::read_whole_file(earlier_folder / CONFIG_FILE_NAME);
  if (!earlier) {
    if (!is_not_found(earlier.error())) return KeepReason::EarlierSettingsUnreadable;
    // The earlier settings are gone: after a carry in this process they cannot be compared, so the
    // folder is kept; otherwise nothing in them can be lost.
    return carried ? std::optional(KeepReason::NewSettingsDiffer) : std::nullopt;
  }
  if (earlier.value() == current.value()) return std::nullopt;
  // In the carrying process only byte equality is accepted; the hash is not consulted.
  if (carried) return KeepReason::NewSettingsDiffer;

  // The hash written by the carry-over shows whether the earlier folder still holds exactly what
  // was carried, whatever has become of the new settings since.
  const auto hash = platform::read_whole_file(data_folder / HASH_FILE_NAME);
  if (!hash || !utf8::is_valid(hash.value())) return KeepReason::NotShownCarried;
  // The hash text is trimmed, so the line feed written after it does not matter; it is compared
  // with the 16-digit hash of the earlier file's bytes.
  if (utf8::trim_white_space(hash.value()) == hash_text(fnv1a_64(earlier.value()))) return std::nullopt;
  return KeepReason::NotShownCarried;
}

static TidyOutcome remove_earlier_folder(const fs::path& earlier_folder) {
  std::error_code error;
  const auto removed = fs::remove_all(earlier_folder, error);
  if (error) {
    // Not found here means the folder went away during removal, which counts as gone, not as a
    // failure.
    if (is_not_found(error)) return TidyOutcome::gone();
    return TidyOutcome::failed("could not remove the earlier data folder: " + io_error_text(error));
  }
  // remove_all counts nothing for a missing path: the folder went after it was looked at.
  return removed == 0 ? TidyOutcome::gone() : TidyOutcome::removed();
}

static bool is_earlier_sibling(const fs::path& earlier_folder, const fs::path& data_folder) {
  // Only the sibling computed from this build's identifier may be removed; any other path comes
  // back as NotApplicable.
  const auto expected = earlier_data_folder(build_constants::IDENTIFIER, data_folder);
  return expected && *expected == earlier_folder;
}

TidyOutcome tidy_earlier_folder(const fs::path& earlier_folder, const fs::path& data_folder, bool running,
                                bool carried) {
  if (!is_earlier_sibling(earlier_folder, data_folder)) return TidyOutcome::kept(KeepReason::NotApplicable);
  if (running) return TidyOutcome::kept(KeepReason::EarlierCopyRunning);

  std::error_code error;
  // symlink_status looks at a link itself, so a link in the folder's place is kept rather than
  // followed.
  const fs::file_status status = fs::symlink_status(earlier_folder, error);
  // A folder that is already gone is not an error.
  if (error && is_not_found(error)) return TidyOutcome::gone();
  if (error) return TidyOutcome::failed("could not look at the earlier data folder: " + io_error_text(error));
  if (!fs::is_directory(status)) return TidyOutcome::kept(KeepReason::NotPlainFolder);

  const auto marker = platform::read_whole_file(data_folder / MARKER_FILE_NAME);
  // No readable marker means the carry-over has not finished, so the folder stays.
  if (!marker || !utf8::is_valid(marker.value())) return TidyOutcome::kept(KeepReason::MarkerNotRecognised);
  const std::string& text = marker.value();
  std::optional<KeepReason> keep;
  // The marker is compared whole, with exactly one line feed as write_marker writes it; any other
  // text, even extra white space, is MarkerNotRecognised.
  if (text == std::string(MARKER_NOTHING_EARLIER) + "\n") {
    keep = holds_settings_file(list_file_names(earlier_folder));
  } else if (text == std::string(MARKER_OWN_SETTINGS) + "\n") {
    // The earlier settings were never carried when this folder had its own, so the folder is
    // always kept.
    keep = KeepReason::HadOwnSettings;
  } else if (text == std::string(MARKER_CARRIED) + "\n") {
    keep = settings_match_carried(earlier_folder, data_folder, carried);
  } else {
    keep = KeepReason::MarkerNotRecognised;
  }
  if (keep) return TidyOutcome::kept(*keep);
  return remove_earlier_folder(earlier_folder);
}

static std::optional<std::string_view> keep_reason_text(KeepReason reason) {
  // Reasons mapped to none give no log line for a kept folder.
  switch (reason) {
    case KeepReason::NotPlainFolder: return "it is not a plain folder";
    case KeepReason::NewSettingsDiffer: return "the settings in the new folder are not the ones that were copied";
    case KeepReason::NotShownCarried: return "its settings are not shown to be the ones that were carried over";
    case KeepReason::EarlierSettingsUnreadable: return "its settings could not be read";
    case KeepReason::HoldsUncarriedSettings: return "it holds settings that were not carried over";
    case KeepReason::ContentsUnlisted: return "its contents could not be listed";
    case KeepReason::NotApplicable:
    case KeepReason::EarlierCopyRunning:
    case KeepReason::MarkerNotRecognised:
    case KeepReason::HadOwnSettings:
    case KeepReason::NewSettingsMissing:
    case KeepReason::NewSettingsUnreadable: return std::nullopt;
  }
  // Reached only for a value outside the enumerators; it gives no line.
  return std::nullopt;
}

std::optional<std::string> tidy_log_line(const TidyOutcome& outcome) {
  switch (outcome.kind) {
    // A folder that was already gone logs nothing.
    case TidyOutcome::Kind::Gone: return std::nullopt;
    case TidyOutcome::Kind::Removed:
      return "[process] the earlier data folder was removed; its settings had been carried over\n";
    case TidyOutcome::Kind::Kept: {
      const auto reason = keep_reason_text(outcome.reason);
      if (!reason) return std::nullopt;
      return "[process] the earlier data folder was left in place: " + std::string(*reason) + "\n";
    }
    case TidyOutcome::Kind::Failed: return "[process] " + outcome.sentence + "; it is tried again at the next start\n";
  }
  return std::nullopt;
}

static bool earlier_copy_running(std::string_view identifier) {
  // Only this build's identifier has a known earlier build; for any other identifier the earlier
  // copy counts as not running.
  if (identifier != build_constants::IDENTIFIER) return false;
  // Anything but Absent, including a probe that could not tell, counts as running, so an uncertain
  // probe keeps the folder.
  return platform::probe_named_mutex(earlier_mutex_name()) != platform::MutexProbe::Absent;
}

void tidy_with_retry(TidyStart start, const std::function<void()>& wait_before_retry) {
  const TidyOutcome first = tidy_earlier_folder(start.earlier_folder, start.data_folder,
                                                earlier_copy_running(start.identifier), start.carried);
  if (auto line = tidy_log_line(first)) (void)append_relay_log(*start.app, *line);
  // Only a failure is retried; a kept or removed outcome is final for this start.
  if (first.kind != TidyOutcome::Kind::Failed) return;

  wait_before_retry();
  // As at a later start: the hash, not this run's carry-over, speaks for the settings.
  const TidyOutcome second =
      tidy_earlier_folder(start.earlier_folder, start.data_folder, earlier_copy_running(start.identifier), false);
  // A second failure writes no line; the first one's line already says it is tried again at the
  // next start.
  if (second.kind == TidyOutcome::Kind::Failed) return;
  if (auto line = tidy_log_line(second)) (void)append_relay_log(*start.app, *line);
}

void carry_over_worker(TidyStart start) {
  // The two-minute wait blocks only the tidy thread.
  tidy_with_retry(std::move(start), [] { std::this_thread::sleep_for(std::chrono::seconds(120)); });
}

}  // namespace pellomar
