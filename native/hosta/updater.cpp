/*
 * Implements the updater extension behind four commands. updater.check fetches the manifest over
 * HTTPS, compares versions with SemVer and stores a newer release under a numeric id;
 * updater.download streams that release's installer into a private file, reports progress on a
 * channel and verifies its minisign signature; updater.install starts the verified installer and
 * ends the program; updater.close drops a release. Releases, their running downloads and a
 * per-window count of ended pages share one mutex, and a release lives only while the page that
 * checked for it does. Calls go check, then download, then install, each naming the id check
 * returned.
 */
#include "hosta/updater.h"

#include <charconv>
#include <map>
#include <mutex>

#include "base/json_parse.h"
#include "platform/platform.h"
#include "platform/process_start.h"
#include "hosta/app_folders.h"
#include "hosta/channel.h"
#include "hosta/minisign.h"
#include "hosta/network_extensions.h"

namespace pellomar::hosta {

std::string update_platform() { return "linux-x86_64"; }

// False on empty text, so an empty field never counts as a number.
static bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Strips a leading "v" and any build metadata, splits pre-release identifiers off at the first
// dash, then demands exactly three dot-separated numbers without leading zeros. "v1.2.3-rc.1+abc"
// gives 1, 2, 3 with prerelease ["rc", "1"]; "1.02.3" and "1.2" give nullopt.
std::optional<SemVer> SemVer::parse(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata is cut before the dash is sought, so a dash inside it, as in "1.0.0+a-b",
  // starts no pre-release.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  SemVer version;
  std::string_view core = text;
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view rest = text.substr(dash + 1);
    for (;;) {
      const size_t dot = rest.find('.');
      const std::string_view part = rest.substr(0, dot);
      // An empty identifier, as in "1.0.0-" or "1.0.0-a..b", fails the whole parse.
      if (part.empty()) return std::nullopt;
      version.prerelease.emplace_back(part);
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view part = core.substr(0, dot);
    // A lone "0" is kept; "01" is refused.
    if (!all_digits(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    // from_chars fails on values beyond uint64_t, so an overlong number gives nullopt instead of
    // wrapping.
    if (std::from_chars(part.data(), part.data() + part.size(), *fields[i]).ec != std::errc()) return std::nullopt;
    // The patch field consumes the rest of core, leaving it empty.
    core.remove_prefix(i < 2 ? dot + 1 : core.size());
  }
  return version;
}

// Orders by the three numbers, then puts a pre-release below its bare version, then compares
// identifiers pair by pair; with all shared ones equal the longer list is greater, so 1.0.0-rc.1 <
// 1.0.0-rc.1.1 < 1.0.0.
std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
  // A pre-release comes before its release.
  if (prerelease.empty() != other.prerelease.empty())
    return prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (size_t i = 0; i < std::min(prerelease.size(), other.prerelease.size()); ++i) {
    const std::string& a = prerelease[i];
    const std::string& b = other.prerelease[i];
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
      // Length first, then text: for identifiers without leading zeros this is numeric order
      // without converting, so "9" < "10".
      if (auto c = a.size() <=> b.size(); c != 0) return c;
      if (auto c = a <=> b; c != 0) return c;
    } else if (na != nb) {
      // A numeric identifier sorts below an alphanumeric one: "1" < "alpha".
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a <=> b; c != 0) {
      return c;
    }
  }
  return prerelease.size() <=> other.prerelease.size();
}

namespace {

// One download's state, shared by the body sink's callbacks and the completion callback; received
// is compared with announced on completion to refuse a body of the wrong length.
struct Download {
  platform::InstallerFile file;
  std::optional<uint64_t> announced{};
  uint64_t received = 0;
};

// A release offered by a check, kept in releases_ under its id until closed or until its window's
// page ends.
struct Release {
  std::string version;
  std::string date;
  std::string notes;
  std::string url;
  std::string signature;
  std::string window;  // whose page checked: the release, its downloads and its file go with that page
  std::vector<HttpClient::Handle> downloads{};
  std::shared_ptr<const platform::InstallerFile> installer{};  // set once downloaded and verified
};

// An absent or non-string field reads as empty, which callers treat as missing.
std::string string_field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string not_a_release(const std::string& cause) {
  return "Could not fetch a valid release JSON from the update address: " + cause;
}

class UpdaterExtension final : public Extension {
 public:
  UpdaterExtension(UpdateConfig config, TlsTrust trust)
      : config_(std::move(config)), client_(std::nullopt, std::move(trust), HttpLimits{.https_only = true}) {
    // The platform key falls back to this build's own when the configuration leaves it empty.
    if (config_.platform.empty()) config_.platform = update_platform();
  }
  std::string_view name() const override { return "updater"; }

