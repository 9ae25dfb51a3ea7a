// The front end's files and the app icons, compiled into the executable as a GResource, and the handler
// of the kestrune:// scheme that serves the files to the web view.
#pragma once

#include <functional>

#include <webkit2/webkit2.h>

namespace kestrune::shell {

// Makes the embedded files reachable. Call once, before anything reads them.
void register_assets();

// Serves kestrune://app/<path> from the embedded front end on `context`, and marks the scheme secure and
// CORS-enabled so the page is a secure context with working storage and fetch. Requests for the command
// address go to `commands` instead, which must finish them.
void register_app_scheme(WebKitWebContext* context, std::function<void(WebKitURISchemeRequest*)> commands);

// The embedded app icon of the given file name ("32x32.png"), or null when the build carries none.
GdkPixbuf* load_icon(const char* file_name);
// The raw bytes of an embedded icon, or null.
GBytes* icon_bytes(const char* file_name);

}  // namespace kestrune::shell
