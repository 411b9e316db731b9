/*
 * Carries a user's settings and relay log from the earlier installation's data folder into this
 * one, once, at start. carry_over decides from what is on disk: a marker ends the matter, existing
 * settings are kept, and otherwise the earlier regular files are copied through a .carrying
 * temporary, checked, and renamed into place. Once the settings are carried, it writes an FNV-1a
 * hash of them and a marker naming the outcome. carry_over_at_start turns the outcome into a
 * relay-log line and sets a flag when this run carried over.
 */
#include "src/carry_over.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "base/json_parse.h"
#include "base/utf8.h"
#include "platform/error_kind.h"
#include "platform/platform.h"
#include "platform/read_file.h"
#include "hosta/hand_over.h"
#include "src/build_constants.h"
#include "src/carry_over_internal.h"
#include "src/log_text.h"

namespace pellomar {

namespace fs = std::filesystem;

static constexpr std::string_view LOG_FILE = "relay-log.txt";
static constexpr std::string_view EARLIER_SETTINGS = "the earlier settings";
static constexpr std::string_view EARLIER_LOG = "the earlier log";

// Set by carry_over_at_start; it is atomic so carried_over_this_run can read it from any thread.
static std::atomic<bool> carried_over_flag{false};

// Both overloads give the short phrase for an error's kind, one from a standard error code and one
// from a raw system code.
static std::string kind_text(const std::error_code& error) {
  return std::string(platform::kind_phrase(platform::error_kind(error)));
}

static std::string kind_text(int system_code) {
  return std::string(platform::kind_phrase(platform::system_error_kind(system_code)));
}

static bool is_not_found(const std::error_code& error) {
  return platform::error_kind(error) == platform::ErrorKind::NotFound;
}

// Whether the file system gives metadata for `path`. A link is there, whatever it leads to: it
// is never followed, so one planted in the data folder can't have a write go through it.
static bool has_metadata(const fs::path& path) {
  std::error_code error;
  (void)fs::symlink_status(path, error);
  return !error;
}

// True only when the bytes parse as JSON whose top level is an object; an array or a scalar is not
// settings.
bool is_settings_object(std::string_view bytes) {
  const auto json = json_read::parse_outside(bytes);
  return json && json.value().is_object();
}

// The earlier build used the same guard as this shell, so its mutex bears the guard's name.
std::string earlier_mutex_name() { return hosta::single_instance_name(build_constants::EARLIER_IDENTIFIER); }

// Only this build's own identifier, as the last part of its data folder, has an earlier folder:
// the sibling named by the earlier identifier, so <base>/<identifier> gives <base>/<earlier
// identifier>.
std::optional<fs::path> earlier_data_folder(std::string_view identifier, const fs::path& data_folder) {
  if (identifier != build_constants::IDENTIFIER) return std::nullopt;
  if (data_folder.filename().string() != build_constants::IDENTIFIER) return std::nullopt;
  return data_folder.parent_path() / build_constants::EARLIER_IDENTIFIER;
}

// --- Carry-over ---

Result<fs::path> carrying_path(const fs::path& destination, std::string_view what) {
  // settings.json gives settings.json.carrying beside it, so the final rename stays within one
  // folder; an empty or non-UTF-8 file name is refused.
  const std::string name = destination.filename().string();
  if (name.empty() || !utf8::is_valid(name))
    return Result<fs::path>::fail("could not copy " + std::string(what) + ": bad file name");
  return destination.parent_path() / (name + ".carrying");
}

Status check_copied_settings(std::string_view source, std::string_view copy) {
  if (source != copy) return Status::fail("could not copy the earlier settings: the copy differs from the original");
  if (!is_settings_object(copy))
    return Status::fail("could not copy the earlier settings: the file is not readable as settings");
  return {};
}

static std::string copy_error(std::string_view what, int system_code) {
  return "could not copy " + std::string(what) + ": " + kind_text(system_code);
}

static std::string copy_error(std::string_view what, const std::error_code& error) {
  return "could not copy " + std::string(what) + ": " + kind_text(error);
}

static void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Writes `bytes` to `temporary` (made new, private to the user), then lets `check` look at what was
// written, then renames it over `destination`. The temporary file never outlives a failure.
static Status replace_through(const fs::path& temporary, const fs::path& destination, std::string_view bytes,
                              std::string_view what, const std::function<Status()>& check) {
  auto fail = [&](std::string sentence) {
    remove_quietly(temporary);
    return Status::fail(std::move(sentence));
  };
  if (auto written = platform::write_new_file(temporary, bytes); !written)
    return fail(copy_error(what, written.error().code));
  // The check runs before the rename, so a copy that fails it never replaces the destination.
  if (auto checked = check(); !checked) return fail(checked.error());
  std::error_code error;
  fs::rename(temporary, destination, error);
  if (error) return fail(copy_error(what, error));
  return {};
}

Status copy_earlier_settings(const fs::path& source, const fs::path& destination) {
  const auto temporary = carrying_path(destination, EARLIER_SETTINGS);
  if (!temporary) return Failure{temporary.error()};
  const auto original = platform::read_whole_file(source);
  if (!original) {
    // Even when the source can't be read, any file left at the .carrying path is removed.
    remove_quietly(temporary.value());
    return Status::fail(copy_error(EARLIER_SETTINGS, original.error().code));
  }
  return replace_through(temporary.value(), destination, original.value(), EARLIER_SETTINGS, [&]() -> Status {
    // Both read afresh: the check is of the copy as it lies on disk against the source as it is now.
    const auto source_bytes = platform::read_whole_file(source);
    if (!source_bytes) return Status::fail(copy_error(EARLIER_SETTINGS, source_bytes.error().code));
    const auto copied_bytes = platform::read_whole_file(temporary.value());
    if (!copied_bytes) return Status::fail(copy_error(EARLIER_SETTINGS, copied_bytes.error().code));
    return check_copied_settings(source_bytes.value(), copied_bytes.value());
  });
}

Status copy_earlier_log(const fs::path& source, const fs::path& destination) {
  const auto temporary = carrying_path(destination, EARLIER_LOG);
  if (!temporary) return Failure{temporary.error()};
  const auto bytes = platform::read_whole_file(source);
  if (!bytes) return Status::fail(copy_error(EARLIER_LOG, bytes.error().code));
  // The log is made valid UTF-8 and passed through plain_log_text before writing; nothing is
  // checked beyond the write.
  return replace_through(temporary.value(), destination, plain_log_text(utf8::to_valid(bytes.value())), EARLIER_LOG,
                         [] { return Status(); });
}

uint64_t fnv1a_64(std::string_view bytes) {
  // FNV-1a: start from the 64-bit offset basis, then for each byte xor it in and multiply by the
  // 64-bit FNV prime, wrapping modulo 2^64.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string hash_text(uint64_t hash) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  // Fills from the last digit backwards, four bits at a time, so 0x1f becomes 000000000000001f;
  // the result is always 16 lowercase hex digits.
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<size_t>(i)] = DIGITS[hash & 15];
  return text;
}

