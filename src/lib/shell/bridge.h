// The page's road to the core: `window.__kestrune.invoke(name, args)` and `window.__kestrune.listen(name,
// handler)`, injected into the app's page, a script-message channel with replies into the dispatcher, and
// the event sink that carries the core's events back to the page's listeners.
#pragma once

#include <functional>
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

  // Main thread, before the view is created: the script and the message channel of the view's content.
  void install(WebKitUserContentManager* content);
  // Main thread: the view whose page is served. Set to null when it goes away.
  void set_view(WebKitWebView* view) { view_ = view; }

  // Main thread: `action` runs once, when the first command message arrives.
  void on_first_message(std::function<void()> action) { first_message_ = std::move(action); }

  // Any thread.
  void emit(std::string_view name, const OJson& payload) override;

  // The script that defines window.__kestrune in the page.
  static const char* page_script();

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  bool shows_app_page() const;
  void handle(const std::string& text, JSCValue* message, WebKitScriptMessageReply* reply);

  MainQueue& queue_;
  Dispatcher* dispatcher_ = nullptr;
  WebKitWebView* view_ = nullptr;
  const std::thread::id main_thread_;
  std::function<void()> first_message_;
};

}  // namespace kestrune::shell
