#include "lib/shell/bridge.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "lib/core/webview_policy.h"
#include "lib/shell/assets.h"
#include "lib/shell/bench_log.h"

namespace kestrune::shell {

namespace {

// While this much is queued for the page and not yet run by it, a worker's emission waits for room, for
// at most kBacklogPatience (a page that hangs must not hold the core's work for ever).
constexpr std::size_t kMaxBacklogEvents = 1000;
constexpr std::size_t kMaxBacklogBytes = 8 * 1024 * 1024;
constexpr auto kBacklogPatience = std::chrono::seconds(2);

// Read by the app's frame, which then says that the page was reloaded after a crash.
constexpr const char* kCrashNoteScript = "window.__kestrune_reloaded_after_crash = true;";

// Runs in the page before any of its own scripts. invoke() answers with the command's JSON result or
// rejects with the plain error text; listen() resolves with the function that removes the handler.
// Commands go as POST requests to the app's own scheme, answered by this process without any script: a
// script message would leave its text, and its reply's, in the script engine of this process, which
// collects them seldom while the page keeps calling.
constexpr const char* kPageScript = R"JS((() => {
  'use strict';
  if (window.__kestrune) return;
  const listeners = new Map();

  const invoke = (name, args) => {
    let message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return fetch('@COMMAND_URI@', { method: 'POST', headers: { '@HEADER@': '1' }, body: message })
      .then((response) => response.text())
      .then(
        (answer) => {
          const reply = JSON.parse(answer);
          if (reply.ok) return reply.value;
          throw reply.error;
        },
        (error) => { throw String(error && error.message ? error.message : error); });
  };

  const listen = (name, handler) => {
    if (typeof handler !== 'function') return Promise.reject('An event handler must be a function');
    const key = String(name);
    let entries = listeners.get(key);
    if (!entries) listeners.set(key, entries = new Set());
    const entry = { handler };
    entries.add(entry);
    return Promise.resolve(() => { entries.delete(entry); });
  };

  const deliver = (name, payload) => {
    const entries = listeners.get(name);
    if (!entries) return;
    for (const entry of Array.from(entries)) {
      try { entry.handler({ event: name, payload }); } catch (error) { console.error(error); }
    }
  };

  // The theme the page shows, remembered by the window for its next start; nothing comes back.
  const showTheme = (name) => {
    fetch('@THEME_URI@', { method: 'POST', headers: { '@HEADER@': '1' }, body: String(name) }).catch(() => {});
  };

  Object.defineProperty(window, '__kestrune', { value: Object.freeze({ invoke, listen, showTheme }) });
  Object.defineProperty(window, '__kestrune_deliver', { value: deliver });
})();)JS";

std::string page_script_text() {
  std::string text = kPageScript;
  const auto put = [&text](std::string_view mark, std::string_view value) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  };
  const std::string origin = std::string(kAppScheme) + "://" + std::string(kAppHost);
  put("@COMMAND_URI@", origin + std::string(kCommandPath));
  put("@THEME_URI@", origin + std::string(kWindowThemePath));
  put("@HEADER@", kCommandHeader);
  return text;
}

void finish(WebKitURISchemeRequest* request, const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  finish_with_bytes(request, bytes, "application/json");
  g_bytes_unref(bytes);
}

// The whole body of a command request ("" when it has none).
std::string read_body(WebKitURISchemeRequest* request) {
  std::string text;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return text;
  char buffer[16384];
  gssize got = 0;
  while ((got = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  g_object_unref(body);
  return text;
}

// A command request the page waits for; answered once, on the main thread.
class PendingReply {
 public:
  explicit PendingReply(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~PendingReply() { g_object_unref(request_); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Reply& reply) {
    if (reply.ok) {
      finish(request_, "{\"ok\":true,\"value\":" + reply.text + "}");
      return;
    }
    OJson error;
    error["ok"] = false;
    error["error"] = reply.text;
    finish(request_, dump_compact(error));
  }

 private:
  WebKitURISchemeRequest* request_;
};

}  // namespace

Bridge::Bridge(MainQueue& queue)
    : queue_(queue), main_thread_(std::this_thread::get_id()) {}

const char* Bridge::page_script() {
  static const std::string text = page_script_text();
  return text.c_str();
}

void Bridge::set_view(WebKitWebView* view) {
  view_ = view;
  if (view) g_signal_connect(view, "load-changed", G_CALLBACK(&Bridge::on_load_changed), this);
}

void Bridge::tell_next_load_of_crash() {
  if (!content_ || crash_note_) return;
  crash_note_ = webkit_user_script_new(kCrashNoteScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, crash_note_);
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  // The note went into the page that has now loaded; later loads are not told again.
  if (event != WEBKIT_LOAD_FINISHED || !bridge->crash_note_) return;
  webkit_user_content_manager_remove_script(bridge->content_, bridge->crash_note_);
  webkit_user_script_unref(bridge->crash_note_);
  bridge->crash_note_ = nullptr;
}

void Bridge::install(WebKitUserContentManager* content) {
  content_ = content;
  WebKitUserScript* script = webkit_user_script_new(page_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

bool Bridge::shows_app_page() const {
  if (!view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_app_uri(uri);
}

bool Bridge::from_app_page(WebKitURISchemeRequest* request) const {
  // The app's own page, in this view, sends its requests by POST with the command header, which a page of
  // any other origin could not send without asking first, and this scheme never says yes.
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const std::string header(kCommandHeader);
  return method && std::string_view(method) == "POST" && headers &&
         soup_message_headers_get_one(headers, header.c_str()) && view_ &&
         webkit_uri_scheme_request_get_web_view(request) == view_ && shows_app_page();
}

void Bridge::take_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && path == kWindowThemePath) {
    take_window_theme(request);
    return;
  }
  bench_mark("command");
  if (first_message_) std::exchange(first_message_, nullptr)();
  if (!from_app_page(request) || !dispatcher_) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "Commands are taken only from the app's page");
    return;
  }
  handle(read_body(request), request);
}

void Bridge::take_window_theme(WebKitURISchemeRequest* request) {
  if (!from_app_page(request)) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "The theme is taken only from the app's page");
    return;
  }
  const std::string name = read_body(request);
  if (name != "dark" && name != "light") {
    finish_with_error(request, G_IO_ERROR_INVALID_ARGUMENT, "The theme is \"dark\" or \"light\"");
    return;
  }
  if (window_theme_) window_theme_(name);
  finish(request, "null");
}

