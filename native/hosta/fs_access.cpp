// File-system access for the pages, limited to the application's own configuration, data, cache
// and log folders (the shell's own folders inside them excepted: app_folders.h). A remove, rename
// or copy is refused on a path that holds one of the shell's folders, the data and cache folders
// themselves included, as the shell's folder would go with it. Paths are full paths; links are
// followed before the check, so no link leads out of the folders, and a link that leads nowhere is
// refused. A write never goes through a link: the file it names is its own. A path with a control
// character is refused: the system would end the name at a NUL and work on another file.
#include <algorithm>

#include "base/control_chars.h"
#include "platform/platform.h"
#include "platform/read_file.h"
#include "hosta/app_folders.h"
#include "hosta/extensions.h"

namespace pellomar::hosta {

namespace fs = std::filesystem;

namespace {

// True when `path` is `folder` or lies below it, component by component.
bool is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

// A link left in a path that weakly_canonical resolved: one that leads nowhere, so what a write
// through it would create could lie anywhere.
bool holds_a_link(const fs::path& resolved) {
  fs::path prefix;
  for (const fs::path& part : resolved) {
    prefix /= part;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(prefix, error);
    if (status.type() == fs::file_type::not_found) return false;  // nothing below exists
    if (fs::is_symlink(status)) return true;
  }
  return false;
}

// Whether an operation reads through a link at the path's end, or works on the entry named
// there itself (a write, which then refuses a link).
enum class LastName { Resolved, Own };

// Whether an operation acts on the entry at the path alone, or on all that lies below it too.
enum class Reach { Entry, Tree };

class FsAccess final : public Extension {
 public:
  std::string_view name() const override { return "fs"; }

  Status setup(App& app) override {
    const AppFolders folders = app_folders(app.package().identifier);
    // A folder the system cannot name grants nothing.
    for (const auto& folder : {folders.config, folders.data, folders.cache})
      if (folder) allowed_.push_back(*folder);
    for (const auto& folder : {folders.engine_data, folders.engine_cache, folders.updates, folders.sockets})
      if (folder) denied_.push_back(*folder);
    return {};
  }

  bool handle(Invoke& call) override {
    const std::string_view op = std::string_view(call.command).substr(3);
    for (const Operation& operation : OPERATIONS) {
      if (operation.name != op) continue;
      auto path = path_arg(call, operation.path_key, operation.last, operation.reach);
      call.responder.respond(path ? operation.run(*this, call, path.value()) : Failure{path.error()});
      return true;
    }
    return false;
  }

 private:
  // The argument `key` as a path inside the application's folders, with links resolved; with
  // LastName::Own, all but the last component. With Reach::Tree it holds none of the shell's folders.
  Result<fs::path> path_arg(const Invoke& call, std::string_view key, LastName last, Reach reach) const {
    auto args = read_args(call, arg(key, json_read::read_string));
    if (!args) return Failure{args.error()};
    const std::string& text = std::get<0>(args.value());
    if (has_control(text))
      return Result<fs::path>::fail("hosta refuses " + printable(text) + ": it holds a control character.");
    const fs::path given(text);
    const fs::path name = given.filename();
    const bool own_name = last == LastName::Own && !name.empty() && name != "." && name != "..";
    std::error_code error;
    fs::path resolved =
        given.is_absolute() ? fs::weakly_canonical(own_name ? given.parent_path() : given, error) : fs::path();
    if (own_name) resolved /= name;
    const auto within = [&resolved](const fs::path& folder) { return is_within(resolved, canonical_of(folder)); };
    const bool inside = !resolved.empty() && !error && !holds_a_link(own_name ? resolved.parent_path() : resolved) &&
                        std::none_of(denied_.begin(), denied_.end(), within) &&
                        std::any_of(allowed_.begin(), allowed_.end(), within);
    if (!inside) return Result<fs::path>::fail("hosta refuses " + text + ": it is outside the application's folders.");
    if (reach == Reach::Entry) return resolved;
    for (const fs::path& folder : denied_)
      if (is_within(canonical_of(folder), resolved))
        return Result<fs::path>::fail("hosta refuses " + text + ": it holds " + folder.string() +
                                      ", which is outside the application's folders.");
    return resolved;
  }

  static fs::path canonical_of(const fs::path& folder) {
    std::error_code ignored;
    return fs::weakly_canonical(folder, ignored);
  }

  static Result<std::string> read_whole(const fs::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return Result<std::string>::fail(platform::file_error_text(path, bytes.error().code));
    return std::move(bytes).value();
  }

  static Result<Json> write_whole(const fs::path& path, std::string_view data, bool append) {
    auto written = append ? platform::append_file(path, data) : platform::write_file(path, data);
    if (!written) return Result<Json>::fail(platform::file_error_text(path, written.error().code));
    return Json(nullptr);
  }

  static Result<Json> done(const fs::path& path, const std::error_code& error) {
    if (error) return Result<Json>::fail(platform::file_error_text(path, error.value()));
    return Json(nullptr);
  }

  // Every operation names its (first) path argument; the path reaches it checked.
  struct Operation {
    std::string_view name;
    std::string_view path_key;
    Result<Json> (*run)(const FsAccess& self, const Invoke& call, const fs::path& path);
    LastName last;
    Reach reach;
  };

  static Result<Json> exists(const FsAccess&, const Invoke&, const fs::path& path) {
    std::error_code ignored;
    return Json(fs::exists(path, ignored));
  }

  static Result<Json> read_text_file(const FsAccess&, const Invoke&, const fs::path& path) {
    auto text = read_whole(path);
    if (!text) return Failure{text.error()};
    return Json(std::move(text).value());
  }

