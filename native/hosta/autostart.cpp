/*
 * Manages a launch-at-login desktop entry and exposes it to pages as commands. AutoLaunch writes,
 * checks or removes the entry file at the path the platform gives for the application name.
 * AutostartExtension builds one AutoLaunch in setup, stores it in the app's state, and answers the
 * three autostart commands through it, announcing the state after each successful switch. setup
 * must run before handle, which dereferences the AutoLaunch that setup creates.
 */
#include "hosta/autostart.h"

#include <fstream>
#include <system_error>

#include "platform/desktop_exec.h"
#include "platform/platform.h"
#include "platform/startup_list.h"

namespace pellomar::hosta {

AutoLaunch::AutoLaunch(std::string app_name, std::filesystem::path program, std::vector<std::string> arguments)
    : app_name_(std::move(app_name)), program_(std::move(program)), arguments_(std::move(arguments)) {}

Result<std::filesystem::path> AutoLaunch::entry_path() const {
  // The same file that the startup-entry check reads.
  auto file = platform::autostart_entry_file(app_name_);
  if (!file)
    return Result<std::filesystem::path>::fail(
        "hosta cannot find the user's configuration folder for launch at login.");
  return *file;
}

std::string AutoLaunch::entry_text() const {
  // The program path comes first, then the arguments; desktop_exec_value turns them together into
  // the Exec line.
  std::vector<std::string> command{program_.string()};
  command.insert(command.end(), arguments_.begin(), arguments_.end());
  return "[Desktop Entry]\nType=Application\nName=" + app_name_ + "\nExec=" + platform::desktop_exec_value(command) +
         "\nX-GNOME-Autostart-enabled=true\n";
}

Result<bool> AutoLaunch::is_enabled() const {
  auto path = entry_path();
  if (!path) return Failure{path.error()};
  std::error_code error;
  // A missing file means the entry is off; only an error from the check itself is a failure.
  const bool exists = std::filesystem::exists(path.value(), error);
  if (error) return Result<bool>::fail(platform::file_error_text(path.value(), error.value()));
  return exists;
}

Status AutoLaunch::enable() const {
  // Without the running program's own path (its file was deleted or replaced) no entry is written.
  if (program_.empty()) return Status::fail("hosta cannot find this program's file for launch at login.");
  auto path = entry_path();
  if (!path) return Failure{path.error()};
  std::error_code error;
  // The entry's folder is created first so the file can be opened in it; a folder that already
  // exists is not an error.
  std::filesystem::create_directories(path.value().parent_path(), error);
  if (error) return Status::fail(platform::file_error_text(path.value().parent_path(), error.value()));
  std::ofstream out(path.value(), std::ios::binary | std::ios::trunc);
  const std::string text = entry_text();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing before the check means a failed flush, like a file that never opened, is reported as a
  // write failure.
  out.close();
  if (!out) return Status::fail(path.value().string() + ": hosta could not write the launch-at-login entry.");
  return {};
}

Status AutoLaunch::disable() const {
  auto path = entry_path();
  if (!path) return Failure{path.error()};
  std::error_code error;
  // Removing a file that is already absent reports no error, so disabling twice succeeds.
  std::filesystem::remove(path.value(), error);
  if (error) return Status::fail(platform::file_error_text(path.value(), error.value()));
  return {};
}

namespace {
class AutostartExtension final : public Extension {
 public:
  AutostartExtension(std::optional<std::string> app_name, std::vector<std::string> arguments,
                     std::filesystem::path program)
      : app_name_(std::move(app_name)), arguments_(std::move(arguments)), program_(std::move(program)) {}

  std::string_view name() const override { return "autostart"; }

  Status setup(App& app) override {
    // The package's product name is used when no name was given.
    launch_ = std::make_shared<AutoLaunch>(app_name_.value_or(app.package().product_name), program_, arguments_);
    app.state().manage(launch_);
    return {};
  }

  bool handle(Invoke& call) override {
    if (call.command == "autostart.enable" || call.command == "autostart.disable") {
      const bool enable = call.command == "autostart.enable";
      Status switched = enable ? launch_->enable() : launch_->disable();
      // The event is sent only after a successful switch; the caller gets the switch's own status
      // either way.
      if (switched) announce(*call.app, enable);
      call.responder.respond(switched);
    } else if (call.command == "autostart.isEnabled") {
      auto enabled = launch_->is_enabled();
      if (enabled) {
        call.responder.resolve(enabled.value());
      } else {
        call.responder.reject(enabled.error());
      }
    } else {
      // Unknown commands are declined, so that other handlers can take them.
      return false;
    }
    return true;
  }

 private:
  // Tells the listeners the entry's state after a switch; when the question fails, the switch's
  // own aim stands for it.
  void announce(App& app, bool switched_on) const {
    // Asked again after the switch, so that listeners hear the file's real state.
    auto enabled = launch_->is_enabled();
    (void)app.emit(AUTOSTART_CHANGED_EVENT, (enabled ? enabled.value() : switched_on) ? "true" : "false");
  }

  std::optional<std::string> app_name_;
  std::vector<std::string> arguments_;
  std::filesystem::path program_;
  std::shared_ptr<AutoLaunch> launch_;
};
}  // namespace

std::unique_ptr<Extension> autostart_extension(std::optional<std::string> app_name, std::vector<std::string> arguments,
                                               std::filesystem::path program) {
  return std::make_unique<AutostartExtension>(std::move(app_name), std::move(arguments), std::move(program));
}

}  // namespace pellomar::hosta
