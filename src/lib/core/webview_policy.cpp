/*
 * Decides by string work alone what an address means to the web view: whether it belongs to the
 * app, which asset name answers it, and whether a navigation goes ahead, is refused or leaves for
 * another program. judge_navigation relies on is_app_page, which narrows is_app_uri and then asks
 * asset_for_path what would be served, so navigation and serving share one path rule. Nothing here
 * keeps state between calls; whether an asset exists is asked through the caller's `exists`.
 */
#include "lib/core/webview_policy.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kestrune {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale, as that of std::tolower
// does.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes %XX escapes; a malformed escape is kept as it stands.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end is copied as it stands. "%2e"
    // gives 2 * 16 + 14 = 46, a dot. The output is not decoded again: "%252e" ends as "%2e".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string uri_scheme(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  auto scheme = uri.substr(0, colon);
  auto is_scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  // A colon at position 0 was turned away above, so scheme[0] exists.
  if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) return "";
  if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) return "";
  return to_lower(scheme);
}

bool is_app_uri(std::string_view uri) {
  if (uri_scheme(uri) != kAppScheme) return false;
  auto rest = uri.substr(kAppScheme.size() + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  return to_lower(authority) == kAppHost;
}

std::string app_content_security_policy(std::string_view script_hashes) {
  std::string scripts = "script-src 'self'";
  if (!script_hashes.empty()) {
    scripts.push_back(' ');
    scripts.append(script_hashes);
  }
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src 'self'; "
         "frame-src 'none'; object-src 'none'; form-action 'none'; base-uri 'none'";
}

bool is_app_page(std::string_view uri, const std::function<bool(const std::string&)>& exists) {
  if (!is_app_uri(uri)) return false;
  auto rest = uri.substr(uri.find("//") + 2);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return true;  // "kestrune://app" or "kestrune://app?x": the start page
  auto path = rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  // The private paths are compared decoded, so "/%2Ecommand" counts as "/.command". asset_for_path
  // gets the undecoded path because it decodes for itself; a second pass would change names
  // holding "%25".
  const auto decoded = percent_decode(path);
  if (decoded == kCommandPath || decoded == kWindowThemePath) return false;
  return asset_for_path(path, exists) == "index.html";
}

bool opens_externally(std::string_view uri) {
  static constexpr std::array<std::string_view, 4> schemes{"http", "https", "mailto", "tel"};
  auto scheme = uri_scheme(uri);
  return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

std::string asset_for_path(std::string_view uri_path, const std::function<bool(const std::string&)>& exists) {
  static const std::string index = "index.html";
  auto cut = uri_path.find_first_of("?#");
  auto path = percent_decode(uri_path.substr(0, cut));

  std::string clean;
  std::size_t start = 0;
  // `<=` lets the last segment, which no slash ends, run through the loop too; `start` then
  // becomes size + 1 and ends it. "/assets//./app.js" comes out as "assets/app.js".
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    auto segment = std::string_view(path).substr(start, slash - start);
    start = slash + 1;
    if (segment.empty() || segment == ".") continue;
    // Checked after decoding, so "%2e%2e" is caught like "..". A NUL would cut the name short
    // wherever it is passed on as a C string.
    if (segment == ".." || segment.find('\0') != std::string_view::npos) return index;
    if (!clean.empty()) clean.push_back('/');
    clean.append(segment);
  }
  if (clean.empty() || !exists(clean)) return index;
  return clean;
}

std::string mime_type_for(std::string_view asset_path) {
  static const std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"xml", "application/xml"},
  }};
  auto slash = asset_path.rfind('/');
  auto name = slash == std::string_view::npos ? asset_path : asset_path.substr(slash + 1);
  auto dot = name.rfind('.');
  // Only the last path component is searched, so a dot in a directory name does not count, and a
  // name whose only dot comes first, such as ".command", has no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  auto ext = to_lower(name.substr(dot + 1));
  for (const auto& [known, type] : types) {
    if (ext == known) return std::string(type);
  }
  return "application/octet-stream";
}

NavigationVerdict judge_navigation(const Navigation& navigation, const std::function<bool(const std::string&)>& exists) {
  const bool primary_click = navigation.link_click && navigation.mouse_button == 1 && !navigation.alt && !navigation.meta;
  // Must come before the new-window refusal below, which would otherwise swallow a click on a
  // target="_blank" link. A Ctrl click on one of the app's own routes fails opens_externally and
  // goes on to the checks below.
  if (primary_click && (navigation.new_window || navigation.ctrl || navigation.shift) && opens_externally(navigation.uri)) {
    return NavigationVerdict::OpenExternally;
  }
  if (navigation.new_window || navigation.form) return NavigationVerdict::Refuse;
  if (is_app_page(navigation.uri, exists)) return NavigationVerdict::Allow;
  // Needs a link click: a script that sets the location to an https address falls through to
  // Refuse.
  if (navigation.link_click && opens_externally(navigation.uri)) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

}  // namespace kestrune