  Status setup(App& app) override {
    // Resolved at setup, once the package identifier is known; with no updates folder it stays
    // empty and create_file refuses every download.
    if (config_.download_folder.empty())
      config_.download_folder = app_folders(app.package().identifier).updates.value_or(std::filesystem::path());
    return {};
  }

  bool handle(Invoke& call) override {
    // Each command answers through the call's responder itself; the bool only reports that the
    // command was taken.
    if (call.command == "updater.check") return check(call), true;
    if (call.command == "updater.download") return download(call), true;
    if (call.command == "updater.install") return install(call), true;
    if (call.command == "updater.close") return close(call), true;
    return false;
  }

  // The page that checked is gone, and no page asks for its updates again: their downloads stop
  // and their files are freed now rather than when the program ends.
  void window_closed(std::string_view label) override {
    std::vector<HttpClient::Handle> running;
    {
      std::lock_guard lock(lock_);
      // Counting the end lets a check still waiting for its answer see, in read_manifest, that its
      // page is gone.
      ++page_ends_[std::string(label)];
      std::erase_if(releases_, [&](const auto& entry) {
        if (entry.second.window != label) return false;
        running.insert(running.end(), entry.second.downloads.begin(), entry.second.downloads.end());
        return true;
      });
    }
    // Cancelled outside the lock, since the download's completion callback takes lock_ itself.
    for (const auto& handle : running) client_.cancel(handle);
  }

 private:
  using Shared = std::shared_ptr<Responder>;

  // A timeout of zero or less, like none, leaves the client's own.
  static std::optional<std::chrono::milliseconds> timeout_of(std::optional<int64_t> milliseconds) {
    if (!milliseconds || *milliseconds <= 0) return std::nullopt;
    return std::chrono::milliseconds(*milliseconds);
  }

  // Asks only the first configured endpoint. The page's end count is read before the request, so
  // read_manifest can tell whether the page ended while the answer was on its way.
  void check(Invoke& call) {
    auto args =
        take_args(call, optional_arg("timeout", json_read::read_i64), optional_arg("headers", read_header_pairs));
    if (!args) return;
    const auto& [timeout_ms, headers] = *args;
    const auto timeout = timeout_of(timeout_ms);
    if (config_.endpoints.empty()) return call.responder.reject("The updater does not have any endpoints set.");
    const std::string endpoint = config_.endpoints.front();
    auto url = parse_url(endpoint, {"http", "https"});
    if (!url) return call.responder.reject(url.error());
    // An http endpoint parses but is refused here, so the manifest is only requested over HTTPS.
    if (!url.value().secure())
      return call.responder.reject("The update endpoint " + endpoint + " does not use HTTPS, so it is not asked.");
    const std::string current = call.app->package().version;
    const Page page{call.window, page_ends(call.window)};
    // Moved into a shared_ptr because the fetch callback runs later on the client's thread and
    // must own it.
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    client_.fetch(
        {.method = "GET", .url = endpoint, .headers = headers.value_or(HeaderPairs{}), .body = {}, .timeout = timeout},
        [this, responder, current, page](Result<HttpResponse> answer) {
          if (!answer) return responder->reject(answer.error());
          responder->respond(read_manifest(answer.value(), current, page));
        });
  }

  // A window's page as it was when it asked: its label and how many of its pages had ended then.
  struct Page {
    std::string window;
    uint64_t ends;
  };

