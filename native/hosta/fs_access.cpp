// File-system access for the pages, limited to the application's own configuration, data, cache
// and log folders (the web engine's own folder excepted). Paths are full paths; links are
// followed before the check, so no link leads out of the folders.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "extensions.h"

namespace hosta {

namespace fs = std::filesystem;

namespace {

fs::path xdg_folder(const char* variable, const char* below_home) {
  if (const char* value = std::getenv(variable); value && *value) return value;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / below_home;
}

// True when `path` is `folder` or lies below it, component by component.
bool is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

std::string error_text(const fs::path& path, const std::error_code& error) {
  return path.string() + ": " + error.message() + " (os error " + std::to_string(error.value()) + ")";
}

class FsAccess final : public Extension {
 public:
  std::string_view name() const override { return "fs"; }

  Status setup(App& app) override {
    const std::string& id = app.package().identifier;
    const fs::path data = xdg_folder("XDG_DATA_HOME", ".local/share") / id;
    allowed_ = {xdg_folder("XDG_CONFIG_HOME", ".config") / id, data, xdg_folder("XDG_CACHE_HOME", ".cache") / id};
    denied_ = data / "EBWebView";
    return {};
  }

  bool handle(Invoke& call) override {
    const std::string_view op = std::string_view(call.command).substr(3);
    for (const Operation& operation : OPERATIONS) {
      if (operation.name != op) continue;
      call.responder.respond(operation.run(*this, call));
      return true;
    }
    return false;
  }

 private:
  // The argument `key` as a path inside the application's folders, with links resolved.
  Result<fs::path> path_arg(const Invoke& call, std::string_view key) const {
    auto text = read_arg(call, key, json_read::read_string);
    if (!text) return Result<fs::path>::fail(text.error());
    const fs::path given(text.value());
    std::error_code error;
    const fs::path resolved = given.is_absolute() ? fs::weakly_canonical(given, error) : fs::path();
    const auto within = [&resolved](const fs::path& folder) {
      std::error_code ignored;
      return is_within(resolved, fs::weakly_canonical(folder, ignored));
    };
    const bool inside = !resolved.empty() && !error && !within(denied_) &&
                        std::any_of(allowed_.begin(), allowed_.end(), within);
    if (!inside) return Result<fs::path>::fail("hosta refuses " + text.value() + ": it is outside the application's folders.");
    return resolved;
  }

  static Result<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Result<std::string>::fail(error_text(path, std::error_code(errno, std::generic_category())));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static Status write_whole(const fs::path& path, std::string_view data, bool append) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (out) out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (out) out.close();
    if (!out) return Status::fail(error_text(path, std::error_code(errno, std::generic_category())));
    return {};
  }

  static Result<Json> done(const fs::path& path, const std::error_code& error) {
    if (error) return Result<Json>::fail(error_text(path, error));
    return Json(nullptr);
  }

  struct Operation {
    std::string_view name;
    Result<Json> (*run)(const FsAccess& self, const Invoke& call);
  };

