#include "lib/shell/run.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/core/app.h"
#include "lib/core/lifecycle.h"
#include "chat/streams.h"
#include "lib/core/webview_policy.h"
#include "lib/shell/assets.h"
#include "lib/shell/bench_log.h"
#include "lib/shell/bridge.h"
#include "lib/shell/links.h"
#include "lib/shell/main_queue.h"
#include "lib/shell/tray.h"
#include "lib/shell/window_theme.h"
#include "platform/fs.h"
#include "server/paths.h"

namespace kestrune {

namespace {

constexpr const char* kIdentifier = "io.kestrune.app";

struct Options {
  bool automation = false;
};

// Everything the running application holds. Built once and kept until the process ends.
struct Shell {
  shell::MainQueue queue;
  shell::Bridge bridge{queue};
  std::unique_ptr<App> app;

  // What start-up registers before the window exists, applied when the shell runs.
  bool link_opener = false;
  std::function<std::optional<std::string>()> setup;
  bool window_events = false;
  bool setup_scheduled = false;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool view_handed_to_automation = false;
  bool crash_reload_loading = false;  // the page loaded again after a crash has not finished loading
  gint64 crash_reload_loaded = 0;     // when it had, monotonic microseconds
  std::string crash_reload_uri;   // the page the view shows again after a crash
  int exit_code = 0;
};

std::string user_folder(const char* base) { return std::string(base) + "/" + kIdentifier; }

void show_window(Shell& shell) {
  if (!shell.window) return;
  gtk_widget_show(shell.window);
  gtk_window_present(GTK_WINDOW(shell.window));
}

void quit(Shell& shell, int code) {
  shell.exit_code = code;
  gtk_main_quit();
}

// How long the app's end waits for the chat replies still streaming to be kept.
constexpr auto kChatStreamsEndWait = std::chrono::seconds(3);

// A reply still streaming is kept, marked as cut off, before the server is ended and the app goes. The
// wait is bounded: a stream held up elsewhere (in a tool's call) is left behind.
void end_chat_streams(Shell& shell) {
  if (!shell.app) return;
  // The page will not take in another event: those the streams still send must not wait for it.
  shell.bridge.forget_backlog();
  if (std::size_t left = shell.app->chat_streams().end_all(kChatStreamsEndWait)) {
    std::fprintf(stderr, "Kestrune: %zu chat stream(s) did not end in time; their replies are not kept\n", left);
  }
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.bridge.set_view(nullptr);
  shell.view = nullptr;
  shell.window = nullptr;
  if (shell.window_events) end_chat_streams(shell);
  if (shell.window_events && shell.app) kill_recorded_server(shell.app->server());
  quit(shell, 0);
}

// The page (or an automation session) asked to close the window.
void on_view_close(WebKitWebView*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.window) gtk_widget_destroy(shell.window);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // The session drives the one window; it gets no others.
  if (!shell.view || shell.view_handed_to_automation) return nullptr;
  shell.view_handed_to_automation = true;
  show_window(shell);
  return shell.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  // The context has one session at a time: a new one follows a session that ended (a session ends with
  // the web process its page ran in) and drives the window in its place.
  static_cast<Shell*>(data)->view_handed_to_automation = false;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Kestrune");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer) {
  shell::bench_mark("window");
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) shell::bench_mark("committed");
  auto& shell = *static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_FINISHED && shell.crash_reload_loading) {
    shell.crash_reload_loading = false;
    shell.crash_reload_loaded = g_get_monotonic_time();
  }
}

// The web process ended (killed, crashed, out of memory): the page is gone and the view would stay blank.
// The app's page is loaded again, at the route it showed, and says once that it was reloaded after a crash.
// A page loaded again that ends its process at once (before it has loaded, or within 10 s after: how long
// the load itself took on a busy machine does not count) is loaded again only after a pause and at the
// start page, so it cannot keep the process busy.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ended on purpose (the window closing)
  std::fprintf(stderr, "Kestrune: the web process ended (%s); loading the page again\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed or killed");
  shell.bridge.forget_backlog();
  shell.bridge.tell_next_load_of_crash();
  const gint64 now = g_get_monotonic_time();
  const bool soon_again = shell.crash_reload_loading ||
                          (shell.crash_reload_loaded != 0 && now - shell.crash_reload_loaded < 10 * G_USEC_PER_SEC);
  shell.crash_reload_loading = true;
  // The view keeps the address the page last showed (its routes change it without a load); only a page of
  // the app is shown again.
  const char* shown = webkit_web_view_get_uri(view);
  shell.crash_reload_uri = !soon_again && shown && is_app_page(shown, shell::is_ui_asset) ? shown : kAppStartUri;
  g_timeout_add(
      soon_again ? 5000 : 0,
      [](gpointer data) -> gboolean {
        auto& shell = *static_cast<Shell*>(data);
        if (shell.view) webkit_web_view_load_uri(shell.view, shell.crash_reload_uri.c_str());
        return G_SOURCE_REMOVE;
      },
      &shell);
}

void set_window_icon() {
  GList* icons = nullptr;
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
    if (GdkPixbuf* icon = shell::load_icon(name)) icons = g_list_append(icons, icon);
  }
  if (!icons) return;
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

