// The tray icon with its two-entry menu, through the app-indicator library loaded at run time.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace kestrune::shell {

struct TrayActions {
  std::function<void()> show;  // "Show Kestrune"
  std::function<void()> quit;  // "Quit"
};

// Builds the tray icon: icon = the app icon (written to `icon_dir` as kestrune.png so the desktop can read
// it), title "Kestrune", the menu "Show Kestrune" then "Quit". The icon lives for the rest of the run.
// Returns the failure's text, or nullopt on success.
std::optional<std::string> build_tray(const std::string& icon_dir, TrayActions actions);

}  // namespace kestrune::shell