  // operator[] makes a zero entry for a window never seen, so every window's first page counts
  // from 0.
  uint64_t page_ends(const std::string& window) {
    std::lock_guard lock(lock_);
    return page_ends_[window];
  }

  // Validates the manifest and, when it offers a newer version with an installer for this
  // platform, stores the release and answers its id. Running 1.2.0 and offered 1.3.0 gives {rid,
  // version "1.3.0", currentVersion "1.2.0", date, body}; offered 1.2.0 or lower gives JSON null.
  Result<Json> read_manifest(const HttpResponse& response, const std::string& current_text, const Page& page) {
    using R = Result<Json>;
    // Any status outside 200 to 299, such as 304 or 404, counts as no valid release.
    if (response.status / 100 != 2)
      return R::fail(not_a_release("it answered HTTP " + std::to_string(response.status) + "."));
    const auto parsed = json_read::parse_outside(response.body);
    if (!parsed || !parsed.value().is_object()) return R::fail(not_a_release("the answer is not a JSON object."));
    const Json& manifest = parsed.value();
    const std::string version = string_field(manifest, "version");
    const auto offered = SemVer::parse(version);
    if (!offered) return R::fail(not_a_release("the version \"" + version + "\" is not a semantic version."));
    const auto running = SemVer::parse(current_text);
    if (!running) return R::fail("The running version " + current_text + " is not a semantic version.");
    // An equal or older offer is no error: null tells the page there is nothing newer.
    if (*offered <= *running) return Json(nullptr);
    const auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(config_.platform))
      return R::fail("The release " + version + " has no installer for the platform " + config_.platform + ".");
    // The entry may be a non-object; url and signature then read empty and are refused below.
    const Json& entry = (*platforms)[config_.platform];
    Release release{.version = version,
                    .date = string_field(manifest, "pub_date"),
                    .notes = string_field(manifest, "notes"),
                    .url = entry.is_object() ? string_field(entry, "url") : std::string(),
                    .signature = entry.is_object() ? string_field(entry, "signature") : std::string(),
                    .window = page.window};
    if (release.url.empty() || release.signature.empty())
      return R::fail(not_a_release("the platform " + config_.platform + " has no url or no signature."));
    std::lock_guard lock(lock_);
    // The page that asked ended while the answer came: nobody can download this release, and
    // nothing would free it.
    if (page_ends_[page.window] != page.ends)
      return R::fail("The page that checked for updates has ended; check for updates again.");
    // Ids start at 1 and are never reused in the process, so an id closed earlier finds nothing
    // later.
    const uint64_t rid = next_rid_++;
    Json answer = {{"rid", rid},
                   {"version", release.version},
                   {"currentVersion", current_text},
                   {"date", release.date.empty() ? Json() : Json(release.date)},
                   {"body", release.notes.empty() ? Json() : Json(release.notes)}};
    // Stored under the same lock as the end-count check, so window_closed either runs after and
    // removes it or ran before and was caught above.
    releases_.emplace(rid, std::move(release));
    return answer;
  }

  // Returns a copy for use after the lock is dropped; the copy shares the installer's shared_ptr,
  // so install can still start it if close erases the release meanwhile.
  std::optional<Release> find(uint64_t rid) {
    std::lock_guard lock(lock_);
    auto it = releases_.find(rid);
    if (it == releases_.end()) return std::nullopt;
    return it->second;
  }

  static std::string unknown_release(uint64_t rid) {
    return "There is no update with the id " + std::to_string(rid) + "; check for updates again.";
  }

