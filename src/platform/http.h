// The one HTTP client of the application (libcurl with OpenSSL, the system's certificate store).
// One easy handle per request over a shared DNS and TLS-session cache, so it is safe to use from any
// number of threads at once. Connections are not shared between requests: libcurl's shared connection
// cache is not safe across threads (many requests at once corrupted its memory). No default headers, no user agent, no overall time-out: each
// request sets its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpHead {
  long status = 0;
  HttpHeaders headers;                         // of the final response, names as sent
  std::optional<std::uint64_t> content_length;  // when the final response announced one
  std::string url;                             // the final address after redirects

  // First header of that name, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{0};          // whole request; 0 = none
  std::chrono::milliseconds connect_timeout{0};  // 0 = libcurl's default
  // Gives up (a time-out) once no byte has arrived for this long; 0 = never.
  std::chrono::seconds stall_timeout{0};
  bool follow_redirects = true;                  // http and https only
  // Called once when the final response's headers have arrived (also for an answer without a body).
  // Return false to abort the transfer: send then throws HttpError of kind Aborted.
  std::function<bool(const HttpHead&)> on_head;
  // Called with each piece of the body as it arrives. When set, the body is not collected.
  // Return false to abort the transfer.
  std::function<bool(std::string_view)> on_chunk;
};

struct HttpResponse {
  HttpHead head;
  std::string body;  // empty when on_chunk took the body
};

// A transfer that did not complete: no connection, time-out, a peer whose certificate the system's store
// does not vouch for, a body shorter than its announced length, a redirect to another scheme than http or
// https, or aborted by a callback. what() is a readable description ("the transfer was aborted by its
// receiver" for a callback's abort).
class HttpError : public std::runtime_error {
 public:
  enum class Kind { Connect, Timeout, Aborted, Other };
  HttpError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and returns once the whole body has arrived (or been handed to on_chunk).
  // Any HTTP status is a response; only transport failures throw HttpError.
  HttpResponse send(const HttpRequest& request);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// "Not Found" for 404; "<unknown status code>" for a code without a standard phrase.
std::string reason_phrase(long status);
// "404 Not Found"
std::string status_line(long status);

}  // namespace kestrune