  static constexpr Operation OPERATIONS[] = {
      {"exists",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto path = self.path_arg(call, "path");
         if (!path) return Result<Json>::fail(path.error());
         std::error_code error;
         return Json(fs::exists(path.value(), error));
       }},
      {"readTextFile",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto path = self.path_arg(call, "path");
         if (!path) return Result<Json>::fail(path.error());
         auto text = read_whole(path.value());
         if (!text) return Result<Json>::fail(text.error());
         return Json(std::move(text).value());
       }},
      {"readTextFileLines",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto path = self.path_arg(call, "path");
         if (!path) return Result<Json>::fail(path.error());
         auto text = read_whole(path.value());
         if (!text) return Result<Json>::fail(text.error());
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
       }},
      {"readFile",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto path = self.path_arg(call, "path");
         if (!path) return Result<Json>::fail(path.error());
         auto bytes = read_whole(path.value());
         if (!bytes) return Result<Json>::fail(bytes.error());
         return Json(std::vector<uint8_t>(bytes.value().begin(), bytes.value().end()));
       }},
      {"writeTextFile",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto path = self.path_arg(call, "path");
         if (!path) return Result<Json>::fail(path.error());
         auto data = read_arg(call, "data", json_read::read_string);
         if (!data) return Result<Json>::fail(data.error());
         auto append = read_optional_arg(call, "append", json_read::read_bool);
         if (!append) return Result<Json>::fail(append.error());
         auto written = write_whole(path.value(), data.value(), append.value().value_or(false));
         if (!written) return Result<Json>::fail(written.error());
         return Json(nullptr);
       }},
      {"writeFile",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto path = self.path_arg(call, "path");
         if (!path) return Result<Json>::fail(path.error());
         auto data = read_arg(call, "data", json_read::read_byte_list);
         if (!data) return Result<Json>::fail(data.error());
         const std::string bytes(data.value().begin(), data.value().end());
         auto written = write_whole(path.value(), bytes, false);
         if (!written) return Result<Json>::fail(written.error());
         return Json(nullptr);
       }},
      {"create",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto path = self.path_arg(call, "path");
         if (!path) return Result<Json>::fail(path.error());
         auto written = write_whole(path.value(), "", false);
         if (!written) return Result<Json>::fail(written.error());
         return Json(nullptr);
       }},
      {"truncate",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto path = self.path_arg(call, "path");
         if (!path) return Result<Json>::fail(path.error());
         auto length = read_optional_arg(call, "len", json_read::read_i64);
         if (!length) return Result<Json>::fail(length.error());
         std::error_code error;
         fs::resize_file(path.value(), static_cast<uintmax_t>(std::max<int64_t>(0, length.value().value_or(0))), error);
         return done(path.value(), error);
       }},
      {"mkdir",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto path = self.path_arg(call, "path");
         if (!path) return Result<Json>::fail(path.error());
         auto recursive = read_optional_arg(call, "recursive", json_read::read_bool);
         if (!recursive) return Result<Json>::fail(recursive.error());
         std::error_code error;
         if (recursive.value().value_or(false)) {
           fs::create_directories(path.value(), error);
         } else if (!fs::create_directory(path.value(), error) && !error) {
           error = std::make_error_code(std::errc::file_exists);
         }
         return done(path.value(), error);
       }},
      {"readDir",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto path = self.path_arg(call, "path");
         if (!path) return Result<Json>::fail(path.error());
         std::error_code error;
         Json entries = Json::array();
         for (fs::directory_iterator it(path.value(), error), end; !error && it != end; it.increment(error)) {
           std::error_code ignored;
           entries.push_back({{"name", it->path().filename().string()},
                              {"isDirectory", it->is_directory(ignored)},
                              {"isFile", it->is_regular_file(ignored)},
                              {"isSymlink", it->is_symlink(ignored)}});
         }
         if (error) return Result<Json>::fail(error_text(path.value(), error));
         return entries;
       }},
      {"remove",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto path = self.path_arg(call, "path");
         if (!path) return Result<Json>::fail(path.error());
         auto recursive = read_optional_arg(call, "recursive", json_read::read_bool);
         if (!recursive) return Result<Json>::fail(recursive.error());
         std::error_code error;
         if (recursive.value().value_or(false)) {
           fs::remove_all(path.value(), error);
         } else if (!fs::remove(path.value(), error) && !error) {
           error = std::make_error_code(std::errc::no_such_file_or_directory);
         }
         return done(path.value(), error);
       }},
      {"rename",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto from = self.path_arg(call, "oldPath");
         if (!from) return Result<Json>::fail(from.error());
         auto to = self.path_arg(call, "newPath");
         if (!to) return Result<Json>::fail(to.error());
         std::error_code error;
         fs::rename(from.value(), to.value(), error);
         return done(from.value(), error);
       }},
      {"copyFile",
       [](const FsAccess& self, const Invoke& call) -> Result<Json> {
         auto from = self.path_arg(call, "fromPath");
         if (!from) return Result<Json>::fail(from.error());
         auto to = self.path_arg(call, "toPath");
         if (!to) return Result<Json>::fail(to.error());
         std::error_code error;
         fs::copy_file(from.value(), to.value(), fs::copy_options::overwrite_existing, error);
         return done(from.value(), error);
       }},
  };

  std::vector<fs::path> allowed_;
  fs::path denied_;
};

}  // namespace

std::unique_ptr<Extension> fs_extension() { return std::make_unique<FsAccess>(); }

}  // namespace hosta