  // Checks the release and its address, creates the target file, streams the body through a sink
  // that enforces the size limit and writes each chunk, then verifies the signature and records
  // the installer on the stored release. The fetch handle is attached to the release so
  // window_closed can cancel it.
  void download(Invoke& call) {
    auto args = take_args(call, arg("rid", json_read::read_id), arg("onEvent", read_channel_id),
                          optional_arg("timeout", json_read::read_i64), optional_arg("headers", read_header_pairs));
    if (!args) return;
    const auto& [rid, channel_id, timeout_ms, headers] = *args;
    const auto timeout = timeout_of(timeout_ms);
    auto release = find(rid);
    if (!release) return call.responder.reject(unknown_release(rid));
    auto url = parse_url(release->url, {"http", "https"});
    if (!url) return call.responder.reject(url.error());
    if (!url.value().secure())
      return call.responder.reject("The update's download address " + release->url +
                                   " does not use HTTPS, so nothing was downloaded.");
    auto file = create_file(rid);
    if (!file) return call.responder.reject(file.error());
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    // Shared by both sink callbacks and the completion callback, which all run after this function
    // has returned.
    auto download = std::make_shared<Download>(Download{.file = std::move(file).value()});
    Channel events(*call.app, call.window, channel_id);
    const uint64_t limit = config_.max_download;
    const auto too_large = [limit] {
      return "The update is larger than " + std::to_string(limit) +
             " bytes, more than any update, so it was not downloaded.";
    };
    // Runs on the client's I/O thread, like `done` below.
    BodySink sink{
        .on_start =
            [events, download, limit, too_large](std::optional<uint64_t> length) {
              // The sink's callbacks answer an empty string to go on and a sentence to stop; an
              // announced length above the limit stops before any body is written.
              if (length && *length > limit) return too_large();
              download->announced = length;
              (void)events.send(compact_json(
                  Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json()}}}}));
              return std::string();
            },
        .on_chunk =
            [events, download, limit, too_large](std::string_view chunk) {
              // Counted before writing, so a body without an announced length, or longer than
              // announced, is still cut off: with a limit of 100 and chunks of 60, the second
              // chunk stops it.
              download->received += chunk.size();
              if (download->received > limit) return too_large();
              if (auto written = download->file.append(chunk); !written) return kept_error(written.error());
              (void)events.send(compact_json(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}}));
              return std::string();
            }};
    auto handle = client_.fetch(
        {.method = "GET",
         .url = release->url,
         .headers = headers.value_or(HeaderPairs{}),
         .body = {},
         .timeout = timeout},
        [this, responder, events, download, id = rid, release = *release](Result<HttpResponse> answer) {
          if (!answer) return responder->reject(answer.error());
          if (answer.value().status / 100 != 2)
            return responder->reject("The update download answered HTTP " + std::to_string(answer.value().status) +
                                     ".");
          // A body shorter or longer than its announced length is refused; without an announced
          // length any size within the limit passes.
          if (download->announced && download->received != *download->announced)
            return responder->reject("The update download ended after " + std::to_string(download->received) +
                                     " of the " + std::to_string(*download->announced) + " bytes it announced.");
          (void)events.send(compact_json(Json{{"event", "Finished"}}));
          if (auto finished = download->file.finish(); !finished)
            return responder->reject(kept_error(finished.error()));
          // Uses the release copied into this callback, since the stored one may be erased
          // meanwhile.
          auto verified = download->file.check([&](std::string_view bytes) { return verify(release, bytes); });
          if (!verified) return responder->reject(verified.error());
          auto installer = std::make_shared<const platform::InstallerFile>(std::move(download->file));
          std::lock_guard lock(lock_);
          // A release closed or ended meanwhile keeps nothing: the installer is freed with this
          // callback's last reference.
          if (auto it = releases_.find(id); it != releases_.end()) it->second.installer = std::move(installer);
          responder->resolve(nullptr);
        },
        std::move(sink));
    // The handle is attached only while the release exists; otherwise its page ended after find,
    // and the download is cancelled outside the lock.
    std::unique_lock lock(lock_);
    if (auto it = releases_.find(rid); it != releases_.end()) return it->second.downloads.push_back(std::move(handle));
    lock.unlock();
    client_.cancel(handle);  // its page ended meanwhile
  }

  // Decodes the configured key and the release's signature and checks the bytes; when required, it
  // then takes the last whitespace-separated "version:" field of the trusted comment and demands
  // it equal the announced version. A comment "file:x version:1.3.0" with release "v1.3.0" passes,
  // since parse drops the "v".
  Status verify(const Release& release, std::string_view bytes) {
    auto key = read_minisign_key(config_.public_key);
    if (!key) return Failure{key.error()};
    auto signature = read_minisign_signature(release.signature);
    if (!signature) return Failure{signature.error()};
    auto comment = verify_minisign(key.value(), signature.value(), bytes);
    if (!comment) return Failure{comment.error()};
    if (!config_.require_signed_version) return {};
    std::optional<std::string> signed_version;
    std::string_view rest = comment.value();
    while (!rest.empty()) {
      const size_t gap = rest.find_first_of(" \t");
      const std::string_view field = rest.substr(0, gap);
      // The prefix "version:" is eight characters; a later such field overrides an earlier one.
      if (field.starts_with("version:")) signed_version = std::string(field.substr(8));
      if (gap == std::string_view::npos) break;
      rest.remove_prefix(gap + 1);
    }
    if (!signed_version)
      return Status::fail("The update's signature does not state the version it was signed for, so it is refused.");
    const auto a = SemVer::parse(*signed_version);
    const auto b = SemVer::parse(release.version);
    // Compared as versions, not text, so "1.3.0+build" equals "1.3.0"; either side failing to
    // parse refuses the update.
    if (!a || !b || *a != *b)
      return Status::fail("The update's signature states the version " + *signed_version + ", not the version " +
                          release.version + " that the release announces.");
    return {};
  }

  static std::string kept_error(const std::string& cause) {
    return "The downloaded update cannot be kept: " + cause + ".";
  }

  // The file the installer is downloaded to, created before anything is asked of the server.
  Result<platform::InstallerFile> create_file(uint64_t id) {
    using R = Result<platform::InstallerFile>;
    // Only the parent folder is made with create_private_folders; the download folder itself and
    // the per-id file, such as "update-3.run", are left to InstallerFile::create.
    const std::filesystem::path& folder = config_.download_folder;
    if (folder.empty()) return R::fail("There is no folder to keep the downloaded update in.");
    if (auto made = platform::create_private_folders(folder.parent_path()); !made)
      return R::fail(kept_error(platform::file_error_text(folder.parent_path(), made.error().code)));
    auto file = platform::InstallerFile::create(folder, "update-" + std::to_string(id) + ".run");
    if (!file) return R::fail(kept_error(file.error()));
    return file;
  }

  // Needs a release whose download passed verification; starts its installer with the configured
  // mode as a flag, "--passive" by default, then resolves and asks the app to exit with 0.
  void install(Invoke& call) {
    auto args = take_args(call, arg("rid", json_read::read_id));
    if (!args) return;
    const auto& [rid] = *args;
    auto release = find(rid);
    if (!release) return call.responder.reject(unknown_release(rid));
    // installer is set only by a verified download, so an unfinished or failed one is refused
    // here.
    if (!release->installer)
      return call.responder.reject("The update has not been downloaded and verified, so nothing was installed.");
    auto started = release->installer->start({"--" + config_.install_mode});
    if (!started)
      return call.responder.reject(
          "The update's installer could not be started: " + platform::system_error_text(started.error()) + ".");
    call.responder.resolve(nullptr);
    // The installer replaces this program and starts the new version.
    call.app->exit(0);
  }

  void close(Invoke& call) {
    auto args = take_args(call, arg("rid", json_read::read_id));
    if (!args) return;
    const auto& [rid] = *args;
    // Erasing an unknown id does nothing and still resolves, so closing twice is harmless.
    std::lock_guard lock(lock_);
    releases_.erase(rid);  // a downloaded installer goes with it
    call.responder.resolve(nullptr);
  }

  UpdateConfig config_;
  std::mutex lock_;
  // Guarded by lock_ along with releases_ and page_ends_.
  uint64_t next_rid_ = 1;
  std::map<uint64_t, Release> releases_;
  std::map<std::string, uint64_t> page_ends_;  // per window, how many of its pages have ended
  HttpClient client_;                          // last: its I/O stops before the releases go
};

}  // namespace

// Handed out through the Extension interface; the class itself stays inside this file.
std::unique_ptr<Extension> updater_extension(UpdateConfig config, TlsTrust trust) {
  return std::make_unique<UpdaterExtension>(std::move(config), std::move(trust));
}

}  // namespace pellomar::hosta
