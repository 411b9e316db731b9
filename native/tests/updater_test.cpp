// The self-update facility against a loopback HTTPS server, with keys, manifests and installers
// signed at test time by the `minisign` command: a good update installs a signed stand-in
// installer in its passive mode and ends the program; every broken signature, a foreign key, an
// altered trusted comment, a missing platform, an old version, a plain-HTTP endpoint or redirect,
// a download folder others can reach and a download over the size limit or cut short are
// refused and nothing is started.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <sodium.h>

#include "hosta/builder.h"
#include "hosta/network_extensions.h"
#include "src/build_config.h"
#include "tests/file_fixtures.h"
#include "tests/net_server.h"

namespace pellomar {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::Conn;
using test_support::NetServer;
using test_support::TestPki;

namespace {

// Encodes with libsodium's original alphabet and padding. The size macro counts the terminating
// NUL, which sodium_bin2base64 writes, so the last character is cut off afterwards. For example, 3
// bytes give a size of 5: four characters and the NUL.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// std::system returns the shell's exit status. Any status but zero fails the test, and the message
// shows the command that failed.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Serves whatever the test puts under a path, over HTTPS with the test authority's certificate.
class ReleaseServer {
 public:
  // tls picks both the listener and the scheme. With tls true, the NetServer presents the test
  // authority's certificate and the origin is https. With tls false, the server is plain and the
  // origin is http. origin_ reads server_.port(), so server_ must be declared before it.
  explicit ReleaseServer(bool tls = true)
      : server_([this](Conn& conn) { serve(conn); }, tls ? std::optional(TestPki::get().good) : std::nullopt),
        origin_((tls ? "https://localhost:" : "http://localhost:") + std::to_string(server_.port())) {}
  // Wraps the body in a complete 200 answer. Its Content-Length is the body's exact size, so the
  // client knows where the body ends.
  void put(const std::string& path, const std::string& body) {
    put_answer(path, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // The whole answer as sent, head included.
  void put_answer(const std::string& path, std::string answer) {
    std::lock_guard lock(lock_);
    answers_[path] = std::move(answer);
  }
  // A 302 with an empty body. The client decides whether to follow Location.
  void redirect(const std::string& path, const std::string& location) {
    put_answer(path, "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
  }
  std::string url(const std::string& path) const { return origin_ + path; }
  // The number of connections the server has accepted. Tests compare it before and after a step to
  // prove that no request reached this server.
  int accepted() const { return server_.accepted(); }

 private:
  // Answers a single request per connection. An unknown path gets an empty 404.
  void serve(Conn& conn) {
    const std::string head = conn.read_head();
    // Takes the text between the 4th character and the next space as the path. This assumes a
    // three-letter method, as in "GET /latest.json HTTP/1.1", which gives "/latest.json".
    const std::string path = head.substr(4, head.find(' ', 4) - 4);
    std::lock_guard lock(lock_);
    auto it = answers_.find(path);
    conn.write(it == answers_.end() ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" : it->second);
  }
  // lock_ and answers_ are declared before server_. This means they already exist when the server
  // can first call serve, and they outlive it on destruction.
  std::mutex lock_;
  std::map<std::string, std::string> answers_;
  NetServer server_;
  std::string origin_;
};

// Fixture that gives each test its own temporary folder, two minisign key pairs, a release server
// and an application. It also records the channel events the updater sends while downloading.
class Updater : public ::testing::Test {
 protected:
  // Key pair "a" is the one built into the updater's config, and "b" plays the foreign key. The -W
  // flag makes keys without a password, so no prompt blocks the test.
  void SetUp() override {
    f = dir.path();
    for (const std::string key : {"a", "b"})
      run("cd '" + f.string() + "' && minisign -G -W -p " + key + ".pub -s " + key + ".key >/dev/null");
    record = f / "installer-ran.txt";
    // The installer is a shell script that writes each of its arguments on its own line into the
    // record file. This lets tests see whether it ran and with which arguments.
    installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n";
    test_support::write_file(f / "installer.run", installer);
    // Channel items arrive as JSON text, possibly from another thread, so they are parsed and
    // appended under events_lock.
    app.app().on_channel([this](std::string_view, uint64_t channel, uint64_t, const std::string& item) {
      std::lock_guard lock(events_lock);
      events.push_back(json::parse(item));
    });
  }

  // The signature file of `data` made with `key`, with this trusted comment.
  std::string sign(const std::string& data, const std::string& key, const std::string& comment, bool legacy = false) {
    test_support::write_file(f / "to-sign", data);
    // Removes the previous signature first. Otherwise a failed signing could leave the old file
    // behind, and it would be read back as if new.
    std::filesystem::remove(f / "to-sign.minisig");
    run("cd '" + f.string() + "' && minisign -S " + (legacy ? "-l " : "") + "-s " + key + ".key -m to-sign -t '" +
        comment + "' >/dev/null");
    return test_support::read_file(f / "to-sign.minisig");
  }

  // Builds a release manifest with one platform entry. Its url points at the release server, and
  // its signature is the base64 of the entire .minisig text. The default platform linux-x86_64 is
  // the one the updater looks for in these tests.
  std::string manifest(const std::string& version, const std::string& signature,
                       const std::string& platform = "linux-x86_64", const std::string& path = "/installer.run") {
    return json{{"version", version},
                {"notes", "Faster printing."},
                {"pub_date", "2026-12-01T09:00:00Z"},
                {"platforms", {{platform, {{"url", server.url(path)}, {"signature", base64(signature)}}}}}}
        .dump();
  }

  std::unique_ptr<hosta::Extension> updater(const std::string& endpoint,
                                            uint64_t max_download = hosta::MAX_UPDATE_BYTES) {
    return updater_into(endpoint, f / "updates", max_download);
  }
  std::unique_ptr<hosta::Extension> updater_into(const std::string& endpoint, const std::filesystem::path& folder,
                                                 uint64_t max_download = hosta::MAX_UPDATE_BYTES) {
    // Only a.pub is trusted, so signatures made with key b are rejected. require_signed_version
    // makes the version in the signed trusted comment mandatory. The "no version signed" and
    // "another version signed" cases depend on it.
    hosta::UpdateConfig config{.endpoints = {endpoint},
                               .public_key = base64(test_support::read_file(f / "a.pub")),
                               .require_signed_version = true,
                               .install_mode = "passive",
                               .platform = {},
                               .download_folder = folder,
                               .max_download = max_download};
    // extra_authority lets the updater's HTTPS client accept the loopback server's certificate,
    // which the test authority issued.
    return hosta::updater_extension(config, {.extra_authority = TestPki::get().authority});
  }

  // Checks for the update and downloads it.
  std::pair<json, hosta::Answer> check_and_download(hosta::Extension& extension) {
    const json update = json::parse(call(extension, "updater.check", json::object()).json);
    if (!update.is_object()) return {update, {}};
    return {update, call(extension, "updater.download",
                         {{"rid", update["rid"]}, {"onEvent", "__HOSTA_CHANNEL__:5"}, {"timeout", 20000}})};
  }

  // The installer's record once it has run; waits a little for the detached process.
  std::string installer_record() {
    // Polls for up to 250 × 20 ms, that is 5 s. The installer runs detached, so its record can
    // appear after install has already answered.
    for (int i = 0; i < 250 && !std::filesystem::exists(record); ++i) std::this_thread::sleep_for(20ms);
    return std::filesystem::exists(record) ? test_support::read_file(record) : "";
  }

  // Runs one command as if the window "main" sent it. handle must claim the command. The call then
  // blocks until the responder fires, which may happen on another thread.
  hosta::Answer call(hosta::Extension& extension, const std::string& command, const json& args) {
    std::promise<hosta::Answer> answered;
    hosta::Invoke invoke{command, args, &app.app(), hosta::Responder([&](hosta::Answer a) { answered.set_value(a); }),
                         "main"};
    EXPECT_TRUE(extension.handle(invoke));
    return answered.get_future().get();
  }

  test_support::TempDir dir;
  std::filesystem::path f;
  std::filesystem::path record;
  std::string installer;
  ReleaseServer server;
  test_support::TestApp app;
  // Guards events, because the channel callback and the test thread both touch it.
  std::mutex events_lock;
  std::vector<json> events;
};

// The trusted comment is tab-separated. Its version field matches the "0.4.0" that the manifests
// announce, so version checks pass.
const std::string GOOD_COMMENT = "timestamp:1764579600\tfile:installer.run\tversion:0.4.0";

}  // namespace

TEST_F(Updater, AGoodUpdateIsDownloadedVerifiedAndInstalledPassively) {
  // Both signature forms, prehashed and legacy, must verify. Each round uses a fresh extension and
  // clears the collected events.
  for (bool legacy : {false, true}) {
    server.put("/installer.run", installer);
    server.put("/latest.json", manifest("0.4.0", sign(installer, "a", GOOD_COMMENT, legacy)));
    auto extension = updater(server.url("/latest.json"));
    // The User-Agent header and timeout are passed to check as arguments. The answer reports the
    // manifest's version, date and notes, plus the running package version.
    const hosta::Answer checked = call(*extension, "updater.check",
                                       {{"timeout", 30000}, {"headers", {{"User-Agent", "Quillmere Pellomar/0.3.2"}}}});
    ASSERT_TRUE(checked.ok) << checked.json;
    const json update = json::parse(checked.json);
    EXPECT_EQ(update["version"], "0.4.0");
    EXPECT_EQ(update["currentVersion"], test_support::package_version());
    EXPECT_EQ(update["date"], "2026-12-01T09:00:00Z");
    EXPECT_EQ(update["body"], "Faster printing.");

    const hosta::Answer downloaded =
        call(*extension, "updater.download",
             {{"rid", update["rid"]}, {"onEvent", "__HOSTA_CHANNEL__:3"}, {"timeout", 600000}});
    ASSERT_TRUE(downloaded.ok) << (legacy ? "legacy: " : "prehashed: ") << downloaded.json;
    {
      std::lock_guard lock(events_lock);
      ASSERT_GE(events.size(), 3u);
      // The first event gives the full content length. The last event is Finished. Every event in
      // between is a Progress event, and their chunk lengths must add up to exactly the installer
      // size.
      EXPECT_EQ(events.front(), json({{"event", "Started"}, {"data", {{"contentLength", installer.size()}}}}));
      EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
      size_t received = 0;
      for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        received += events[i]["data"]["chunkLength"].get<size_t>();
      }
      EXPECT_EQ(received, installer.size());
      events.clear();
    }
  }
  // A new extension and a new check are needed, because install refers to the rid of a download
  // made by this same extension.
  auto extension = updater(server.url("/latest.json"));
  const json update = json::parse(call(*extension, "updater.check", json::object()).json);
  ASSERT_TRUE(call(*extension, "updater.download", {{"rid", update["rid"]}, {"onEvent", "__HOSTA_CHANNEL__:4"}}).ok);
  const hosta::Answer installed = call(*extension, "updater.install", {{"rid", update["rid"]}});
  ASSERT_TRUE(installed.ok) << installed.json;
  // Exit code 0 shows that installing also asked the application to end. The record shows that the
  // installer got only --passive, from install_mode.
  EXPECT_EQ(app.app().exit_code(), 0);
  EXPECT_EQ(installer_record(), "--passive\n");
}

TEST_F(Updater, ABrokenSignatureFailsTheDownloadAndNothingIsStarted) {
  const std::string good = sign(installer, "a", GOOD_COMMENT);
  std::string altered_comment = good;
  // "version:0.4.0" is 13 characters long. Replacing it with "version:0.4.1" changes the trusted
  // comment without re-signing, so only the global signature over that comment breaks.
  altered_comment.replace(altered_comment.find("version:0.4.0"), 13, "version:0.4.1");
  const std::string other_key = sign(installer, "b", GOOD_COMMENT);
  // minisign's comment line prints the key id without its leading zeros.
  const auto key_id = [&](const char* pub) {
    const std::string text = test_support::read_file(f / pub);
    const size_t begin = text.find("key ") + 4;
    const std::string id = text.substr(begin, text.find('\n', begin) - begin);
    return std::string(16 - id.size(), '0') + id;
  };
  const std::string other_id = key_id("b.pub");
  const std::string our_id = key_id("a.pub");
  struct Case {
    std::string what;
    std::string served;
    std::string signature;
    std::string error;
  };
  // Each case serves the installer or a changed copy, together with a signature, and expects one
  // exact refusal sentence. A signed comment without a version field is refused because
  // require_signed_version is set.
  const std::vector<Case> cases = {
      {"tampered file", installer + "echo extra\n", good, "The update's signature does not match the downloaded file."},
      {"another key", installer, other_key,
       "The update's signature was made with another key (key id " + other_id +
           ") than the public key built into this program (key id " + our_id + ")."},
      {"altered trusted comment", installer, altered_comment,
       "The signature of the update's trusted comment is not valid."},
      {"another version signed", installer, sign(installer, "a", "timestamp:1\tfile:installer.run\tversion:0.3.9"),
       "The update's signature states the version 0.3.9, not the version 0.4.0 that the release announces."},
      {"no version signed", installer, sign(installer, "a", "timestamp:1\tfile:installer.run"),
       "The update's signature does not state the version it was signed for, so it is refused."},
      {"not a signature", installer, "hello", "The update's signature is not a valid minisign signature."},
  };
  // After a failed download, install must also fail, with its own message, for the same rid.
  for (const auto& c : cases) {
    server.put("/installer.run", c.served);
    server.put("/latest.json", manifest("0.4.0", c.signature));
    auto extension = updater(server.url("/latest.json"));
    const json update = json::parse(call(*extension, "updater.check", json::object()).json);
    const hosta::Answer downloaded =
        call(*extension, "updater.download", {{"rid", update["rid"]}, {"onEvent", "__HOSTA_CHANNEL__:1"}});
    ASSERT_FALSE(downloaded.ok) << c.what;
    EXPECT_EQ(json::parse(downloaded.json), c.error) << c.what;
    const hosta::Answer installed = call(*extension, "updater.install", {{"rid", update["rid"]}});
    ASSERT_FALSE(installed.ok) << c.what;
    EXPECT_EQ(json::parse(installed.json),
              "The update has not been downloaded and verified, so nothing was installed.");
  }
  // No record file and no requested exit code mean that no case ever started the installer.
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(app.app().exit_code(), std::nullopt);
}

// A check answers JSON null when nothing newer is available. Otherwise it answers a single
// sentence with ok false. answer holds the raw JSON text, which is why the strings keep their
// quotes.
TEST_F(Updater, ChecksAnswerNullOrOneSentence) {
  const std::string signature = sign(installer, "a", GOOD_COMMENT);
  struct Case {
    std::string what;
    std::string manifest;
    std::string answer;  // JSON of the answer, or the rejection
    bool ok;
  };
  // A pre-release of the running version sorts below that version, so it counts as not newer and
  // the check answers null.
  const std::vector<Case> cases = {
      {"same version", manifest(test_support::package_version(), signature), "null", true},
      {"older version", manifest("0.3.1", signature), "null", true},
      {"pre-release of the running version", manifest(test_support::package_version() + "-beta.1", signature), "null",
       true},
      {"no entry for this platform", manifest("0.4.0", signature, "windows-x86_64"),
       "\"The release 0.4.0 has no installer for the platform linux-x86_64.\"", false},
      {"not JSON", "<html>",
       "\"Could not fetch a valid release JSON from the update address: the answer is not a JSON object.\"", false},
  };
  for (const auto& c : cases) {
    server.put("/latest.json", c.manifest);
    auto extension = updater(server.url("/latest.json"));
    const hosta::Answer checked =
        call(*extension, "updater.check", {{"headers", {{"User-Agent", "Quillmere Pellomar/0.3.2"}}}});
    EXPECT_EQ(checked.ok, c.ok) << c.what;
    EXPECT_EQ(checked.json, c.answer) << c.what;
  }
  // A path the server does not know gets a 404, which is reported in the check's message.
  auto missing = updater(server.url("/nothing.json"));
  EXPECT_EQ(call(*missing, "updater.check", json::object()).json,
            "\"Could not fetch a valid release JSON from the update address: it answered HTTP 404.\"");

  // A plain-HTTP endpoint is refused before any connection is made. plain.accepted() staying at 0
  // shows this.
  ReleaseServer plain(false);
  plain.put("/latest.json", manifest("0.4.0", signature));
  auto insecure = updater(plain.url("/latest.json"));
  const hosta::Answer refused = call(*insecure, "updater.check", json::object());
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(json::parse(refused.json),
            "The update endpoint " + plain.url("/latest.json") + " does not use HTTPS, so it is not asked.");
  EXPECT_EQ(plain.accepted(), 0);

  // A default config has no endpoints, so the check answers at once.
  auto none = hosta::updater_extension({});
  EXPECT_EQ(call(*none, "updater.check", json::object()).json, "\"The updater does not have any endpoints set.\"");
}

// Each case puts something unsuitable at the download folder's path. The download must then be
// refused after only the manifest has been fetched.
TEST_F(Updater, DownloadsOnlyIntoAFolderNoOneElseCanReach) {
  server.put("/installer.run", installer);
  server.put("/latest.json", manifest("0.4.0", sign(installer, "a", GOOD_COMMENT)));
  const std::filesystem::path updates = f / "updates";
  const std::filesystem::path elsewhere = f / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  // elsewhere is private (owner only). This checks that even a link to a private folder is not
  // accepted as the download folder.
  std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all);
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"open to others",
       [&] {
         std::filesystem::create_directory(updates);
         std::filesystem::permissions(updates, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_read |
                                                   std::filesystem::perms::others_exec);
       },
       updates.string() + " is open to other users"},
      {"a link to a private folder", [&] { std::filesystem::create_directory_symlink(elsewhere, updates); },
       updates.string() + " is not a folder"},
      {"a file", [&] { test_support::write_file(updates, ""); }, updates.string() + " is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all on a symlink removes the link, not its target. This clears what the previous case
    // planted without touching elsewhere.
    std::filesystem::remove_all(updates);
    c.plant();
    const int accepted = server.accepted();
    auto extension = updater(server.url("/latest.json"));
    const auto [update, downloaded] = check_and_download(*extension);
    ASSERT_FALSE(downloaded.ok);
    EXPECT_EQ(json::parse(downloaded.json), "The downloaded update cannot be kept: " + c.fault + ".");
    // Exactly one new connection, for the manifest. The folder is checked before the installer is
    // requested.
    EXPECT_EQ(server.accepted(), accepted + 1) << "only the manifest was asked for";
    // Nothing was written through the link into the folder it points at.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_FALSE(call(*extension, "updater.install", {{"rid", update["rid"]}}).ok);
  }
  EXPECT_FALSE(std::filesystem::exists(record));
}

// With an empty folder, the download goes under XDG_CACHE_HOME, in the application's own folder,
// inside "updates". That folder is created owner-only, and nothing else is created in the cache.
TEST_F(Updater, WithoutAFolderGivenDownloadsIntoTheApplicationsCacheFolder) {
  server.put("/installer.run", installer);
  server.put("/latest.json", manifest("0.4.0", sign(installer, "a", GOOD_COMMENT)));
  const std::filesystem::path cache = f / "cache";
  file_fixtures::ScopedEnv cache_env("XDG_CACHE_HOME", cache.string());
  auto extension = updater_into(server.url("/latest.json"), {});
  // setup is run with the application before the check.
  ASSERT_TRUE(extension->setup(app.app()));
  const auto [update, downloaded] = check_and_download(*extension);
  ASSERT_TRUE(downloaded.ok) << downloaded.json;
  const std::filesystem::path updates = cache / "com.quillmere.pellomar" / "updates";
  EXPECT_EQ(std::filesystem::status(updates).permissions(), std::filesystem::perms::owner_all);
  std::vector<std::filesystem::path> in_cache;
  for (const auto& entry : std::filesystem::directory_iterator(cache)) in_cache.push_back(entry.path());
  EXPECT_EQ(in_cache, std::vector<std::filesystem::path>{cache / "com.quillmere.pellomar"});
}

// Planted links under names a download might take must not be written through, and the file that
// gets started must be the one that was verified.
TEST_F(Updater, StartsExactlyTheBytesThatWereVerified) {
  server.put("/installer.run", installer);
  server.put("/latest.json", manifest("0.4.0", sign(installer, "a", GOOD_COMMENT)));
  const std::filesystem::path updates = f / "updates";
  std::filesystem::create_directory(updates);
  std::filesystem::permissions(updates, std::filesystem::perms::owner_all);
  // What an earlier attempt left: a link under the name a download may take.
  const std::filesystem::path target = f / "target";
  test_support::write_file(target, "keep");
  // Two names are planted: one with the version in it and one without.
  for (const std::string name : {"update-1.run", "update-0.4.0-1.run"})
    std::filesystem::create_symlink(target, updates / name);

  auto extension = updater(server.url("/latest.json"));
  const auto [update, downloaded] = check_and_download(*extension);
  ASSERT_TRUE(downloaded.ok) << downloaded.json;
  // "keep" is unchanged, so the download did not write through either link.
  EXPECT_EQ(test_support::read_file(target), "keep");
  // Whatever is in the folder between the check and the start is rewritten: none of it runs.
  for (const auto& entry : std::filesystem::directory_iterator(updates))
    test_support::write_file(entry.path(), "#!/bin/sh\necho rewritten > '" + record.string() + "'\n");
  // Every entry in the folder, including the links' target, now holds a script that would write
  // "rewritten". The record still shows --passive, so install ran the verified bytes and not
  // whatever the folder holds under that name.
  ASSERT_TRUE(call(*extension, "updater.install", {{"rid", update["rid"]}}).ok);
  EXPECT_EQ(installer_record(), "--passive\n");
}

TEST_F(Updater, ADownloadOverTheLimitOrCutShortIsRefused) {
  // The limit is 64 << 10, which is 65536 bytes. big adds a line starting with '#' and holding
  // 65536 'x' characters, so it is larger than the limit.
  const uint64_t limit = 64 << 10;
  const std::string big = installer + "#" + std::string(limit, 'x') + "\n";
  const std::string too_large =
      "The update is larger than " + std::to_string(limit) + " bytes, more than any update, so it was not downloaded.";
  // Splits the body into 4096-byte chunks, each preceded by its size in hex, and ends with a
  // zero-size chunk. For example, 5000 bytes give a chunk of size 1000 hex and then one of size
  // 388 hex (904 bytes).
  const auto chunked = [](const std::string& body) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < body.size(); at += 4096) {
      const std::string piece = body.substr(at, 4096);
      char size[16];
      std::snprintf(size, sizeof size, "%zx", piece.size());
      out += std::string(size) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string answer;
    std::string signed_bytes;
    std::string error;  // the start of the rejection
    bool started;       // whether a Started event came
  };
  // The first answer announces a length over the limit and is refused before any Started event.
  // The chunked answer has no length, so Started comes and the refusal follows once the count
  // passes the limit. The third answer announces 100 bytes more than it sends and fails while
  // reading.
  const std::vector<Case> cases = {
      // Refused from the head alone: the body is never sent.
      {"announced over the limit", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n", big,
       too_large, false},
      {"over the limit without a length", chunked(big), big, too_large, true},
      {"shorter than announced",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(installer.size() + 100) + "\r\n\r\n" + installer,
       installer, "error reading the response body from url (" + server.url("/installer.run") + ")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.put_answer("/installer.run", c.answer);
    server.put("/latest.json", manifest("0.4.0", sign(c.signed_bytes, "a", GOOD_COMMENT)));
    auto extension = updater(server.url("/latest.json"), limit);
    const auto [update, downloaded] = check_and_download(*extension);
    ASSERT_FALSE(downloaded.ok);
    // Only the start of the message is compared, because what follows depends on the HTTP client.
    EXPECT_TRUE(json::parse(downloaded.json).get<std::string>().starts_with(c.error)) << downloaded.json;
    {
      std::lock_guard lock(events_lock);
      EXPECT_EQ(!events.empty() && events.front()["event"] == "Started", c.started);
      events.clear();
    }
    EXPECT_FALSE(call(*extension, "updater.install", {{"rid", update["rid"]}}).ok);
  }
  // Within the limit the same big update goes through.
  server.put("/installer.run", big);
  server.put("/latest.json", manifest("0.4.0", sign(big, "a", GOOD_COMMENT)));
  // With the limit set to exactly big.size(), the download is accepted. An update as large as the
  // limit is therefore allowed.
  auto roomy = updater(server.url("/latest.json"), big.size());
  const auto [update, downloaded] = check_and_download(*roomy);
  EXPECT_TRUE(downloaded.ok) << downloaded.json;
  EXPECT_FALSE(std::filesystem::exists(record));
}

// Redirects that leave HTTPS are refused, both for the manifest and for the installer download.
// The plain server is never contacted.
TEST_F(Updater, ARedirectFromHttpsToHttpIsNotFollowed) {
  ReleaseServer plain(false);
  const std::string signature = sign(installer, "a", GOOD_COMMENT);
  plain.put("/installer.run", installer);
  plain.put("/latest.json", manifest("0.4.0", signature));
  server.put("/installer.run", installer);
  server.redirect("/moved.json", plain.url("/latest.json"));
  server.redirect("/moved.run", plain.url("/installer.run"));
  server.redirect("/elsewhere.json", server.url("/latest.json"));
  const auto refusal = [&](const std::string& from, const std::string& to) {
    return "The redirect from " + server.url(from) + " to " + plain.url(to) + " leaves HTTPS, so it was not followed.";
  };

  const hosta::Answer checked = call(*updater(server.url("/moved.json")), "updater.check", json::object());
  ASSERT_FALSE(checked.ok);
  EXPECT_EQ(json::parse(checked.json), refusal("/moved.json", "/latest.json"));

  // A redirect that stays on HTTPS is followed; the download's own redirect to HTTP is not.
  server.put("/latest.json", manifest("0.4.0", signature, "linux-x86_64", "/moved.run"));
  // /elsewhere.json redirects on HTTPS to /latest.json. That manifest's url is /moved.run, which
  // redirects to plain HTTP.
  auto extension = updater(server.url("/elsewhere.json"));
  const auto [update, downloaded] = check_and_download(*extension);
  ASSERT_TRUE(update.is_object()) << update;
  ASSERT_FALSE(downloaded.ok);
  EXPECT_EQ(json::parse(downloaded.json), refusal("/moved.run", "/installer.run"));
  EXPECT_EQ(plain.accepted(), 0);
}

// The page that checked for an update ended: its downloaded installer, and a download it started
// that is still under way, are freed then, not when the program ends.
TEST_F(Updater, AnUpdateGoesWithThePageThatCheckedForIt) {
  // This process's descriptors open on files of the download folder (their names are gone).
  const std::string updates = (f / "updates").string() + "/";
  // Counts this process's descriptors whose link target lies inside the download folder.
  // Descriptors that close while the directory is being listed raise an error and are skipped.
  const auto open_update_files = [&] {
    int open = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(fd.path(), error).string().starts_with(updates) && !error) ++open;
    }
    return open;
  };
  // Polls for up to 5 s, because the file can be freed on another thread.
  const auto freed = [&] {
    for (int i = 0; i < 250 && open_update_files() > 0; ++i) std::this_thread::sleep_for(20ms);
    return open_update_files() == 0;
  };

