// The floor for a desktop app built on GTK 3 and WebKitGTK 4.1: one window with one web view showing an
// empty page from a custom URI scheme; the page sends one script message, which a with-reply handler
// answers. The shell benchmark starts this program in turn with kestrune and compares the two.
//
//   bare_window              website data kept in memory only (the least WebKit can do)
//   bare_window --persistent website data kept on disk under the XDG data and cache folders, as an app that
//                            keeps local storage across runs must
//
// With BENCH_LOG naming a file, it writes the same start-up marks as kestrune does for KESTRUNE_BENCH_LOG:
// "<mark> <CLOCK_MONOTONIC nanoseconds>", for start, gtk, window, committed, command and paint (two animation
// frames after the page's body exists, through a script injected only then, as kestrune marks its first paint).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

std::FILE* bench_log = nullptr;

void mark(const char* name) {
  if (!bench_log) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(bench_log, "%s %lld\n", name, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(bench_log);
}

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Bare</title></head>
<body><script>
window.webkit.messageHandlers.bare.postMessage('{"name":"ready","args":{}}').then((answer) => {
  document.title = answer;
});
</script></body></html>
)HTML";

constexpr const char* kPaintScript = R"JS((() => {
  const mark = () => requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.bare_bench.postMessage('paint')));
  if (document.body) return mark();
  const observer = new MutationObserver(() => {
    if (!document.body) return;
    observer.disconnect();
    mark();
  });
  observer.observe(document, { childList: true, subtree: true });
})();)JS";

void on_bench_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer) {
  char* name = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  if (name && std::strcmp(name, "paint") == 0) mark("paint");
  g_free(name);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  GBytes* bytes = g_bytes_new_static(kPage, std::strlen(kPage));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(kPage)));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  mark("command");
  char* text = jsc_value_to_string(message);
  g_free(text);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "{\"ok\":true,\"value\":null}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) mark("committed");
}

gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer) {
  mark("window");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  const char* log_path = std::getenv("BENCH_LOG");
  if (log_path && *log_path) bench_log = std::fopen(log_path, "ae");
  mark("start");
  bool persistent = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--persistent") == 0) persistent = true;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  mark("gtk");

  WebKitWebsiteDataManager* data =
      persistent ? webkit_website_data_manager_new(
                       "base-data-directory", (std::string(g_get_user_data_dir()) + "/bare-window").c_str(),
                       "base-cache-directory", (std::string(g_get_user_cache_dir()) + "/bare-window").c_str(), nullptr)
                 : webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, "bare", &serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
  if (bench_log) {
    WebKitUserScript* script = webkit_user_script_new(kPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::bare_bench", G_CALLBACK(on_bench_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bare_bench");
  }

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_window_mapped), nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
