// The front end's files and the app icons, compiled into the executable as a GResource, and the handler
// of the kestrune:// scheme that serves the files to the web view.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace kestrune::shell {

// Makes the embedded files reachable. Call once, before anything reads them.
void register_assets();

// Serves kestrune://app/<path> from the embedded front end on `context`, each page with the app's
// Content-Security-Policy, and marks the scheme secure and CORS-enabled so the page is a secure context with
// working storage and fetch. Requests for the private addresses (commands, the window theme) go to
// `private_requests` instead, which must finish them.
void register_app_scheme(WebKitWebContext* context, std::function<void(WebKitURISchemeRequest*)> private_requests);

// True when the front end has a file of this name ("index.html", "assets/app.js").
bool is_ui_asset(const std::string& name);

// Finish a request of the app's scheme: with `bytes` (not taken) as a 200 answer of `content_type`, plus
// `headers` when given (taken); or with an error of `code` and `message`.
void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* content_type,
                       SoupMessageHeaders* headers = nullptr);
void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message);

// The embedded app icon of the given file name ("32x32.png"), or null when the build carries none.
GdkPixbuf* load_icon(const char* file_name);
// The raw bytes of an embedded icon, or null.
GBytes* icon_bytes(const char* file_name);

}  // namespace kestrune::shell
