/*
 * Fixes the rules for what the app's web view may load, show and open. Addresses are first sorted
 * into the app's own and those meant for other programs; paths are then mapped to bundled files
 * and their MIME types. The navigation verdict combines these questions with how the navigation
 * came about. A small lookup function plays the part of the bundled files, so the tests need no
 * real assets.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/core/webview_policy.h"

namespace kestrune {
namespace {

TEST(WebviewPolicy, AppUriIsSchemeAndHostOnly) {
  struct Case {
    const char* uri;
    bool app;
  };
  // Scheme and host are compared without regard to case, and the host must match as a whole:
  // "app.evil.example" and "apps" both begin with "app" but are not the app. "kestrune:app" has no
  // host part at all.
  for (const auto& c : std::initializer_list<Case>{
           {"kestrune://app/", true},
           {"kestrune://app/index.html", true},
           {"kestrune://app/chat?x=1#y", true},
           {"KESTRUNE://APP/chat", true},
           {"kestrune://app", true},
           {"kestrune://app.evil.example/", false},
           {"kestrune://apps/", false},
           {"kestrune://other/index.html", false},
           {"kestrune:app/index.html", false},
           {"https://app/index.html", false},
           {"about:blank", false},
           {"", false},
       }) {
    EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
  }
}

TEST(WebviewPolicy, ExternalSchemes) {
  for (const char* uri : {"http://example.com", "HTTPS://example.com/x", "mailto:a@b.c", "tel:+123"}) {
    EXPECT_TRUE(opens_externally(uri)) << uri;
  }
  // The scheme is matched in full, so "httpx" does not pass as "http". The app's own scheme is not
  // external either.
  for (const char* uri : {"file:///etc/passwd", "javascript:alert(1)", "kestrune://app/", "ftp://x", "data:text/html,x",
                          "httpx://x", "no scheme", ""}) {
    EXPECT_FALSE(opens_externally(uri)) << uri;
  }
}

TEST(WebviewPolicy, AssetForPath) {
  const std::set<std::string> assets{"index.html", "assets/app-1.js", "assets/a b.css", "favicon.svg"};
  // Names are relative to the asset root, without a leading slash, so a path must be normalised
  // before it is looked up.
  auto exists = [&](const std::string& name) { return assets.count(name) != 0; };
  struct Case {
    const char* path;
    const char* asset;
  };
  // The query and fragment are cut off, escapes decoded, and empty or "." parts dropped:
  // "//assets/./app-1.js" becomes "assets/app-1.js". A path that names no asset gives index.html
  // rather than an error, so that a front end route can be loaded directly. A missing script
  // therefore also gets the page.
  for (const auto& c : std::initializer_list<Case>{
           {"/", "index.html"},
           {"", "index.html"},
           {"/index.html", "index.html"},
           {"/assets/app-1.js", "assets/app-1.js"},
           {"//assets/./app-1.js", "assets/app-1.js"},
           {"/assets/app-1.js?v=2#top", "assets/app-1.js"},
           {"/assets/a%20b.css", "assets/a b.css"},
           {"/favicon.svg", "favicon.svg"},
           {"/chat", "index.html"},                   // a route of the front end
           {"/settings/advanced", "index.html"},       // a nested route
           {"/assets/missing.js", "index.html"},       // no such file
           {"/assets/../index.html", "index.html"},    // never climbs out
           {"/%2e%2e/%2e%2e/etc/passwd", "index.html"},
           {"/assets/app-1.js%00.png", "index.html"},  // an embedded NUL names no file
       }) {
    EXPECT_EQ(asset_for_path(c.path, exists), c.asset) << c.path;
  }
}

TEST(WebviewPolicy, MimeTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The type follows the last extension of the last path part, ignoring case: "index.js.map"
  // counts as map, not js. A dot in a folder name or at the start of a file name makes no
  // extension, so these get the general binary type.
  for (const auto& c : std::initializer_list<Case>{
           {"index.html", "text/html; charset=utf-8"},
           {"assets/index-ABC.js", "text/javascript; charset=utf-8"},
           {"assets/index-ABC.css", "text/css; charset=utf-8"},
           {"assets/inter-latin-400-normal.woff2", "font/woff2"},
           {"assets/inter.woff", "font/woff"},
           {"assets/logo.svg", "image/svg+xml"},
           {"icons/32x32.PNG", "image/png"},
           {"manifest.json", "application/json"},
           {"assets/index.js.map", "application/json"},
           {"README", "application/octet-stream"},
           {".hidden", "application/octet-stream"},
           {"assets.d/file", "application/octet-stream"},
       }) {
    EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
  }
}

TEST(WebviewPolicy, AppPageIsIndexAtAnyRoute) {
  const std::set<std::string> assets{"index.html", "assets/app-1.js", "favicon.svg"};
  auto exists = [&](const std::string& name) { return assets.count(name) != 0; };
  struct Case {
    const char* uri;
    bool page;
  };
  // A page is an app address that resolves to index.html. The addresses beginning with a dot name
  // no asset and would fall back to the page too, so they must be excluded explicitly, also when
  // the dot is written as "%2E".
  for (const auto& c : std::initializer_list<Case>{
           {"kestrune://app/", true},
           {"kestrune://app", true},
           {"kestrune://app/index.html", true},
           {"kestrune://app/server/console?x=1#y", true},
           {"kestrune://app/.command", false},
           {"kestrune://app/.command?x=1", false},
           {"kestrune://app/%2Ecommand", false},
           {"kestrune://app/.window-theme", false},
           {"kestrune://app/assets/app-1.js", false},
           {"kestrune://app/favicon.svg", false},
           {"kestrune://other/", false},
           {"about:blank", false},
       }) {
    EXPECT_EQ(is_app_page(c.uri, exists), c.page) << c.uri;
  }
}

TEST(WebviewPolicy, ContentSecurityPolicyAllowsOnlyTheApp) {
  const auto policy = app_content_security_policy("'sha256-abc=' 'sha256-def='");
  // Each directive is searched for separately, so their order is free. The semicolon in an
  // expected text makes sure that nothing more follows in that directive; "base-uri" is listed
  // without one.
  for (const char* directive :
       {"default-src 'self';", "script-src 'self' 'sha256-abc=' 'sha256-def=';", "style-src 'self' 'unsafe-inline';",
        "img-src 'self' data:;", "font-src 'self';", "connect-src 'self';", "frame-src 'none';", "object-src 'none';",
        "form-action 'none';", "base-uri 'none'"}) {
    EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
  }
  // With no hashes there must be no stray space before the semicolon.
  EXPECT_NE(app_content_security_policy("").find("script-src 'self';"), std::string::npos);
}

TEST(WebviewPolicy, Navigation) {
  struct Case {
    const char* what;
    Navigation navigation;
    NavigationVerdict verdict;
  };
  using V = NavigationVerdict;
  auto exists = [](const std::string& name) { return name == "index.html" || name == "assets/app-1.js"; };
  // A plain left click on a link; the cases change single fields from here.
  auto click = [](const char* uri) {
    Navigation n;
    n.uri = uri;
    n.link_click = true;
    n.mouse_button = 1;
    return n;
  };
  // Takes the navigation by value and returns the changed copy.
  auto with = [](Navigation n, auto change) {
    change(n);
    return n;
  };
  // Leaving the app takes a link click and an external scheme: the same web address is opened
  // after a click but refused when a script goes there. Ctrl and shift do not change the verdict.
  // An app address is allowed only if it is a page, is not sent by a form and asks for no new
  // window. In the short initialisers the second value is new_window.
  for (const auto& c : std::initializer_list<Case>{
           {"the app's own route", click("kestrune://app/chat"), V::Allow},
           {"a script navigating within the app", Navigation{"kestrune://app/settings"}, V::Allow},
           {"a plain link to the web", click("https://example.com"), V::OpenExternally},
           {"a mail link", click("mailto:someone@example.com"), V::OpenExternally},
           {"a link opening a new window", with(click("https://example.com"), [](auto& n) { n.new_window = true; }),
            V::OpenExternally},
           {"ctrl-click", with(click("http://example.com"), [](auto& n) { n.ctrl = true; }), V::OpenExternally},
           {"shift-click", with(click("tel:+1555"), [](auto& n) { n.shift = true; }), V::OpenExternally},
           {"ctrl-click on an app route stays inside",
            with(click("kestrune://app/chat"), [](auto& n) { n.ctrl = true; }), V::Allow},
           {"new window for a non-opener scheme",
            with(click("file:///etc/passwd"), [](auto& n) { n.new_window = true; }), V::Refuse},
           {"new window from a middle click",
            with(click("https://example.com"), [](auto& n) {
              n.new_window = true;
              // Button 2 is the middle one. It is refused here although link_click is still set
              // and the scheme is external, so a new window depends on the button too.
              n.mouse_button = 2;
            }),
            V::Refuse},
           {"new window with alt held",
            with(click("https://example.com"), [](auto& n) {
              n.new_window = true;
              n.alt = true;
            }),
            V::Refuse},
           {"window.open from a script", Navigation{"https://example.com", true}, V::Refuse},
           {"a new window of the app itself", Navigation{"kestrune://app/", true}, V::Refuse},
           {"a script leaving for the web", Navigation{"https://evil.example"}, V::Refuse},
           {"a link to a local file", click("file:///etc/passwd"), V::Refuse},
           {"about:blank", Navigation{"about:blank"}, V::Refuse},
           {"another host on the app scheme", click("kestrune://evil/"), V::Refuse},
           {"the command address", Navigation{"kestrune://app/.command"}, V::Refuse},
           {"a form posted at the command address",
            with(Navigation{"kestrune://app/.command"}, [](auto& n) { n.form = true; }), V::Refuse},
           {"a form sent to an app route", with(Navigation{"kestrune://app/chat"}, [](auto& n) { n.form = true; }),
            V::Refuse},
           {"a form sent to the web", with(Navigation{"https://example.com"}, [](auto& n) { n.form = true; }),
            V::Refuse},
           {"one of the app's files", click("kestrune://app/assets/app-1.js"), V::Refuse},
       }) {
    // The lookup is passed along because the verdict must tell an app page from one of the app's
    // files.
    EXPECT_EQ(judge_navigation(c.navigation, exists), c.verdict) << c.what;
  }
}

}  // namespace
}  // namespace kestrune
