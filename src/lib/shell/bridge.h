// The page's road to the core: `window.__kestrune.invoke(name, args)` and `window.__kestrune.listen(name,
// handler)`, injected into the app's page, the command requests of the app's scheme into the dispatcher, and
// the event sink that carries the core's events back to the page's listeners.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include <webkit2/webkit2.h>

#include "lib/core/dispatch.h"
#include "lib/core/events.h"
#include "lib/shell/main_queue.h"

namespace kestrune::shell {

class Bridge final : public EventSink {
 public:
  explicit Bridge(MainQueue& queue);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Main thread. The dispatcher that answers the page's commands.
  void use_dispatcher(Dispatcher& dispatcher) { dispatcher_ = &dispatcher; }

  // Main thread, before the view is created: the script of the view's content.
  void install(WebKitUserContentManager* content);
  // Main thread: a request for a private address of the app's scheme (a command, the page's theme);
  // finishes it, now or later.
  void take_request(WebKitURISchemeRequest* request);
  // Main thread: the view whose page is served. Set to null when it goes away.
  void set_view(WebKitWebView* view);

  // Main thread: `action` runs with "dark" or "light" whenever the app's page says which theme it shows.
  void on_window_theme(std::function<void(const std::string&)> action) { window_theme_ = std::move(action); }

  // Main thread: `action` runs once, when the first command arrives.
  void on_first_message(std::function<void()> action) { first_message_ = std::move(action); }

  // Any thread. A worker thread waits (a few seconds at most) while the page is far behind, so events
  // never pile up without bound in front of a busy page.
  void emit(std::string_view name, const OJson& payload) override;
  // Events emitted and not yet run by the page.
  std::size_t backlog() const override;

  // Main thread, when the web process has ended: what was queued for its page is counted off, and the next
  // page load (the reload) is told, once, that the page was reloaded after a crash.
  void forget_backlog();
  void tell_next_load_of_crash();

  // The script that defines window.__kestrune in the page.
  static const char* page_script();

 private:
  bool shows_app_page() const;
  bool from_app_page(WebKitURISchemeRequest* request) const;
  void take_window_theme(WebKitURISchemeRequest* request);
  struct Evaluation {
    Bridge* bridge;
    std::size_t bytes;
    std::uint64_t generation;
  };
  void delivered(std::size_t bytes, std::uint64_t generation);
  static void on_evaluated(GObject* view, GAsyncResult* result, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void handle(const std::string& text, WebKitURISchemeRequest* request);

  MainQueue& queue_;
  Dispatcher* dispatcher_ = nullptr;
  WebKitWebView* view_ = nullptr;
  const std::thread::id main_thread_;
  std::function<void()> first_message_;
  std::function<void(const std::string&)> window_theme_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitUserScript* crash_note_ = nullptr;

  mutable std::mutex backlog_mutex_;
  std::condition_variable backlog_room_;
  std::size_t backlog_events_ = 0;
  std::size_t backlog_bytes_ = 0;
  std::uint64_t backlog_generation_ = 0;  // one per page process; changed under the mutex
};

}  // namespace kestrune::shell
