/*
 * Puts an icon with a small menu in the desktop's tray through a library opened at run time, so
 * that a missing library becomes an error text instead of a load failure. build_tray resolves the
 * library's functions first, then moves the actions to the heap, builds the menu around them,
 * writes the icon file and only at the end makes the indicator visible. A click comes back through
 * GTK's "activate" signal carrying a pointer to the stored action.
 */
#include "lib/shell/tray.h"

#include <dlfcn.h>

#include "lib/shell/assets.h"
#include "platform/fs.h"

namespace kestrune::shell {

namespace {

// The parts of the app-indicator interface used here; both libraries share it.
using IndicatorNew = GObject* (*)(const gchar* id, const gchar* icon_name, int category);
using IndicatorSetStatus = void (*)(GObject* indicator, int status);
using IndicatorSetMenu = void (*)(GObject* indicator, GtkMenu* menu);
using IndicatorSetTitle = void (*)(GObject* indicator, const gchar* title);
using IndicatorSetThemePath = void (*)(GObject* indicator, const gchar* path);
using IndicatorSetSecondaryTarget = void (*)(GObject* indicator, GtkWidget* menu_item);

// The library's header is not included, so its enum values are repeated here as plain ints and
// must match the library's own.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// Null until load_indicator fills it. In a result it returns, only `set_secondary_target` can
// still be null, so that one is tested before use.
struct Indicator {
  IndicatorNew create = nullptr;
  IndicatorSetStatus set_status = nullptr;
  IndicatorSetMenu set_menu = nullptr;
  IndicatorSetTitle set_title = nullptr;
  IndicatorSetThemePath set_theme_path = nullptr;
  IndicatorSetSecondaryTarget set_secondary_target = nullptr;
};

// Tries the names in order and takes the first library with the needed functions. `failure`
// gathers one reason per failed name, joined by "; ", and may be non-empty even on success.
std::optional<Indicator> load_indicator(std::string& failure) {
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at a later
    // call.
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      failure += std::string(failure.empty() ? "" : "; ") + dlerror();
      continue;
    }
    Indicator indicator;
    indicator.create = reinterpret_cast<IndicatorNew>(dlsym(library, "app_indicator_new"));
    indicator.set_status = reinterpret_cast<IndicatorSetStatus>(dlsym(library, "app_indicator_set_status"));
    indicator.set_menu = reinterpret_cast<IndicatorSetMenu>(dlsym(library, "app_indicator_set_menu"));
    indicator.set_title = reinterpret_cast<IndicatorSetTitle>(dlsym(library, "app_indicator_set_title"));
    indicator.set_theme_path =
        reinterpret_cast<IndicatorSetThemePath>(dlsym(library, "app_indicator_set_icon_theme_path"));
    indicator.set_secondary_target = reinterpret_cast<IndicatorSetSecondaryTarget>(
        dlsym(library, "app_indicator_set_secondary_activate_target"));
    if (indicator.create && indicator.set_status && indicator.set_menu && indicator.set_title &&
        indicator.set_theme_path) {
      return indicator;  // the library stays loaded for the rest of the run
    }
    failure += std::string(failure.empty() ? "" : "; ") + name + " lacks the app-indicator functions";
    dlclose(library);
  }
  return std::nullopt;
}

// Puts the app icon where the desktop's tray host can read it; the tray shows a blank icon otherwise.
void write_icon(const std::string& icon_dir) {
  GBytes* bytes = icon_bytes("128x128.png");
  if (!bytes) bytes = icon_bytes("32x32.png");
  if (!bytes) return;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The size is passed explicitly because PNG data contains zero bytes, which would end a C string
  // early.
  atomic_write(std::filesystem::path(icon_dir) / "kestrune.png", std::string(data, size), 0644);
  g_bytes_unref(bytes);
}

void on_activate(GtkMenuItem*, gpointer action) { (*static_cast<std::function<void()>*>(action))(); }

// The signal keeps only the address of `action`, so the function must stay at that address for as
// long as the entry can be clicked.
GtkWidget* menu_entry(const char* label, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), action);
  return item;
}

}  // namespace

std::optional<std::string> build_tray(const std::string& icon_dir, TrayActions actions) {
  std::string failure;
  auto indicator = load_indicator(failure);
  if (!indicator) return "Failed to load the tray icon library: " + failure;

  // The actions live as long as the tray: for the rest of the run.
  auto* kept = new TrayActions(std::move(actions));
  GtkWidget* show = menu_entry("Show Kestrune", &kept->show);
  GtkWidget* quit = menu_entry("Quit", &kept->quit);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  // GTK 3 widgets start hidden; without this the menu would open with no entries.
  gtk_widget_show_all(menu);

  write_icon(icon_dir);
  // The icon name has no extension: with the theme path set below, "kestrune" leads to the
  // kestrune.png just written.
  GObject* tray = indicator->create("io.kestrune.app", "kestrune", kCategoryApplicationStatus);
  if (!tray) return std::string("Failed to build the tray icon");
  indicator->set_theme_path(tray, icon_dir.c_str());
  indicator->set_title(tray, "Kestrune");
  indicator->set_menu(tray, GTK_MENU(menu));
  // A middle click on the icon shows the window, the one click the indicator reports.
  if (indicator->set_secondary_target) indicator->set_secondary_target(tray, show);
  // A new indicator is passive, which hosts do not show. Activating it last means it appears with
  // its icon, title and menu in place.
  indicator->set_status(tray, kStatusActive);
  return std::nullopt;
}

}  // namespace kestrune::shell