void write_settings_hash(const fs::path& data_folder) {
  // The old hash goes first, so settings that can't be read leave no hash rather than a stale one.
  remove_quietly(data_folder / HASH_FILE_NAME);
  const auto settings = platform::read_whole_file(data_folder / CONFIG_FILE_NAME);
  if (!settings) return;
  (void)platform::write_file(data_folder / HASH_FILE_NAME, hash_text(fnv1a_64(settings.value())) + "\n");
}

// The write's result is ignored; if no marker lands, the next start decides again from what is on
// disk.
void write_marker(const fs::path& data_folder, std::string_view sentence) {
  (void)platform::write_file(data_folder / MARKER_FILE_NAME, std::string(sentence) + "\n");
}

static Status create_data_folder(const fs::path& data_folder) {
  auto made = platform::create_private_folders(data_folder);
  if (!made) return Status::fail("could not create the data folder: " + kind_text(made.error().code));
  return {};
}

Result<CarryOutcome> carry_over(const fs::path& earlier_folder, const fs::path& data_folder) {
  using R = Result<CarryOutcome>;
  // Any marker means carry-over already ran; it is checked before the settings, so a marked folder
  // is never rewritten.
  if (has_metadata(data_folder / MARKER_FILE_NAME)) return CarryOutcome::AlreadyMarked;
  // The folder has settings of its own but no marker: the settings are kept, and the marker
  // records that.
  if (has_metadata(data_folder / CONFIG_FILE_NAME)) {
    write_marker(data_folder, MARKER_OWN_SETTINGS);
    return CarryOutcome::OwnSettings;
  }

  // Regular files only are carried over: a link is not followed out of the earlier folder.
  std::error_code error;
  const fs::file_status earlier_settings = fs::symlink_status(earlier_folder / CONFIG_FILE_NAME, error);
  // Only a missing earlier settings file counts as nothing earlier; any other error fails without
  // a marker, so the next start tries again.
  if (error && is_not_found(error)) {
    if (auto made = create_data_folder(data_folder); !made) return Failure{made.error()};
    write_marker(data_folder, MARKER_NOTHING_EARLIER);
    return CarryOutcome::NothingEarlier;
  }
  if (error) return R::fail("could not read the earlier settings: " + kind_text(error));
  if (!fs::is_regular_file(earlier_settings)) return R::fail("could not read the earlier settings: not a file");

  if (auto made = create_data_folder(data_folder); !made) return Failure{made.error()};

  bool log_copied = false;
  // error is reused here; a log whose status can't be read is not a regular file, so it is simply
  // not carried.
  const bool earlier_log = fs::is_regular_file(fs::symlink_status(earlier_folder / LOG_FILE, error));
  // A log already in the data folder is kept; if the log is copied and the settings copy then
  // fails, the next start finds this log and returns Carried rather than CarriedWithLog.
  if (earlier_log && !has_metadata(data_folder / LOG_FILE)) {
    if (auto copied = copy_earlier_log(earlier_folder / LOG_FILE, data_folder / LOG_FILE); !copied)
      return Failure{copied.error()};
    log_copied = true;
  }
  if (auto copied = copy_earlier_settings(earlier_folder / CONFIG_FILE_NAME, data_folder / CONFIG_FILE_NAME); !copied)
    return Failure{copied.error()};
  // Hash and marker come only after the settings copy succeeds, so an earlier failure leaves no
  // marker and the carry is tried again.
  write_settings_hash(data_folder);
  write_marker(data_folder, MARKER_CARRIED);
  return log_copied ? CarryOutcome::CarriedWithLog : CarryOutcome::Carried;
}

