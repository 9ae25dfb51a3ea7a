#include "lib/shell/bench_log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kestrune::shell {

namespace {

constexpr const char* kMarkChannel = "kestrune_bench";

// Module scripts fire "load" once they have run; the first child of #root is the first content of the page
// (the start frame written into index.html), two animation frames later it has been painted; "live" is
// React's first commit, which replaces the start frame, followed by "route:" and the route it shows.
constexpr const char* kMarkScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.kestrune_bench;
  const mark = (name) => channel.postMessage(name);
  document.addEventListener('load', (event) => {
    const script = event.target;
    if (script instanceof HTMLScriptElement && script.type === 'module') mark('bundle');
  }, true);
  let rendered = false;
  const observer = new MutationObserver(() => {
    const root = document.getElementById('root');
    if (!root || !root.firstChild) return;
    if (!rendered) {
      rendered = true;
      mark('render');
      requestAnimationFrame(() => requestAnimationFrame(() => mark('paint')));
    }
    if (root.querySelector('[data-start-frame]')) return;
    observer.disconnect();
    mark('live');
    mark('route:' + location.pathname);
  });
  observer.observe(document, { childList: true, subtree: true });
})();)JS";

std::FILE* log_file() {
  static std::FILE* const file = []() -> std::FILE* {
    const char* path = std::getenv("KESTRUNE_BENCH_LOG");
    return path && *path ? std::fopen(path, "ae") : nullptr;
  }();
  return file;
}

void on_mark(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer) {
  char* name = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  if (name) bench_mark(name);
  g_free(name);
}

}  // namespace

bool bench_log_enabled() { return log_file() != nullptr; }

void bench_mark(const char* name) {
  std::FILE* file = log_file();
  if (!file) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(file, "%s %lld\n", name, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(file);
}

void install_page_marks(WebKitUserContentManager* content) {
  if (!bench_log_enabled()) return;
  WebKitUserScript* script = webkit_user_script_new(kMarkScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::kestrune_bench", G_CALLBACK(on_mark), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kMarkChannel);
}

}  // namespace kestrune::shell
