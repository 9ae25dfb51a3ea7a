// The one HTTP client of the application (libcurl with OpenSSL, the system's certificate store).
// One easy handle per request over a shared DNS and TLS-session cache, so it is safe to use from any
// number of threads at once. Connections are not shared between requests: libcurl's shared connection
// cache is not safe across threads (many requests at once corrupted its memory). No default headers, no user agent, no overall time-out: each
// request sets its own. What a peer sends is bounded where it arrives: every request starts with a body cap
// (kDefaultMaxBodyBytes), a stall limit (outside_stall_limit()) and a limit on the whole answer
// (outside_answer_limit()), which a request widens or turns off only for a reason of its own (a model file
// keeps a lowest rate instead, the chat stream has none).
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

// The most body bytes a request takes unless it says otherwise: 8 MiB, well above any JSON answer of the
// services Kestrune reads (a registry page or a hub listing is under 1 MiB).
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 8ull << 20;

// How long an outside peer may send nothing before its request fails: 30 s.
std::chrono::seconds outside_stall_limit();
// Tests shorten it (a whole number of seconds above 0; anything else restores 30 s).
void set_outside_stall_limit_for_tests(std::chrono::seconds limit);

// How long a request for a small answer (a search, a listing, a release record) may take from its start to
// its last byte: 60 s, so a peer that sends a byte now and then cannot hold it. Tests shorten it as above.
std::chrono::seconds outside_answer_limit();
void set_outside_answer_limit_for_tests(std::chrono::seconds limit);

// The slowest a large answer may arrive once it has begun: fewer than `bytes_per_second` × `window` bytes
// over a window ends it. Off when either is 0.
struct LowestRate {
  std::uint64_t bytes_per_second = 0;
  std::chrono::seconds window{0};
};
// For large transfers (a model file, a release archive) and a begun local completion: 1 KiB/s over 60 s.
// Tests shorten the window (a whole number of seconds above 0; anything else restores 60 s).
LowestRate outside_lowest_rate();
void set_outside_rate_window_for_tests(std::chrono::seconds window);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{0};          // whole request, libcurl's own error text; 0 = none
  // Gives up (HttpError of kind Timeout, naming the peer) once the request has run this long without its
  // last byte; 0 = never.
  std::chrono::seconds answer_limit = outside_answer_limit();
  // Gives up (HttpError of kind TooSlow, naming the peer and the rate) once, after the answer's first byte,
  // a window passes with fewer bytes than the rate asks.
  LowestRate lowest_rate;
  std::chrono::milliseconds connect_timeout{0};  // 0 = libcurl's default
  // Gives up (HttpError of kind Timeout) once nothing has been sent or received for this long, from the
  // start (name lookup and connecting count) to the last byte; 0 = never.
  std::chrono::seconds stall_timeout = outside_stall_limit();
  // Asked each time the stall limit passes: true grants the peer another stall period (it is known to be
  // working, as a model server is while it computes an answer it sends whole).
  std::function<bool()> still_working;
  // Asked while the transfer runs (at least once a second, whatever the peer does): true ends it at once,
  // and send throws HttpError of kind Aborted. For a receiver that no longer wants the answer.
  std::function<bool()> cancelled;
  // The body may hold at most this many bytes, whether collected or handed to on_chunk; an announced
  // length above it fails at once, before any byte of the body. 0 = no cap.
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  // Who answers, for error texts ("the Hugging Face hub"); empty: "the server at <host>".
  std::string peer;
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
// does not vouch for, a body shorter than its announced length or longer than the request's cap, a
// redirect to another scheme than http or https, or aborted by a callback. what() is a readable
// description ("the transfer was aborted by its receiver" for a callback's abort; "<peer> did not answer
// for 30 s" for a stall; "<peer> did not send its whole answer within 60 s" past the answer limit; "<peer>
// sent 12 bytes/s over 60 s, below the lowest rate of 1 KiB/s" for a slow one; "<peer> answered with more
// than 8 MiB" for a body over the cap).
class HttpError : public std::runtime_error {
 public:
  enum class Kind { Connect, Timeout, TooSlow, TooLarge, Aborted, Other };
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
