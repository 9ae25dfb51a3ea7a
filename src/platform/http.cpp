/*
 * Sends HTTP requests through libcurl, one easy handle per call, and turns failures into
 * HttpError. send() points libcurl's callbacks at a Transfer on its stack: on_header collects
 * headers and hands over the head, on_body passes on or stores the bytes, and on_progress watches
 * cancellation and the time and rate limits. A callback that stops the transfer notes the reason
 * in the Transfer, and send() reads it afterwards to choose the error. Calls share DNS results and
 * TLS sessions through HttpClient. The process-wide limits are atomics that tests may change.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <mutex>

#include "platform/text.h"

namespace kestrune {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Global set-up of libcurl has to happen once per process, however many clients are made.
std::once_flag curl_global_once;

constexpr std::chrono::seconds kOutsideStallLimit{30};
std::atomic<long> stall_limit_seconds{kOutsideStallLimit.count()};
constexpr std::chrono::seconds kOutsideAnswerLimit{60};
std::atomic<long> answer_limit_seconds{kOutsideAnswerLimit.count()};
constexpr std::uint64_t kLowestBytesPerSecond = 1024;
constexpr std::chrono::seconds kLowestRateWindow{60};
std::atomic<long> rate_window_seconds{kLowestRateWindow.count()};

// A limit that tests set: a whole number of seconds above 0, else the default.
void set_seconds(std::atomic<long>& target, std::chrono::seconds limit, std::chrono::seconds fallback) {
  target = limit.count() > 0 ? limit.count() : fallback.count();
}

// "the server at host:port" for an address (scheme, user and path left out).
std::string peer_of(const std::string& url) {
  // Works on a view of `url`; text is copied once, at the end.
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  // The path is cut before the "@" is looked for, so an "@" in a path or query is not taken for
  // the end of the user part. "user@host:8080/a@b" leaves "host:8080".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return "the server at " + std::string(rest);
}

// Compares without regard to case. The casts matter because tolower is undefined for negative char
// values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The state of one send(), reached from the callbacks through their user pointer. libcurl runs
// them on the thread inside curl_easy_perform, so no lock is needed.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  bool head_delivered = false;
  bool aborted = false;
  bool too_large = false;
  bool stalled = false;
  bool late = false;
  std::optional<std::uint64_t> slow_rate;  // bytes a second over the window that ended the transfer
  std::uint64_t body_bytes = 0;
  curl_off_t sent = 0;
  // Set once when the Transfer is made, so the answer limit covers redirects and connecting as
  // well.
  const SteadyClock::time_point started = SteadyClock::now();
  SteadyClock::time_point last_activity = started;
  HttpHeaders pending_headers;
  // The answer's bytes (headers and body) and where the lowest rate's current window began; no window
  // before the first byte.
  std::uint64_t received = 0;
  std::optional<SteadyClock::time_point> window_start;
  std::uint64_t window_received = 0;

  void active() { last_activity = SteadyClock::now(); }

  // Counts incoming bytes, headers included, as activity. The first of them opens the rate window,
  // so a slow connect or a long wait for the answer is left to the other limits.
  void arrived(std::size_t n) {
    active();
    if (!window_start) window_start = last_activity;
    received += n;
  }

  // At most once per window: true when the window ends with fewer bytes than the lowest rate asks.
  bool too_slow(SteadyClock::time_point now) {
    const LowestRate& rate = request->lowest_rate;
    if (rate.bytes_per_second == 0 || rate.window.count() <= 0 || !window_start) return false;
    const auto elapsed = now - *window_start;
    // Called about once a second, so a window may run a little longer than asked before it is
    // judged.
    if (elapsed < rate.window) return false;
    const std::uint64_t got = received - window_received;
    const auto seconds = static_cast<std::uint64_t>(rate.window.count());
    // With 1024 bytes a second over 60 s the floor is 61,440 bytes. 30,000 bytes in 60,000 ms fall
    // below it and are reported as 30,000 * 1000 / 60,000 = 500 bytes a second.
    if (got < rate.bytes_per_second * seconds) {
      // At least 1, so the division below cannot be by zero.
      const auto ms = std::max<std::int64_t>(
          1, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
      slow_rate = got * 1000 / static_cast<std::uint64_t>(ms);
      return true;
    }
    // The next window starts from the present count, so an early burst does not make up for a
    // later crawl.
    window_start = now;
    window_received = received;
    return false;
  }

  // Fills in the head and offers it to on_head, once per transfer. It is called at the end of the
  // headers, before each piece of body and after the transfer, and the first call does the work.
  // False means the transfer must end; the flag set here says why.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.head.status = status;
    response.head.headers = std::move(pending_headers);
    // libcurl reports -1 when the length is unknown; content_length is then left unset.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      response.head.content_length = static_cast<std::uint64_t>(length);
    }
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) response.head.url = url;
    const std::uint64_t cap = request->max_body_bytes;
    // Refuses by the announced length before any body is read. A HEAD answer may announce a length
    // but carries no body, so it is exempt.
    if (cap > 0 && request->method != "HEAD" && response.head.content_length && *response.head.content_length > cap) {
      too_large = true;
      return false;
    }
    if (request->on_head && !request->on_head(response.head)) {
      aborted = true;
      return false;
    }
    return true;
  }
};

// A 3xx answer without a usable Location is not followed, so on_header has to treat it as the
// final one.
bool has_location(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (iequals(name, "location") && !value.empty()) return true;
  }
  return false;
}

// Called by libcurl with one complete header line at a time. Returning any number other than the
// bytes given makes libcurl fail the transfer, which is how a refused head stops it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->arrived(size * count);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response starts (a redirect or an interim 1xx answer came before): forget earlier headers.
    t->pending_headers.clear();
  } else if (line == "\r\n" || line == "\n") {
    // The header block ends. Hand the head over now (a body may take long to follow) unless this was an
    // interim answer or a redirect that libcurl is about to follow.
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    bool interim = status < 200;
    // The head of a redirect about to be followed is held back, so on_head sees just the final
    // answer. With follow_redirects off, the 3xx answer itself is delivered.
    bool followed = t->request->follow_redirects && status >= 300 && status < 400 && has_location(t->pending_headers);
    if (!interim && !followed && !t->deliver_head()) return 0;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so values that contain colons stay whole. Repeated names are kept
    // as separate entries in the order they came.
    t->pending_headers.emplace_back(trim_ascii_space(line.substr(0, colon)), trim_ascii_space(line.substr(colon + 1)));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->arrived(n);
  if (!t->deliver_head()) return 0;
  t->body_bytes += n;
  // Checked on the running total too, because a chunked answer announces no length. The piece that
  // crosses the cap is neither passed on nor stored.
  if (t->request->max_body_bytes > 0 && t->body_bytes > t->request->max_body_bytes) {
    t->too_large = true;
    return 0;
  }
  // With a receiver set, response.body stays empty; the view is valid only during the call.
  if (t->request->on_chunk) {
    if (!t->request->on_chunk(std::string_view(data, n))) {
      t->aborted = true;
      return 0;
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

// libcurl calls this at least once a second while the transfer lives, also while it waits for a name, a
// connection or an answer: the stall limit, the answer limit and the lowest rate are kept here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* t = static_cast<Transfer*>(user);
  // Upload progress is seen here alone, so it is turned into activity by comparing with the last
  // total. Without this, a long upload would count as a stall.
  if (sent != t->sent) {
    t->sent = sent;
    t->active();
  }
  // Asked first, so a cancelled request ends as Aborted even when a limit has run out as well.
  if (t->request->cancelled && t->request->cancelled()) {
    t->aborted = true;
    return 1;
  }
  const auto now = SteadyClock::now();
  const auto whole = t->request->answer_limit;
  if (whole.count() > 0 && now - t->started >= whole) {
    t->late = true;
    return 1;
  }
  if (t->too_slow(now)) return 1;
  const auto limit = t->request->stall_timeout;
  if (limit.count() <= 0 || now - t->last_activity < limit) return 0;
  // Silence is excused while the caller reports work going on. The clock restarts, so the question
  // comes up again only after another full stall limit without activity.
  if (t->request->still_working && t->request->still_working()) {
    t->active();
    return 0;
  }
  t->stalled = true;
  return 1;
}

// libcurl names the kind of shared data it is about to touch, and each kind has a mutex of its
// own, so DNS lookups and TLS sessions do not wait for each other.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}

}  // namespace

// Holds the share handle together with its locks. It sits behind a pointer, so the address of
// `locks` given to libcurl stays the same.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

std::chrono::seconds outside_stall_limit() { return std::chrono::seconds(stall_limit_seconds.load()); }

void set_outside_stall_limit_for_tests(std::chrono::seconds limit) {
  set_seconds(stall_limit_seconds, limit, kOutsideStallLimit);
}

std::chrono::seconds outside_answer_limit() { return std::chrono::seconds(answer_limit_seconds.load()); }

void set_outside_answer_limit_for_tests(std::chrono::seconds limit) {
  set_seconds(answer_limit_seconds, limit, kOutsideAnswerLimit);
}

LowestRate outside_lowest_rate() {
  return LowestRate{kLowestBytesPerSecond, std::chrono::seconds(rate_window_seconds.load())};
}

void set_outside_rate_window_for_tests(std::chrono::seconds window) {
  set_seconds(rate_window_seconds, window, kLowestRateWindow);
}

// Returns the first match when a header is repeated; the name's case does not matter.
std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

HttpClient::HttpClient() : shared_(std::make_unique<Shared>()) {
  std::call_once(curl_global_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  shared_->share = curl_share_init();
  // The lock functions and their user pointer are in place before a transfer can use the share.
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, &shared_->locks);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // Not CURL_LOCK_DATA_CONNECT: libcurl does not support a connection cache used by concurrent threads,
  // and with a few thousand requests at once it freed memory twice. A new connection per request costs a
  // handshake, which the shared TLS sessions keep short.
}

HttpClient::~HttpClient() {
  // Runs before shared_ is destroyed, so the mutexes still exist if libcurl locks them during the
  // cleanup. No send() may be running by then, since its handle uses this share.
  if (shared_ && shared_->share) curl_share_cleanup(shared_->share);
}

// Blocks until the transfer ends. An HTTP status such as 404 is a normal result here; exceptions
// are for transfers that failed or were stopped. The request must stay alive and unchanged
// throughout, as the transfer keeps a pointer to it.
HttpResponse HttpClient::send(const HttpRequest& request) {
  CURL* easy = curl_easy_init();
  if (!easy) throw HttpError(HttpError::Kind::Other, "failed to create an HTTP transfer");
  Transfer transfer;
  transfer.request = &request;
  transfer.easy = easy;

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // The list copies each string, so the temporary may go; the list itself is freed after the
    // transfer.
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // libcurl adds "Expect: 100-continue" for larger bodies; peers answer faster without it.
  headers = curl_slist_append(headers, "Expect:");

  // libcurl writes its detailed message here. The array outlives the handle, so it can still be
  // read after the cleanup.
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which would be unsafe with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // Peers are verified against the system's certificate store (libcurl's default bundle), always.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Other schemes libcurl knows, such as file, are refused for the first address and for
  // redirects.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  if (request.timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Progress calls are off by default; without this line on_progress would not run, and
  // cancellation and its limits would have no effect.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  // Silence is measured from here, after the set-up.
  transfer.active();
  if (request.connect_timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  }
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // NOBODY rather than a custom method name: libcurl would otherwise wait for a body that a HEAD
    // answer does not send.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // The size is given explicitly, so a body may contain zero bytes. libcurl does not copy the
    // data, and the request keeps it alive until the transfer is over.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
  }

  CURLcode code = curl_easy_perform(easy);
  // An empty body never reached on_body; its head still goes to on_head, which may refuse it.
  if (code == CURLE_OK && !transfer.deliver_head()) code = CURLE_WRITE_ERROR;
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);

  // A stop from a callback reaches this point as a general libcurl error, so the Transfer's own
  // flags are looked at before the code.
  if (code != CURLE_OK) {
    const std::string peer = request.peer.empty() ? peer_of(request.url) : request.peer;
    if (transfer.too_large) {
      throw HttpError(HttpError::Kind::TooLarge,
                      peer + " answered with more than " + byte_size_text(request.max_body_bytes));
    }
    if (transfer.stalled) {
      throw HttpError(HttpError::Kind::Timeout,
                      peer + " did not answer for " + std::to_string(request.stall_timeout.count()) + " s");
    }
    if (transfer.late) {
      throw HttpError(HttpError::Kind::Timeout, peer + " did not send its whole answer within " +
                                                    std::to_string(request.answer_limit.count()) + " s");
    }
    if (transfer.slow_rate) {
      throw HttpError(HttpError::Kind::TooSlow,
                      peer + " sent " + byte_size_text(*transfer.slow_rate) + "/s over " +
                          std::to_string(request.lowest_rate.window.count()) + " s, below the lowest rate of " +
                          byte_size_text(request.lowest_rate.bytes_per_second) + "/s");
    }
    if (transfer.aborted) throw HttpError(HttpError::Kind::Aborted, "the transfer was aborted by its receiver");
    // The buffer holds the more specific text when libcurl filled it; otherwise the general text
    // for the code is used.
    std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    HttpError::Kind kind = HttpError::Kind::Other;
    if (code == CURLE_WRITE_ERROR) kind = HttpError::Kind::Aborted;
    else if (code == CURLE_OPERATION_TIMEDOUT) kind = HttpError::Kind::Timeout;
    else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) kind = HttpError::Kind::Connect;
    // A request that names its peer has it named for its whole time-out as well.
    if (kind == HttpError::Kind::Timeout && !request.peer.empty()) detail = request.peer + ": " + detail;
    throw HttpError(kind, detail);
  }
  return std::move(transfer.response);
}

// Codes outside the table get a placeholder instead of failing, so any number a server sends can
// be shown.
std::string reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// 404 gives "404 Not Found"; an unlisted 599 gives "599 <unknown status code>".
std::string status_line(long status) { return std::to_string(status) + " " + reason_phrase(status); }

}  // namespace kestrune
