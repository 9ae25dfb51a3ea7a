// The web view's rules that need no GTK: which address is the app's own page, which embedded asset answers
// a request, its MIME type, and what happens to a navigation the page starts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrune {

// The app's own pages are served at kestrune://app/<path>.
inline constexpr std::string_view kAppScheme = "kestrune";
inline constexpr std::string_view kAppHost = "app";
// The page's commands are POSTed to this path of the app's address, with the header below; no asset is
// served there.
inline constexpr std::string_view kCommandPath = "/.command";
inline constexpr std::string_view kCommandHeader = "X-Kestrune-Command";
// The page says which theme it shows ("dark" or "light") by POSTing its name to this path, with the command
// header, so that the window opens in it next time.
inline constexpr std::string_view kWindowThemePath = "/.window-theme";
// The start page: index.html, at the root route of the front end.
inline constexpr std::string_view kAppStartUri = "kestrune://app/";

// The Content-Security-Policy of the app's pages: everything only from the app itself, so nothing a page
// shows, model output included, can make the view fetch or run anything from outside. No frames, objects,
// form submissions or <base>; images may also be data: addresses, styles may also be inline (the start
// frame's markup and the components carry style attributes), and the inline scripts allowed are those of
// `script_hashes` (CSP hash sources, "'sha256-...'", separated by blanks), which the front end's build lists.
std::string app_content_security_policy(std::string_view script_hashes);

// The lower-cased scheme of `uri` ("" when it has none).
std::string uri_scheme(std::string_view uri);

// True when `uri` is a page of the app itself (scheme and host match, any path).
bool is_app_uri(std::string_view uri);

// True for the schemes the link opener hands to the user's default application: http, https, mailto, tel.
bool opens_externally(std::string_view uri);

// The asset that answers a request for `uri_path` (the path of a kestrune://app/ address, "/" first).
// Returns the path inside the asset tree without a leading slash ("index.html", "assets/app.js").
// The query and fragment are dropped and %-escapes decoded. A path naming no existing asset (an address of
// one of the front end's routes, say) answers "index.html"; so does any path with a ".." segment.
std::string asset_for_path(std::string_view uri_path, const std::function<bool(const std::string&)>& exists);

// The Content-Type for an asset, chosen by its file name's extension; text types carry "; charset=utf-8".
std::string mime_type_for(std::string_view asset_path);

// True when `uri` shows the app's page: an address of the app that is not one of its private paths (commands,
// the window theme) and names no file other than index.html (the routes of the front end do not).
// `exists` says whether an asset of that name is embedded, as for asset_for_path.
bool is_app_page(std::string_view uri, const std::function<bool(const std::string&)>& exists);

// What the view was asked to do.
struct Navigation {
  std::string uri;
  bool new_window = false;    // the target is a new window (target="_blank", window.open)
  bool link_click = false;    // started by activating a link
  unsigned mouse_button = 0;  // 1 = primary, 0 = none
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool form = false;          // a form's submission
};

enum class NavigationVerdict {
  Allow,           // the view goes ahead
  Refuse,          // nothing happens
  OpenExternally,  // cancelled in the view; the address opens in the default application
};

// The view only ever shows the app's page (is_app_page; `exists` as there). A primary-button link click
// (without Alt or Meta) that targets a new window or is made with Ctrl or Shift held opens an http, https,
// mailto or tel address in the default application; so does any plain link click on such an address that
// would leave the app. Everything else that leaves the app's page, any form submission, and anything that
// asks for a new window is refused.
NavigationVerdict judge_navigation(const Navigation& navigation, const std::function<bool(const std::string&)>& exists);

}  // namespace kestrune
