#pragma once
// The tidy of the earlier build's data folder: it is removed once nothing in it could be lost.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "hosta/app.h"

namespace pellomar {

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
TidyOutcome tidy_earlier_folder(const std::filesystem::path& earlier_folder, const std::filesystem::path& data_folder,
                                bool running, bool carried);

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

}  // namespace pellomar
