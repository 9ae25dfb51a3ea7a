// The theme the window opens in: the one the app's page last said it showed, remembered in the data folder,
// so that the window and the web view are drawn in the page's own background colour before the page paints
// (at start and when the page is loaded again after a crash).
#pragma once

#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kestrune::shell {

enum class WindowTheme { Dark, Light };

// The remembered theme; dark when none is remembered (the page's own default).
WindowTheme remembered_window_theme();

// Remembers the theme the page shows ("dark" or "light"; anything else is ignored), writing the file only
// when it changes, and paints `window` and `view` (either may be null) in it. Main thread.
void remember_window_theme(std::string_view name, GtkWidget* window, WebKitWebView* view);

// Draws the background of `window` and `view` (either may be null) in the theme's colour.
void paint_window_theme(WindowTheme theme, GtkWidget* window, WebKitWebView* view);

}  // namespace kestrune::shell
