// The Win32 platform layer under Wine (or Windows): files and their error texts, the data
// folder, programs, named mutexes, the Run key, sockets, shares and icons.
#include "platform/platform.h"

#include <filesystem>
#include <random>
#include <thread>

#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include "platform/error_kind.h"
#include "platform/named_mutex.h"
#include "platform/net.h"
#include "platform/powershell.h"
#include "platform/printers.h"
#include "platform/read_file.h"
#include "platform/registry_value.h"
#include "platform/startup_list.h"
#include "platform/thread.h"
#include "hosta/image.h"
#include "src/icons.h"
#include "src/startup_entry.h"
#include "tests/test_support.h"

namespace pellomar {

namespace fs = std::filesystem;
using test_support::TempDir;

// The helper program beside this one.
static std::string probe_path() {
  // running_program_path must succeed here, and win-probe.exe has to sit in the same folder as
  // this test program.
  return (platform::running_program_path().value().parent_path() / "win-probe.exe").string();
}

static bool running_under_wine() {
  // Only Wine's ntdll exports wine_get_version, so a non-null address means the tests run under
  // Wine.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

static std::string unique_name(std::string_view stem) {
  std::random_device random;
  // The random number suffix keeps mutex and registry names of this run apart from earlier runs
  // and from other processes in the same session.
  return std::string(stem) + "-" + std::to_string(random());
}

TEST(win32_files, error_texts_name_the_path_and_the_system_message_with_its_number) {
  TempDir dir;
  const fs::path missing = dir.path() / "missing.txt";
  const auto read = platform::read_whole_file(missing);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform::system_error_kind(read.error().code), platform::ErrorKind::NotFound);
  const std::string text = platform::file_error_text(missing, read.error().code);
  // rfind starting at position 0 can only match there, so this checks that the text begins with
  // the path followed by ": ".
  EXPECT_EQ(text.rfind(missing.string() + ": ", 0), 0u) << text;
  ASSERT_TRUE(text.ends_with(" (os error 2)")) << text;
  // The system's message with its line end removed, and something before the number.
  const std::string message = platform::system_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_GT(message.size(), std::string(" (os error 2)").size());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
  // The character just before " (os error 2)" must not be a space, which shows the message's
  // trailing whitespace is trimmed before the number is added.
  EXPECT_NE(message[message.size() - std::string(" (os error 2)").size() - 1], ' ');

  // A missing parent folder gives ERROR_PATH_NOT_FOUND instead of ERROR_FILE_NOT_FOUND, yet both
  // must map to the same NotFound kind.
  const auto missing_folder = platform::read_whole_file(dir.path() / "no-folder" / "file.txt");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().code, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(platform::system_error_kind(missing_folder.error().code), platform::ErrorKind::NotFound);
}

TEST(win32_files, written_appended_and_read_back_byte_for_byte) {
  TempDir dir;
  const fs::path folder = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(platform::create_private_folders(folder));
  ASSERT_TRUE(platform::create_private_folders(folder));  // an existing folder is success
  const fs::path file = folder / "log.txt";
  // The length 17 is given so the NUL and 0xff bytes are kept: 10 bytes of "line one\r\n", the
  // NUL, 0xff, then 5 bytes of " tail".
  const std::string binary("line one\r\n\0\xff tail", 17);
  ASSERT_TRUE(platform::append_file(file, binary));
  ASSERT_TRUE(platform::append_file(file, "more\n"));
  // Both appends must land in order with no newline translation, so "\r\n" and the NUL come back
  // unchanged.
  EXPECT_EQ(platform::read_whole_file(file).value(), binary + "more\n");
  // write_file replaces the whole content, so only "fresh" may remain afterwards.
  ASSERT_TRUE(platform::write_file(file, "fresh"));
  EXPECT_EQ(platform::read_whole_file(file).value(), "fresh");

  // A file where a folder is wanted is refused as existing.
  const auto blocked = platform::create_private_folders(file / "below");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(platform::system_error_kind(blocked.error().code), platform::ErrorKind::AlreadyExists);
}

TEST(win32_files, data_folder_is_the_known_local_app_data_folder) {
  const auto folder = platform::local_app_data_folder();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute()) << folder->string();
  EXPECT_TRUE(fs::is_directory(*folder)) << folder->string();
  wchar_t* known = nullptr;
  ASSERT_EQ(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known), S_OK);
  // The returned folder must equal what the shell reports for FOLDERID_LocalAppData; the shell's
  // buffer is freed with CoTaskMemFree.
  EXPECT_EQ(*folder, fs::path(known));
  ::CoTaskMemFree(known);
}