void create_window(Shell& shell, const Options& options) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", user_folder(g_get_user_data_dir()).c_str(),  //
      "base-cache-directory", user_folder(g_get_user_cache_dir()).c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  shell::register_app_scheme(context, [&shell](WebKitURISchemeRequest* request) { shell.bridge.take_request(request); });
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  shell.bridge.install(content);
  shell::install_page_marks(content);

  // Every resource comes from memory through the app scheme: caching it again only costs memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  // The page is a plain document UI: drawing it without the GPU compositor starts the web process faster
  // and keeps tens of MiB of compositor buffers out of it. An automation session keeps the compositor:
  // WebKitWebDriver's screenshots take seconds without it, unless KESTRUNE_BENCH_NO_COMPOSITOR is set (a
  // benchmark that takes no screenshots measures the view as users get it). No back-forward cache (the app
  // never leaves its one page), no media, audio or WebGL, no site quirks.
  const char* no_compositor = std::getenv("KESTRUNE_BENCH_NO_COMPOSITOR");
  if (!options.automation || (no_compositor && *no_compositor)) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                                 //
                                            "web-context", context,                                //
                                            "user-content-manager", content,                       //
                                            "settings", settings,                                  //
                                            "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);  // the view keeps it
  const auto theme = shell::remembered_window_theme();
  shell::paint_window_theme(theme, nullptr, shell.view);
  shell.bridge.set_view(shell.view);
  shell.bridge.on_window_theme([&shell](const std::string& name) {
    shell::remember_window_theme(name, shell.window, shell.view);
  });
  if (shell.link_opener) shell::install_link_opener(shell.view);
  g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);

  set_window_icon();
  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(shell.window, "main");
  shell::paint_window_theme(theme, shell.window, nullptr);
  gtk_window_set_role(GTK_WINDOW(shell.window), "main");
  gtk_window_set_title(GTK_WINDOW(shell.window), "Kestrune");
  gtk_window_set_default_size(GTK_WINDOW(shell.window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "destroy", G_CALLBACK(on_window_destroyed), &shell);
  if (shell::bench_log_enabled()) g_signal_connect(shell.window, "map-event", G_CALLBACK(on_window_mapped), nullptr);

  const std::string start(kAppStartUri);
  webkit_web_view_load_uri(shell.view, start.c_str());
}

// Runs the setup step (the tray) once, when the main loop is idle.
void run_setup_once(Shell& shell) {
  if (shell.setup_scheduled) return;
  shell.setup_scheduled = true;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto& shell = *static_cast<Shell*>(data);
        if (auto failure = shell.setup()) {
          std::fprintf(stderr, "Failed to start Kestrune: %s\n", failure->c_str());
          std::fflush(nullptr);
          _exit(1);
        }
        shell::bench_mark("tray");
        return G_SOURCE_REMOVE;
      },
      &shell, nullptr);
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      options.automation = true;
    } else {
      std::fprintf(stderr, "Unknown option: %s\n", argv[i]);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int run(int argc, char** argv) {
  shell::bench_mark("start");
  // A peer that closes its end of a pipe or socket must give an error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // The web processes inherit this environment. Their JavaScript runs without JavaScriptCore's top
  // optimising tier: the page is interface code that the lower tiers run as fast here (chat and Browse
  // timings are unchanged), while what that tier compiles, and compiles with, stays in the web process for
  // as long as the window is open. Set before any thread starts; a value the user set stands.
  setenv("JSC_useFTLJIT", "0", 0);

  if (!home_dir()) {
    std::fprintf(stderr, "No home directory\n");
    return 1;
  }
  // A failure shows up in the commands that use the folders.
  create_private_dir(kestrune_dir());
  create_dirs(models_dir());

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Failed to start Kestrune: cannot open the display\n");
    return 1;
  }
  shell::bench_mark("gtk");
  auto options = parse_options(argc, argv);
  if (!options) return 2;
  g_set_application_name("Kestrune");
  shell::register_assets();

  // Kept for the whole run; the process ends without taking it down.
  auto& app_shell = *new Shell;

  app_shell.link_opener = true;
  app_shell.setup = [&app_shell]() {
    return shell::build_tray(user_folder(g_get_user_cache_dir()) + "/tray",
                             {[&app_shell]() { show_window(app_shell); }, [&app_shell]() { quit(app_shell, 0); }});
  };
  // The shared state is built on a helper thread while the web view starts its processes and loads the
  // page; the window is shown only once the state stands, and a failure ends the program before that.
  std::string state_failure;
  std::thread state([&app_shell, &state_failure]() {
    try {
      app_shell.app = std::make_unique<App>(app_shell.bridge);  // ServerState, the chat store, the MCP list
    } catch (const std::exception& e) {
      state_failure = e.what();
    }
  });
  create_window(app_shell, *options);
  shell::bench_mark("view");
  state.join();
  if (!app_shell.app) {
    std::fprintf(stderr, "%s\n", state_failure.c_str());
    std::fflush(nullptr);
    _exit(1);
  }
  shell::bench_mark("state");
  app_shell.bridge.use_dispatcher(app_shell.app->dispatcher());
  app_shell.window_events = true;
  gtk_widget_show_all(app_shell.window);

  // The tray waits until the page has sent its first command, i.e. has rendered, so it never holds up the
  // first paint; a page that sends none still gets it a few seconds after start.
  app_shell.bridge.on_first_message([&app_shell]() { run_setup_once(app_shell); });
  g_timeout_add_seconds(
      3,
      [](gpointer data) -> gboolean {
        run_setup_once(*static_cast<Shell*>(data));
        return G_SOURCE_REMOVE;
      },
      &app_shell);
  gtk_main();

  // However the run ends (window closed, tray menu), no reply streaming is lost and no MCP server the user
  // started is left behind.
  end_chat_streams(app_shell);
  kill_kept_mcp_servers(app_shell.app->mcp());
  std::fflush(nullptr);
  _exit(app_shell.exit_code);
}

}  // namespace kestrune