  static Result<Json> read_text_file_lines(const FsAccess&, const Invoke&, const fs::path& path) {
    auto text = read_whole(path);
    if (!text) return Failure{text.error()};
    Json lines = Json::array();
    std::string_view rest = text.value();
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(std::string(line));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return lines;
  }

  static Result<Json> read_file(const FsAccess&, const Invoke&, const fs::path& path) {
    auto bytes = read_whole(path);
    if (!bytes) return Failure{bytes.error()};
    return Json(std::vector<uint8_t>(bytes.value().begin(), bytes.value().end()));
  }

  static Result<Json> write_text_file(const FsAccess&, const Invoke& call, const fs::path& path) {
    auto args = read_args(call, arg("data", json_read::read_string), optional_arg("append", json_read::read_bool));
    if (!args) return Failure{args.error()};
    const auto& [data, append] = args.value();
    return write_whole(path, data, append.value_or(false));
  }

  static Result<Json> write_file(const FsAccess&, const Invoke& call, const fs::path& path) {
    auto args = read_args(call, arg("data", json_read::read_byte_list));
    if (!args) return Failure{args.error()};
    const auto& [data] = args.value();
    return write_whole(path, std::string(data.begin(), data.end()), false);
  }

  static Result<Json> create(const FsAccess&, const Invoke&, const fs::path& path) {
    return write_whole(path, "", false);
  }

  static Result<Json> truncate(const FsAccess&, const Invoke& call, const fs::path& path) {
    auto args = read_args(call, optional_arg("len", json_read::read_i64));
    if (!args) return Failure{args.error()};
    const auto& [length] = args.value();
    std::error_code error;
    fs::resize_file(path, static_cast<uintmax_t>(std::max<int64_t>(0, length.value_or(0))), error);
    return done(path, error);
  }

  static Result<Json> mkdir(const FsAccess&, const Invoke& call, const fs::path& path) {
    auto args = read_args(call, optional_arg("recursive", json_read::read_bool));
    if (!args) return Failure{args.error()};
    const auto& [recursive] = args.value();
    std::error_code error;
    if (recursive.value_or(false)) {
      fs::create_directories(path, error);
    } else if (!fs::create_directory(path, error) && !error) {
      error = std::make_error_code(std::errc::file_exists);
    }
    return done(path, error);
  }

  static Result<Json> read_dir(const FsAccess&, const Invoke&, const fs::path& path) {
    std::error_code error;
    Json entries = Json::array();
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(ignored)},
                         {"isFile", it->is_regular_file(ignored)},
                         {"isSymlink", it->is_symlink(ignored)}});
    }
    if (error) return Result<Json>::fail(platform::file_error_text(path, error.value()));
    return entries;
  }

  static Result<Json> remove(const FsAccess&, const Invoke& call, const fs::path& path) {
    auto args = read_args(call, optional_arg("recursive", json_read::read_bool));
    if (!args) return Failure{args.error()};
    const auto& [recursive] = args.value();
    std::error_code error;
    if (recursive.value_or(false)) {
      fs::remove_all(path, error);
    } else if (!fs::remove(path, error) && !error) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return done(path, error);
  }

  static Result<Json> rename(const FsAccess& self, const Invoke& call, const fs::path& from) {
    auto to = self.path_arg(call, "newPath", LastName::Resolved, Reach::Tree);
    if (!to) return Failure{to.error()};
    std::error_code error;
    fs::rename(from, to.value(), error);
    return done(from, error);
  }

  static Result<Json> copy_file(const FsAccess& self, const Invoke& call, const fs::path& from) {
    auto to = self.path_arg(call, "toPath", LastName::Own, Reach::Tree);
    if (!to) return Failure{to.error()};
    std::error_code error;
    if (!fs::is_regular_file(from, error))
      return done(from, error ? error : std::make_error_code(std::errc::invalid_argument));
    auto bytes = read_whole(from);
    if (!bytes) return Failure{bytes.error()};
    return write_whole(to.value(), bytes.value(), false);
  }

  static constexpr Operation OPERATIONS[] = {
      {"exists", "path", exists, LastName::Resolved, Reach::Entry},
      {"readTextFile", "path", read_text_file, LastName::Resolved, Reach::Entry},
      {"readTextFileLines", "path", read_text_file_lines, LastName::Resolved, Reach::Entry},
      {"readFile", "path", read_file, LastName::Resolved, Reach::Entry},
      {"writeTextFile", "path", write_text_file, LastName::Own, Reach::Entry},
      {"writeFile", "path", write_file, LastName::Own, Reach::Entry},
      {"create", "path", create, LastName::Own, Reach::Entry},
      {"truncate", "path", truncate, LastName::Resolved, Reach::Entry},
      {"mkdir", "path", mkdir, LastName::Resolved, Reach::Entry},
      {"readDir", "path", read_dir, LastName::Resolved, Reach::Entry},
      // Recursive or not: the folders the shell keeps its own in are never the pages' to remove.
      {"remove", "path", remove, LastName::Resolved, Reach::Tree},
      {"rename", "oldPath", rename, LastName::Resolved, Reach::Tree},
      {"copyFile", "fromPath", copy_file, LastName::Resolved, Reach::Tree},
  };

  std::vector<fs::path> allowed_;
  std::vector<fs::path> denied_;
};

}  // namespace

std::unique_ptr<Extension> fs_extension() { return std::make_unique<FsAccess>(); }

}  // namespace pellomar::hosta