TEST(win32_programs, arguments_arrive_as_given) {
  // Spaces, an empty argument, embedded quotes, a trailing backslash and backslashes before a
  // quote all have to be quoted by run_program so the child's command-line parsing gives each back
  // unchanged.
  const std::vector<std::string> arguments = {"plain",      "two words",       "",          "quote\"inside",
                                              "trailing\\", "back\\\\\"slash", "tab\there", "C:\\Program Files\\x"};
  std::vector<std::string> call = {"echo-args"};
  call.insert(call.end(), arguments.begin(), arguments.end());
  const auto ran = platform::run_program(probe_path(), call, std::chrono::seconds(30));
  ASSERT_TRUE(ran) << ran.error().message;
  std::string expected;
  // The probe ends each line with "\n" through std::cout in text mode, which the C runtime writes
  // as "\r\n".
  for (const std::string& argument : arguments) expected += "[" + argument + "]\r\n";
  EXPECT_EQ(ran.value().standard_output, expected);
  EXPECT_EQ(ran.value().exit_code, 0);
  EXPECT_FALSE(ran.value().timed_out);
}

TEST(win32_programs, exit_codes_time_limits_and_missing_programs) {
  const auto exited = platform::run_program(probe_path(), {"exit", "7"}, std::chrono::seconds(30));
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited.value().exit_code, 7);

  const auto start = std::chrono::steady_clock::now();
  const auto slow = platform::run_program(probe_path(), {"sleep", "20000"}, std::chrono::milliseconds(500));
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow.value().timed_out);
  // A run stopped by its time limit reports exit code -1 together with timed_out.
  EXPECT_EQ(slow.value().exit_code, -1);
  // Finishing well under the probe's 20 s sleep shows the child was not waited for after the 500
  // ms limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

  // A bare name that cannot be found fails before any process exists, carrying
  // ERROR_FILE_NOT_FOUND rather than an exit code.
  const auto missing = platform::run_program("no-such-program-pellomar.exe", {}, std::chrono::seconds(5));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
}

TEST(win32_programs, hostname_program_names_this_computer) {
  const auto ran = platform::run_program(platform::hostname_program(), {}, std::chrono::seconds(30));
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran.value().exit_code, 0);
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(::GetComputerNameW(name, &size));
  std::string output = ran.value().standard_output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  // Computer names are compared without regard to case.
  EXPECT_EQ(_stricmp(output.c_str(), std::string(name, name + size).c_str()), 0) << output;
}

// PowerShell itself is not there under Wine: a stand-in named powershell.exe checks the
// arguments and answers what the test sets.
class PowerShellStandIn : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy_file(probe_path(), stand_in_); }
  static void set(const char* name, const std::string& value) { ::SetEnvironmentVariableA(name, value.c_str()); }
  void TearDown() override {
    // Clearing the variables keeps one test's answers from leaking into the next.
    for (const char* name : {"PELLOMAR_STANDIN_OUTPUT", "PELLOMAR_STANDIN_EXIT", "PELLOMAR_STANDIN_SLEEP_MS"})
      ::SetEnvironmentVariableA(name, nullptr);
  }
  TempDir dir_;
  fs::path stand_in_ = dir_.path() / "powershell.exe";
};

