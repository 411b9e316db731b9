// Shared printers as local CUPS queues, reached through libcups and its own settings (the
// CUPS_SERVER environment variable, client.conf).
#include "platform/printers.h"

#include <chrono>
#include <memory>
#include <span>

#include <cups/cups.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace pellomar::platform {

namespace {
struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

// The server's destinations, freed with the object.
class Destinations {
 public:
  ~Destinations() { cupsFreeDests(count_, list_); }
  // Asks the server; false when it could not be asked.
  bool fetch(http_t* http) {
    count_ = cupsGetDests2(http, &list_);
    // No queue at all is also reported as "not found": an empty answer, not a failure.
    return count_ > 0 || cupsLastError() < IPP_STATUS_REDIRECTION_OTHER_SITE ||
           cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
  }
  std::span<const cups_dest_t> all() const { return {list_, static_cast<size_t>(count_)}; }
  // No queue name holds a NUL; libcups would read such a name only up to it.
  bool has(const std::string& name) const {
    return name.find('\0') == std::string::npos && cupsGetDest(name.c_str(), nullptr, count_, list_) != nullptr;
  }

 private:
  int count_ = 0;
  cups_dest_t* list_ = nullptr;
};
}  // namespace

// The error of the last request on `http`: the system's, or else the print server's.
static std::string last_cups_error_text(http_t* http) {
  if (const int code = httpError(http); code != 0) return system_error_text(code);
  return cupsLastErrorString();
}

// Connects to the print server within `limit`, or gives the system's error text.
static Result<Http> connect_server(std::chrono::milliseconds limit) {
  // Made unconnected first, so the connect's own error can be read afterwards.
  Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr));
  if (!http) return Result<Http>::fail(cupsLastErrorString());
  if (httpReconnect2(http.get(), static_cast<int>(limit.count()), nullptr) != 0)
    return Result<Http>::fail(last_cups_error_text(http.get()));
  return http;
}

Result<void, SharedPrinterError> print_to_share(const std::string& share_name, const std::string& share_path,
                                                std::string_view bytes) {
  using R = Result<void, SharedPrinterError>;
  auto connected = connect_server(std::chrono::seconds(30));
  if (!connected) return R::fail({false, connected.error(), true});
  Http http = std::move(connected).value();
  // CUPS answers an unknown queue and an unreachable server alike when a job is created, so the
  // queue is looked for first.
  Destinations destinations;
  if (!destinations.fetch(http.get())) return R::fail({false, last_cups_error_text(http.get()), false});
  if (!destinations.has(share_name)) return R::fail({true, {}, false});
  // The server refuses a job without data ("No file in print request"), where a share takes an
  // empty file; an empty job prints nothing either way.
  if (bytes.empty()) return R();

  const int job = cupsCreateJob(http.get(), share_name.c_str(), "Print job", 0, nullptr);
  if (job == 0) return R::fail({false, last_cups_error_text(http.get()), false});
  if (cupsStartDocument(http.get(), share_name.c_str(), job, "Print job", CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE)
    return R::fail({false, last_cups_error_text(http.get()), false});
  if (cupsWriteRequestData(http.get(), bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
    cupsFinishDocument(http.get(), share_name.c_str());
    return R::fail({false, last_cups_error_text(http.get()), false});
  }
  if (cupsFinishDocument(http.get(), share_name.c_str()) >= IPP_STATUS_REDIRECTION_OTHER_SITE)
    return R::fail({false, last_cups_error_text(http.get()), false});
  return R();
}

// Keeps libcups waiting for a slow answer until the deadline passes.
static int wait_until_deadline(http_t*, void* deadline) {
  return std::chrono::steady_clock::now() < *static_cast<const std::chrono::steady_clock::time_point*>(deadline);
}

std::optional<std::string> query_printers(PrinterQuery query, std::chrono::milliseconds time_limit) {
  auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto connected = connect_server(time_limit);
  if (!connected) return std::nullopt;
  Http http = std::move(connected).value();
  // A server that stops answering would otherwise hold the settings page's call for good.
  httpSetTimeout(http.get(), 0.25, wait_until_deadline, &deadline);
  Destinations destinations;
  if (!destinations.fetch(http.get())) return std::nullopt;
  nlohmann::json out = nlohmann::json::array();
  for (const cups_dest_t& dest : destinations.all()) {
    if (dest.instance) continue;  // an instance is another set of options for the same queue
    switch (query) {
      case PrinterQuery::InstalledPrinters:
        // Every local queue is reachable by its name, which makes the name its share name.
        out.push_back({{"Name", dest.name}, {"ShareName", dest.name}, {"Default", dest.is_default != 0}});
        break;
      case PrinterQuery::ShareNames: out.push_back(dest.name); break;
    }
  }
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pellomar::platform
