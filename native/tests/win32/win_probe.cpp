// The second process of the Windows checks.
//   win-probe hold-mutex NAME [deny]  creates the named mutex (with "deny", one nobody may open),
//                                     prints "held" and keeps it until its input ends
//   win-probe mutex-state NAME        Absent, Present or AccessDenied
//   win-probe startup-entry NAME      checks the Run key value NAME for this program: Repaired,
//                                     Unchanged, NoEntry, or the error sentence
//   win-probe echo-args ARGS...       each argument on a line of its own, in brackets
//   win-probe exit CODE | sleep MS    ends with CODE | ends after MS milliseconds
// Named powershell.exe it stands in for PowerShell: with exactly -NoProfile -NonInteractive
// -Command SCRIPT it prints what PELLOMAR_STANDIN_OUTPUT holds and exits with
// PELLOMAR_STANDIN_EXIT (0), after PELLOMAR_STANDIN_SLEEP_MS; the script goes to standard error.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <windows.h>
#include <sddl.h>

#include "platform/named_mutex.h"
#include "src/startup_entry.h"

namespace pellomar {

static std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

static int stand_in_for_powershell(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "-NoProfile" || std::string(argv[2]) != "-NonInteractive" ||
      std::string(argv[3]) != "-Command") {
    std::fprintf(stderr, "unexpected arguments\n");
    return 64;
  }
  std::fprintf(stderr, "%s\n", argv[4]);
  if (const std::string sleep = environment("PELLOMAR_STANDIN_SLEEP_MS"); !sleep.empty())
    ::Sleep(static_cast<DWORD>(std::stoul(sleep)));
  std::fputs(environment("PELLOMAR_STANDIN_OUTPUT").c_str(), stdout);
  const std::string code = environment("PELLOMAR_STANDIN_EXIT");
  return code.empty() ? 0 : std::stoi(code);
}

static int hold_mutex(const std::string& name, bool deny) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
  // A protected DACL with no entries: nobody, the owner included, may open the mutex by name.
  if (deny && !::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1,
                                                                      &security.lpSecurityDescriptor, nullptr))
    return 3;
  const std::wstring wide(name.begin(), name.end());
  HANDLE mutex = ::CreateMutexW(&security, TRUE, wide.c_str());
  if (!mutex) return 4;
  std::cout << "held" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  ::CloseHandle(mutex);
  return 0;
}

static int win_probe_main(int argc, char** argv) {
  std::string self = argv[0];
  for (char& c : self) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (self.find("powershell") != std::string::npos) return stand_in_for_powershell(argc, argv);
  if (argc < 2) return 2;
  const std::string command = argv[1];
  if (command == "hold-mutex" && argc >= 3) return hold_mutex(argv[2], argc == 4 && std::string(argv[3]) == "deny");
  if (command == "mutex-state" && argc == 3) {
    switch (platform::probe_named_mutex(argv[2])) {
      case platform::MutexProbe::Absent: std::cout << "Absent\n"; break;
      case platform::MutexProbe::Present: std::cout << "Present\n"; break;
      case platform::MutexProbe::AccessDenied: std::cout << "AccessDenied\n"; break;
    }
    return 0;
  }
  if (command == "startup-entry" && argc == 3) {
    const auto checked = check_startup_entry(argv[2]);
    if (!checked) {
      std::cout << checked.error() << "\n";
      return 1;
    }
    switch (checked.value()) {
      case StartupCheck::Repaired: std::cout << "Repaired\n"; break;
      case StartupCheck::Unchanged: std::cout << "Unchanged\n"; break;
      case StartupCheck::NoEntry: std::cout << "NoEntry\n"; break;
    }
    return 0;
  }
  if (command == "echo-args") {
    for (int i = 2; i < argc; ++i) std::cout << "[" << argv[i] << "]\n";
    return 0;
  }
  if (command == "exit" && argc == 3) return std::atoi(argv[2]);
  if (command == "sleep" && argc == 3) {
    ::Sleep(static_cast<DWORD>(std::atoi(argv[2])));
    return 0;
  }
  return 2;
}

}  // namespace pellomar

int main(int argc, char** argv) { return pellomar::win_probe_main(argc, argv); }