TEST_F(PowerShellStandIn, answers_the_scripts_output_and_nothing_on_failure) {
  set("PELLOMAR_STANDIN_OUTPUT", "[\"Kitchen\",\"Bar\"]");
  EXPECT_EQ(platform::run_powershell(platform::SHARE_LIST_SCRIPT, std::chrono::seconds(30), stand_in_.string()),
            "[\"Kitchen\",\"Bar\"]");
  set("PELLOMAR_STANDIN_EXIT", "1");
  EXPECT_EQ(platform::run_powershell(platform::SHARE_LIST_SCRIPT, std::chrono::seconds(30), stand_in_.string()),
            std::nullopt);
  set("PELLOMAR_STANDIN_EXIT", "0");
  set("PELLOMAR_STANDIN_SLEEP_MS", "20000");
  // The 20 s sleep against a 500 ms limit must give nullopt.
  EXPECT_EQ(platform::run_powershell(platform::SHARE_LIST_SCRIPT, std::chrono::milliseconds(500), stand_in_.string()),
            std::nullopt);
  // A missing powershell.exe also gives nullopt rather than an error value.
  EXPECT_EQ(platform::run_powershell(platform::SHARE_LIST_SCRIPT, std::chrono::seconds(5),
                                     (dir_.path() / "missing" / "powershell.exe").string()),
            std::nullopt);
}

TEST_F(PowerShellStandIn, the_whole_printer_script_arrives_as_one_argument) {
  // The stand-in refuses any other argument list with exit code 64.
  set("PELLOMAR_STANDIN_OUTPUT", "{}");
  // Getting "{}" back shows run_powershell passed exactly -NoProfile, -NonInteractive, -Command
  // and the script as one argument, five in all with argv[0].
  EXPECT_EQ(platform::run_powershell(platform::PRINTER_LIST_SCRIPT, std::chrono::seconds(30), stand_in_.string()),
            "{}");
}

TEST(win32_named_mutex, present_absent_and_refused) {
  const std::string name = unique_name("pellomar-test-mutex");
  // Before any handle exists the name is Absent.
  EXPECT_EQ(platform::probe_named_mutex(name), platform::MutexProbe::Absent);
  const std::wstring wide(name.begin(), name.end());
  HANDLE held = ::CreateMutexW(nullptr, FALSE, wide.c_str());
  ASSERT_TRUE(held);
  EXPECT_EQ(platform::probe_named_mutex(name), platform::MutexProbe::Present);
  ::CloseHandle(held);
  // Closing the only handle removes the named object, so the probe sees Absent again.
  EXPECT_EQ(platform::probe_named_mutex(name), platform::MutexProbe::Absent);

  // A mutex whose access list grants nothing exists but may not be opened. Wine does not check
  // access to named objects, so there it is only opened.
  if (running_under_wine()) GTEST_SKIP() << "Wine grants every access to a named mutex";
  const std::string locked_name = unique_name("pellomar-test-locked");
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
  // "D:P" converts to a protected DACL with no entries, so nobody may open the mutex by name.
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1,
                                                                     &security.lpSecurityDescriptor, nullptr));
  const std::wstring locked_wide(locked_name.begin(), locked_name.end());
  HANDLE locked = ::CreateMutexW(&security, FALSE, locked_wide.c_str());
  ::LocalFree(security.lpSecurityDescriptor);
  ASSERT_TRUE(locked);
  // The mutex exists but cannot be opened, and this must be told apart from Absent.
  EXPECT_EQ(platform::probe_named_mutex(locked_name), platform::MutexProbe::AccessDenied);
  ::CloseHandle(locked);
}

