/*
 * Keeps the window's background in step with the page's theme, also across runs. The theme is read
 * from a small file on first use and held in a static; remember_window_theme then changes the
 * static, the file and the widgets, in that order. Painting sets both the web view's own
 * background and the window's CSS from one colour.
 */
#include "lib/shell/window_theme.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "server/paths.h"

namespace kestrune::shell {

namespace {

// The page's background in each theme (--theme-surface in ui/src/index.css).
constexpr const char* kDarkBackground = "#0f1117";
constexpr const char* kLightBackground = "#fafafa";

std::filesystem::path theme_path() { return kestrune_dir() / "window-theme"; }

// The match is exact: "dark" followed by a line feed is no theme.
std::optional<WindowTheme> theme_named(std::string_view name) {
  if (name == "dark") return WindowTheme::Dark;
  if (name == "light") return WindowTheme::Light;
  return std::nullopt;
}

// What the file says, read once and then kept up to date by remember_window_theme.
WindowTheme& current() {
  static WindowTheme theme = [] {
    // Seven characters are enough: "light" has five, and longer text still fails to match once cut
    // ("lightning" is read as "lightni"). A missing file gives zero characters and so Dark.
    std::ifstream in(theme_path());
    char text[8] = {};
    in.read(text, sizeof text - 1);
    return theme_named(std::string_view(text, static_cast<std::size_t>(in.gcount()))).value_or(WindowTheme::Dark);
  }();
  return theme;
}

}  // namespace

WindowTheme remembered_window_theme() { return current(); }

void remember_window_theme(std::string_view name, GtkWidget* window, WebKitWebView* view) {
  const auto theme = theme_named(name);
  if (!theme || *theme == current()) return;
  // Set before the write, so a failed write still leaves this run with the right theme.
  current() = *theme;
  if (auto failure = atomic_write(theme_path(), std::string(name), 0600)) {
    std::fprintf(stderr, "Kestrune: could not remember the theme in %s: %s\n", theme_path().c_str(), failure->c_str());
  }
  paint_window_theme(*theme, window, view);
}

void paint_window_theme(WindowTheme theme, GtkWidget* window, WebKitWebView* view) {
  const char* colour = theme == WindowTheme::Light ? kLightBackground : kDarkBackground;
  GdkRGBA rgba;
  gdk_rgba_parse(&rgba, colour);
  if (view) webkit_web_view_set_background_color(view, &rgba);
  if (!window) return;
  // One provider on the window, reloaded when the theme changes.
  static GtkCssProvider* provider = nullptr;
  // The provider is attached once, to the first window given; later calls only replace its CSS.
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string css = std::string("window { background-color: ") + colour + "; }";
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

}  // namespace kestrune::shell