void Bridge::handle(const std::string& text, WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<PendingReply>(request);
  std::string name;
  Json args;
  try {
    // The page's JSON.stringify writes half of a character cut in two as a lone surrogate escape; it is
    // read as U+FFFD, as invalid UTF-8 is elsewhere, so that the rest of the message is not lost.
    Json parsed = parse_strict(replace_lone_surrogate_escapes(text));
    if (!parsed.is_object()) throw JsonError("not an object");
    auto name_it = parsed.find("name");
    if (name_it == parsed.end() || !name_it->is_string()) throw JsonError("no command name");
    name = name_it->get<std::string>();
    auto args_it = parsed.find("args");
    if (args_it != parsed.end()) args = std::move(*args_it);
  } catch (const JsonError& e) {
    pending->answer(Reply{false, std::string("Malformed command message: ") + e.what()});
    return;
  }

  // At-once commands answer here, on the main thread; asynchronous ones answer from a worker, through the
  // queue, behind every event that worker emitted before. The worker hands its reference over to the
  // queued task, so the reply (a WebKit object) is always released on the main thread, never on a worker
  // that happens to finish after the main loop has answered.
  const auto main_thread = main_thread_;
  MainQueue& queue = queue_;
  dispatcher_->call(name, args, [pending, main_thread, &queue](Reply result) mutable {
    if (std::this_thread::get_id() == main_thread) {
      pending->answer(result);
      return;
    }
    queue.post([pending = std::move(pending), result = std::move(result)]() { pending->answer(result); });
  });
}

// Every event runs the same short function with the event's name and its JSON text as arguments: the page
// compiles that source once, where a script with the payload written into it would be a new program (and a
// new entry of the script engine's code cache) for every event.
constexpr const char* kDeliverBody = "window.__kestrune_deliver(name, JSON.parse(payload));";

void Bridge::emit(std::string_view name, const OJson& payload) {
  std::string text = dump_compact(payload);
  const std::size_t bytes = name.size() + text.size();
  std::uint64_t generation = 0;  // the page this event is counted against
  {
    std::unique_lock lock(backlog_mutex_);
    // The main thread cannot wait for the page: it is the one that hands the events over.
    if (std::this_thread::get_id() != main_thread_) {
      backlog_room_.wait_for(lock, kBacklogPatience, [this] {
        return backlog_events_ < kMaxBacklogEvents && backlog_bytes_ < kMaxBacklogBytes;
      });
    }
    ++backlog_events_;
    backlog_bytes_ += bytes;
    generation = backlog_generation_;
  }
  queue_.post([this, name = std::string(name), text = std::move(text), bytes, generation]() {
    if (!shows_app_page()) {
      delivered(bytes, generation);
      return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "name", g_variant_new_string(name.c_str()));
    g_variant_dict_insert_value(&arguments, "payload", g_variant_new_string(text.c_str()));
    // The view only reads the arguments and does not take the floating reference they come with: they are
    // ours to free, or every event's text would stay in this process for good.
    GVariant* values = g_variant_ref_sink(g_variant_dict_end(&arguments));
    // The event counts as taken in once the page has run it (or its process has gone).
    webkit_web_view_call_async_javascript_function(view_, kDeliverBody, -1, values, nullptr, nullptr, nullptr,
                                                   &Bridge::on_evaluated, new Evaluation{this, bytes, generation});
    g_variant_unref(values);
  });
}

void Bridge::on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  g_clear_error(&error);
  evaluation->bridge->delivered(evaluation->bytes, evaluation->generation);
}

void Bridge::delivered(std::size_t bytes, std::uint64_t generation) {
  {
    std::lock_guard lock(backlog_mutex_);
    if (generation != backlog_generation_) return;  // counted off when its page went
    --backlog_events_;
    backlog_bytes_ -= bytes;
  }
  backlog_room_.notify_all();
}

void Bridge::forget_backlog() {
  {
    std::lock_guard lock(backlog_mutex_);
    ++backlog_generation_;
    backlog_events_ = 0;
    backlog_bytes_ = 0;
  }
  backlog_room_.notify_all();
}

std::size_t Bridge::backlog() const {
  std::lock_guard lock(backlog_mutex_);
  return backlog_events_;
}

}  // namespace kestrune::shell