// A sub-key of HKEY_CURRENT_USER of the test's own, removed afterwards.
class RunKey : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unique sub-key is created fresh for each test and held open in key_ for put and stored.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, wide_key().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                                nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, wide_key().c_str());
  }
  // Widening char by char only holds for ASCII, and unique_name builds ASCII names.
  std::wstring wide_key() const { return std::wstring(sub_key_.begin(), sub_key_.end()); }
  void put(DWORD type, const std::string& bytes) {
    ASSERT_EQ(::RegSetValueExW(key_, L"Quillmere Pellomar", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                               static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  static std::string utf16(std::u16string_view text) {
    std::string out = platform::registry_sz_data(text);
    // Each case then adds its own terminators, so a REG_MULTI_SZ list can be built from pieces.
    out.resize(out.size() - 2);  // without its NUL
    return out;
  }
  std::pair<DWORD, std::string> stored() {
    DWORD type = 0, size = 0;
    ::RegQueryValueExW(key_, L"Quillmere Pellomar", nullptr, &type, nullptr, &size);
    std::string bytes(size, '\0');
    ::RegQueryValueExW(key_, L"Quillmere Pellomar", nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    return {type, bytes};
  }
  std::string sub_key_ = unique_name("Software\\PellomarTest\\Run");
  HKEY key_ = nullptr;
};

TEST_F(RunKey, text_values_read_as_text_and_other_types_refused) {
  struct Case {
    const char* what;
    DWORD type;
    std::string data;
    std::string text;
  };
  // 3 + 3000 + 13 = 3016 characters, or 6032 bytes in UTF-16 plus a 2-byte NUL, well past the
  // first buffer.
  const std::string long_path = "C:\\" + std::string(3000, 'x') + "\\pellomar.exe";  // beyond 2048 bytes
  // Each expected text is UTF-8; the REG_MULTI_SZ case ends with a further NUL pair closing the
  // list, and its strings are joined with "\n".
  const Case cases[] = {
      {"REG_SZ", REG_SZ, utf16(u"C:\\Pellomar\\pellomar.exe --hidden") + std::string(2, '\0'),
       "C:\\Pellomar\\pellomar.exe --hidden"},
      {"REG_EXPAND_SZ, not expanded", REG_EXPAND_SZ, utf16(u"%LOCALAPPDATA%\\p.exe") + std::string(2, '\0'),
       "%LOCALAPPDATA%\\p.exe"},
      {"REG_MULTI_SZ", REG_MULTI_SZ, utf16(u"a.exe") + std::string(2, '\0') + utf16(u"b") + std::string(4, '\0'),
       "a.exe\nb"},
      {"non-ASCII", REG_SZ, utf16(u"C:\\Caf\u00e9\\p.exe") + std::string(2, '\0'), "C:\\Caf\xc3\xa9\\p.exe"},
      {"longer than the first buffer", REG_SZ,
       utf16(std::u16string(long_path.begin(), long_path.end())) + std::string(2, '\0'), long_path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same value name, so only the current case is read.
    put(c.type, c.data);
    const auto read = platform::read_startup_command(sub_key_, "Quillmere Pellomar");
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), c.text);
  }

  put(REG_DWORD, std::string("\x01\x00\x00\x00", 4));
  const auto dword = platform::read_startup_command(sub_key_, "Quillmere Pellomar");
  ASSERT_FALSE(dword);
  EXPECT_EQ(dword.error().step, platform::StartupListError::Step::ReadEntry);
  // A DWORD value is an error at the ReadEntry step, not a missing entry.
  EXPECT_EQ(dword.error().kind, platform::ErrorKind::Uncategorized);

  // A missing value name and a missing key both count as success with no command.
  EXPECT_EQ(platform::read_startup_command(sub_key_, "Someone Else").value(), std::nullopt);
  EXPECT_EQ(platform::read_startup_command(sub_key_ + "\\missing", "Quillmere Pellomar").value(), std::nullopt);
}

TEST_F(RunKey, repair_rewrites_a_gone_program_as_a_quoted_reg_sz) {
  TempDir dir;
  // The stored value is a quoted path to a program that does not exist, followed by an argument.
  put(REG_EXPAND_SZ, utf16(u"\"C:\\Gone\\pellomar.exe\" --minimized") + std::string(2, '\0'));
  const std::string program = (dir.path() / "pellomar.exe").string();
  EXPECT_EQ(repair_run_value(sub_key_, "Quillmere Pellomar", program).value(), StartupCheck::Repaired);
  const auto [type, bytes] = stored();
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  const std::string expected = "\"" + program + "\" --minimized";
  // After the repair the value is REG_SZ naming the given program in quotes, and the "
  // --minimized" argument is kept.
  EXPECT_EQ(bytes, platform::registry_sz_data(std::u16string(expected.begin(), expected.end())));
  // Now it names this program: nothing more to do.
  EXPECT_EQ(repair_run_value(sub_key_, "Quillmere Pellomar", program).value(), StartupCheck::Unchanged);
  // A value name that is not present is reported as NoEntry, not as an error.
  EXPECT_EQ(repair_run_value(sub_key_, "Nobody", program).value(), StartupCheck::NoEntry);
}

// A loopback listener that keeps what it is sent.
class Listener {
 public:
  Listener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The zeroed address leaves the port at 0, so the system picks a free loopback port;
    // getsockname reads back the chosen one.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket_, 4);
    int length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::closesocket(socket_); }
  uint16_t port() const { return port_; }
  // Accepts one connection, answers `reply` and gives back all it received.
  std::string serve(const std::string& reply) {
    // accept blocks until a client connects, which is why the tests start serve on a thread before
    // connecting.
    SOCKET peer = ::accept(socket_, nullptr, nullptr);
    ::send(peer, reply.data(), static_cast<int>(reply.size()), 0);
    std::string got;
    char buffer[4096];
    // Reading stops only when the peer shuts down sending or closes (recv returns 0) or on an
    // error, so serve returns once the client is done.
    for (int n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<size_t>(n));
    ::closesocket(peer);
    return got;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

TEST(win32_sockets, send_receive_and_refusal_on_loopback) {
  // Resolving first also starts Winsock for the listener.
  const auto addresses = platform::resolve_host("127.0.0.1", 9);
  ASSERT_TRUE(addresses);
  Listener listener;
  std::string received;
  // The server thread sends its two-byte reply at once, then collects everything until the client
  // shuts down.
  std::thread server([&] { received = listener.serve("\x10\x04"); });
  const auto target = platform::resolve_host("127.0.0.1", listener.port());
  ASSERT_TRUE(target);
  auto connection = platform::TcpConnection::connect(target.value().front(), std::chrono::seconds(5));
  ASSERT_TRUE(connection) << connection.error().text;
  ASSERT_TRUE(connection.value().set_send_timeout(std::chrono::seconds(10)));
  ASSERT_TRUE(connection.value().set_receive_timeout(std::chrono::seconds(10)));
  std::string_view data = "\x1b@hello printer\n";
  while (!data.empty()) data.remove_prefix(connection.value().send(data).value());
  std::array<std::byte, 8> reply{};
  // Exactly the two reply bytes arrive even though the buffer holds 8.
  EXPECT_EQ(connection.value().receive(reply).value(), 2u);
  // Shutting down sending ends the server's recv loop, so join cannot hang.
  ASSERT_TRUE(connection.value().shutdown_send());
  connection.value().close();
  server.join();
  EXPECT_EQ(received, "\x1b@hello printer\n");

  // The Listener closes its socket at the end of the lambda, so nothing listens on that port any
  // more and connecting is refused.
  const uint16_t closed_port = [] {
    Listener gone;
    return gone.port();
  }();
  const auto refused = platform::TcpConnection::connect(
      platform::resolve_host("127.0.0.1", closed_port).value().front(), std::chrono::seconds(5));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, platform::NetError::Kind::Refused);
  // The error text ends with the socket error number for a refused connection.
  EXPECT_TRUE(refused.error().text.ends_with("(os error 10061)")) << refused.error().text;

  const auto named = platform::resolve_host("localhost", 9100);
  ASSERT_TRUE(named) << named.error().text;
  EXPECT_FALSE(named.value().empty());
  // The 15-character name holds an embedded NUL and has to be refused, not cut short at the NUL.
  EXPECT_FALSE(platform::resolve_host(std::string("localhost\0.evil", 15), 9100));
}

TEST(win32_sockets, receive_waits_no_longer_than_its_limit) {
  Listener listener;
  // Serving an empty reply means the client receives nothing; the server then waits in recv until
  // the client closes.
  std::thread server([&] { listener.serve(""); });
  auto connection = platform::TcpConnection::connect(
      platform::resolve_host("127.0.0.1", listener.port()).value().front(), std::chrono::seconds(5));
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection.value().set_receive_timeout(std::chrono::milliseconds(300)));
  std::array<std::byte, 8> buffer{};
  const auto got = connection.value().receive(buffer);
  ASSERT_FALSE(got);
  // With no data, receive must fail as TimedOut after the 300 ms limit instead of blocking.
  EXPECT_EQ(got.error().kind, platform::NetError::Kind::TimedOut);
  connection.value().close();
  server.join();
}

TEST(win32_shares, the_job_is_written_whole_as_one_file) {
  // A real share needs the SMB server; the write itself is the same for any path.
  TempDir dir;
  const fs::path job = dir.path() / "job.bin";
  // The explicit length 13 keeps the trailing NUL byte of the header; 100000 more bytes make the
  // job large.
  const std::string bytes = std::string("\x1b@receipt\n\x1dV\x00", 13) + std::string(100000, 'x');
  ASSERT_TRUE(platform::print_to_share("Kitchen", job.string(), bytes));
  EXPECT_EQ(platform::read_whole_file(job).value(), bytes);
  // A shorter second job must replace the file entirely, leaving no tail from the first.
  ASSERT_TRUE(platform::print_to_share("Kitchen", job.string(), "short"));
  EXPECT_EQ(platform::read_whole_file(job).value(), "short");
}

TEST(win32_shares, a_missing_share_or_folder_is_not_found) {
  TempDir dir;
  // Both a missing local folder and a path on a drive that does not exist must be reported as
  // not_found.
  for (const std::string& path : {(dir.path() / "no-folder" / "job").string(), std::string("Q:\\nothing\\job")}) {
    const auto printed = platform::print_to_share("Kitchen", path, "bytes");
    ASSERT_FALSE(printed) << path;
    EXPECT_TRUE(printed.error().not_found) << path << ": " << printed.error().text;
  }
  // A folder in place of the file is another failure, told with the system's text.
  const auto folder = platform::print_to_share("Kitchen", dir.path().string(), "bytes");
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().not_found);
  // Writing to a folder path fails with access denied, code 5, and is not counted as not_found.
  EXPECT_TRUE(folder.error().text.ends_with("(os error 5)")) << folder.error().text;
}