  server.put("/installer.run", installer);
  server.put("/latest.json", manifest("0.4.0", sign(installer, "a", GOOD_COMMENT)));
  auto extension = updater(server.url("/latest.json"));
  const auto [update, downloaded] = check_and_download(*extension);
  ASSERT_TRUE(downloaded.ok) << downloaded.json;
  // After a download, the extension holds the verified file open by one descriptor.
  EXPECT_EQ(open_update_files(), 1);
  // The check and the download came from "main", so closing "settings" releases nothing.
  extension->window_closed("settings");
  EXPECT_EQ(open_update_files(), 1) << "another window's end keeps it";
  extension->window_closed("main");
  EXPECT_TRUE(freed());
  // Once freed, the rid is unknown, and the message quotes it as JSON.
  const std::string unknown = "There is no update with the id " + update["rid"].dump() + "; check for updates again.";
  EXPECT_EQ(json::parse(call(*extension, "updater.install", {{"rid", update["rid"]}}).json), unknown);
  EXPECT_FALSE(std::filesystem::exists(record));

  // A download that has begun: part of the installer came, the rest never does.
  std::promise<void> began;
  // Announces 100000 bytes but sends 1000, signals began, and then blocks on a read until the
  // client closes the connection.
  NetServer stalling(
      [&](Conn& conn) {
        conn.read_head();
        conn.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, '#'));
        began.set_value();
        conn.read_exact(1);  // until the client hangs up
      },
      TestPki::get().good);
  const std::string url = "https://localhost:" + std::to_string(stalling.port()) + "/installer.run";
  server.put(
      "/latest.json",
      json{{"version", "0.4.0"},
           {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", base64(sign(installer, "a", GOOD_COMMENT))}}}}}}
          .dump());
  const json stalled = json::parse(call(*extension, "updater.check", json::object()).json);
  std::promise<hosta::Answer> answered;
  // Sent straight through handle rather than through call, so the test can close the window while
  // the download is still waiting.
  hosta::Invoke download{"updater.download", json{{"rid", stalled["rid"]}, {"onEvent", "__HOSTA_CHANNEL__:6"}},
                         &app.app(), hosta::Responder([&](hosta::Answer a) { answered.set_value(a); }), "main"};
  ASSERT_TRUE(extension->handle(download));
  ASSERT_EQ(began.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(open_update_files(), 1);
  // Closing the window that checked must end the running download. Its answer arrives within 10 s
  // and is not ok, and the partial file is freed.
  extension->window_closed("main");
  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the download went on";
  EXPECT_FALSE(answer.get().ok);
  EXPECT_TRUE(freed());

  // A check whose page ends before the answer comes keeps no release that nothing would free.
  const std::string late_manifest = manifest("0.4.0", sign(installer, "a", GOOD_COMMENT));
  // The late server holds every answer until go_on is set. Only the first connection fulfils
  // asked, because a promise can be set only once.
  std::promise<void> asked;
  std::promise<void> go_on;
  std::atomic<bool> first = true;
  NetServer late(
      [&, go = go_on.get_future().share()](Conn& conn) {
        conn.read_head();
        if (first.exchange(false)) asked.set_value();
        go.wait();
        conn.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(late_manifest.size()) + "\r\n\r\n" +
                   late_manifest);
      },
      TestPki::get().good);
  auto later = updater("https://localhost:" + std::to_string(late.port()) + "/latest.json");
  std::promise<hosta::Answer> checked;
  hosta::Invoke check{"updater.check", json::object(), &app.app(),
                      hosta::Responder([&](hosta::Answer a) { checked.set_value(a); }), "main"};
  ASSERT_TRUE(later->handle(check));
  const bool came = asked.get_future().wait_for(10s) == std::future_status::ready;
  later->window_closed("main");
  // go_on is set before ASSERT_TRUE(came). This way the server's threads are released even if the
  // request never arrived in time.
  go_on.set_value();
  ASSERT_TRUE(came);
  auto late_answer = checked.get_future();
  ASSERT_EQ(late_answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(json::parse(late_answer.get().json),
            "The page that checked for updates has ended; check for updates again.");
  // The next check on the same extension finds go already set and gets the manifest at once.
  const json next = json::parse(call(*later, "updater.check", json::object()).json);
  EXPECT_EQ(next["version"], "0.4.0") << "the page loaded next checks as before";
}

// Reads the capabilities generated for the program. Only "main" may call the four updater
// commands, and neither window may call downloadAndInstall.
TEST(UpdaterPermissions, OnlyTheMainWindowReachesTheUpdaterAndNobodyTheCombinedInstall) {
  auto context = generated_context();
  ASSERT_TRUE(context);
  const auto& caps = context.value().capabilities;
  for (const std::string command : {"updater.check", "updater.download", "updater.install", "updater.close"}) {
    EXPECT_TRUE(caps.window_may_call("main", command)) << command;
  }
  for (const std::string command : {"updater.check", "updater.download", "updater.install"}) {
    EXPECT_FALSE(caps.window_may_call("settings", command)) << command;
  }
  EXPECT_FALSE(caps.window_may_call("main", "updater.downloadAndInstall"));
  EXPECT_FALSE(caps.window_may_call("settings", "updater.downloadAndInstall"));
}

// Versions are compared by semantic-versioning rules. Numbers compare by value, so 0.3.2 is below
// 0.3.10. A pre-release sorts below its release, and a numeric pre-release identifier sorts below
// an alphanumeric one. A leading "v" is accepted.
TEST(SemVer, OrdersAsSemanticVersions) {
  const std::vector<std::pair<std::string, std::string>> ascending = {{"0.3.2", "0.3.10"},
                                                                      {"0.3.2", "0.4.0"},
                                                                      {"0.9.9", "1.0.0"},
                                                                      {"1.0.0-alpha", "1.0.0"},
                                                                      {"1.0.0-alpha", "1.0.0-alpha.1"},
                                                                      {"1.0.0-alpha.2", "1.0.0-alpha.10"},
                                                                      {"1.0.0-2", "1.0.0-alpha"},
                                                                      {"v1.2.3", "1.2.4+build.5"}};
  for (const auto& [low, high] : ascending) {
    EXPECT_LT(*hosta::SemVer::parse(low), *hosta::SemVer::parse(high)) << low << " < " << high;
  }
  // Build metadata after '+' is ignored when comparing.
  EXPECT_EQ(*hosta::SemVer::parse("1.2.3+a"), *hosta::SemVer::parse("1.2.3"));
  // Rejected inputs: two or four parts, a leading zero, a part that is not a number, an empty
  // string and an empty pre-release.
  for (const std::string bad : {"1.2", "1.2.3.4", "01.2.3", "1.x.3", "", "1.2.3-"})
    EXPECT_FALSE(hosta::SemVer::parse(bad)) << bad;
}

}  // namespace pellomar
