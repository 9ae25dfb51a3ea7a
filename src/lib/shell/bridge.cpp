#include "lib/shell/bridge.h"

#include <memory>
#include <string>
#include <utility>

#include "lib/core/webview_policy.h"
#include "lib/shell/bench_log.h"

namespace kestrune::shell {

namespace {

constexpr const char* kChannel = "kestrune";

// Runs in the page before any of its own scripts. invoke() answers with the command's JSON result or
// rejects with the plain error text; listen() resolves with the function that removes the handler.
constexpr const char* kPageScript = R"JS((() => {
  'use strict';
  if (window.__kestrune) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.kestrune : undefined;
  const listeners = new Map();

  const invoke = (name, args) => {
    if (!channel) return Promise.reject('The command channel is not available');
    let message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return channel.postMessage(message).then(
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

  Object.defineProperty(window, '__kestrune', { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__kestrune_deliver', { value: deliver });
})();)JS";

// A reply the page waits for; answered once, on the main thread.
class PendingReply {
 public:
  PendingReply(JSCValue* message, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Reply& reply) {
    std::string envelope;
    if (reply.ok) {
      envelope = "{\"ok\":true,\"value\":" + reply.text + "}";
    } else {
      OJson error;
      error["ok"] = false;
      error["error"] = reply.text;
      envelope = dump_compact(error);
    }
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
};

}  // namespace

Bridge::Bridge(MainQueue& queue)
    : queue_(queue), main_thread_(std::this_thread::get_id()) {}

const char* Bridge::page_script() { return kPageScript; }

void Bridge::install(WebKitUserContentManager* content) {
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::kestrune", G_CALLBACK(&Bridge::on_message), this);
}

bool Bridge::shows_app_page() const {
  if (!view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_app_uri(uri);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  bench_mark("command");
  if (bridge->first_message_) std::exchange(bridge->first_message_, nullptr)();
  // Only the app's own page may run commands; anything else the view shows is not answered.
  if (!bridge->shows_app_page() || !bridge->dispatcher_) return FALSE;
  char* text = jsc_value_to_string(message);
  std::string owned = text ? text : "";
  g_free(text);
  bridge->handle(owned, message, reply);
  return TRUE;
}

void Bridge::handle(const std::string& text, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(message, reply);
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
  queue_.post([this, name = std::string(name), text = dump_compact(payload)]() {
    if (!shows_app_page()) return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "name", g_variant_new_string(name.c_str()));
    g_variant_dict_insert_value(&arguments, "payload", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(view_, kDeliverBody, -1, g_variant_dict_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace kestrune::shell