TEST(win32_images, icons_decode_with_wic) {
  for (const auto& [png, size] : {std::pair{TRAY_ICON_BYTES, 32}, std::pair{WINDOW_ICON_BYTES, 128}}) {
    const auto image = hosta::decode_png(png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image.value().width, size);
    EXPECT_EQ(image.value().height, size);
    // The pixel buffer holds 4 bytes per pixel, e.g. 32 × 32 × 4 = 4096 bytes for the tray icon.
    EXPECT_EQ(image.value().rgba.size(), static_cast<size_t>(size) * size * 4);
  }
  const unsigned char not_png[] = {'n', 'o', 't'};
  // Three bytes that are not a PNG must fail to decode rather than give an empty image.
  EXPECT_FALSE(hosta::decode_png(not_png));
}

TEST(win32_threads, a_named_thread_with_a_large_stack_runs_and_is_waited_for) {
  bool ran = false;
  // 0x800000 asks for an 8 MiB stack for the thread.
  ASSERT_TRUE(platform::run_on_thread(0x800000, "build-context", [&] {
    // The 6 MiB array only fits in the larger stack; volatile keeps the array and its accesses in
    // place.
    volatile char deep[0x600000];  // more than the default 1 MiB would hold
    deep[0] = 1;
    ran = deep[0] == 1;
  }));
  // ran is true only after run_on_thread returns, which shows the call waits for the thread to
  // finish.
  EXPECT_TRUE(ran);
}

}  // namespace pellomar