std::optional<std::string> carry_over_at_start(hosta::App& app) {
  const auto base = platform::local_app_data_folder();
  // With no local app-data folder there is nothing to carry.
  if (!base) return std::nullopt;
  const std::string& identifier = app.package().identifier;
  const fs::path data_folder = *base / identifier;
  const auto earlier = earlier_data_folder(identifier, data_folder);
  if (!earlier) return std::nullopt;

  const auto outcome = carry_over(*earlier, data_folder);
  // A failure becomes a relay-log line; of the outcomes, only the two carried ones also give a
  // line and set the flag.
  if (!outcome) return "[process] could not carry the earlier settings over: " + outcome.error() + "\n";
  switch (outcome.value()) {
    case CarryOutcome::Carried:
    case CarryOutcome::CarriedWithLog:
      carried_over_flag.exchange(true);
      return std::string("[process] the pairing and the printers were carried over from the earlier installation") +
             (outcome.value() == CarryOutcome::CarriedWithLog ? " (and its log)" : "") + "\n";
    case CarryOutcome::AlreadyMarked:
    case CarryOutcome::OwnSettings:
    case CarryOutcome::NothingEarlier: return std::nullopt;
  }
  // Reached only by a value outside the listed outcomes.
  return std::nullopt;
}

bool carried_over_this_run() { return carried_over_flag.load(); }

}  // namespace pellomar
