/*
 * Answers the web view's requests for the app's scheme out of the resources embedded in the
 * program. register_assets has to run first, since every lookup here goes to the registered
 * resources. register_app_scheme then installs serve, which turns away foreign addresses, passes
 * the two private paths to the stored handler and answers the rest with an asset chosen by
 * asset_for_path. Both kinds of answer end in finish_with_bytes or finish_with_error, which the
 * handler can use as well.
 */
#include "lib/shell/assets.h"

#include <string>
#include <utility>

#include "lib/core/webview_policy.h"

extern "C" void kestrune_assets_register_resource(void);

namespace kestrune::shell {

namespace {

// Both roots end in a slash, because names are appended to them directly and carry no leading
// slash.
constexpr const char* kUiRoot = "/io/kestrune/app/ui/";
constexpr const char* kIconRoot = "/io/kestrune/app/icons/";

bool has_resource(const std::string& path) {
  return g_resources_get_info(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr);
}

using CommandHandler = std::function<void(WebKitURISchemeRequest*)>;

// The build lists the hashes of index.html's inline scripts in this file, blank-separated.
constexpr const char* kScriptHashesAsset = "script-hashes.txt";

// Built at the first page served and kept for the life of the process, so the resources must be
// registered by then: a list not found at that moment leaves the policy without hashes for good.
// Trailing newlines and blanks are cut because the text becomes part of a header value.
const std::string& content_security_policy() {
  static const std::string policy = [] {
    std::string hashes;
    if (GBytes* bytes = g_resources_lookup_data((std::string(kUiRoot) + kScriptHashesAsset).c_str(),
                                                G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      hashes.assign(data, size);
      g_bytes_unref(bytes);
    }
    while (!hashes.empty() && (hashes.back() == '\n' || hashes.back() == ' ')) hashes.pop_back();
    return app_content_security_policy(hashes);
  }();
  return policy;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri)) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, std::string("No such page: ") + (uri ? uri : ""));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && (path == kCommandPath || path == kWindowThemePath)) {
    (*static_cast<CommandHandler*>(data))(request);
    return;
  }
  const std::string asset =
      asset_for_path(path ? path : "/", is_ui_asset);
  GBytes* bytes = g_resources_lookup_data((kUiRoot + asset).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // asset_for_path returns either a name that is_ui_asset confirmed or "index.html", so a failed
  // lookup points to a missing index.html rather than a mistyped address.
  if (!bytes) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "The front end is not built into this program");
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
  finish_with_bytes(request, bytes, mime_type_for(asset).c_str(), headers);
  g_bytes_unref(bytes);
}

}  // namespace

// The stream keeps its own reference to `bytes` and the response one to the stream, so the caller
// may release `bytes` as soon as this returns.
void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* content_type,
                       SoupMessageHeaders* headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, content_type);
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  // The literal form takes the message as plain text, so a '%' from an address in it is not read
  // as a format.
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void register_assets() { kestrune_assets_register_resource(); }

bool is_ui_asset(const std::string& name) { return has_resource(kUiRoot + name); }

void register_app_scheme(WebKitWebContext* context, std::function<void(WebKitURISchemeRequest*)> commands) {
  // The C calls need a terminated string, which a string_view does not promise.
  const std::string scheme(kAppScheme);
  // The handler moves to the heap because requests arrive long after this function has returned;
  // the callback given last deletes it when WebKit drops the registration.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve, new CommandHandler(std::move(commands)),
                                         [](gpointer data) { delete static_cast<CommandHandler*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// The caller owns the returned reference and releases it with g_bytes_unref.
GBytes* icon_bytes(const char* file_name) {
  return g_resources_lookup_data((std::string(kIconRoot) + file_name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

// Null also when the resource exists but cannot be decoded, as the error is not asked for. The
// caller owns the pixbuf.
GdkPixbuf* load_icon(const char* file_name) {
  const std::string path = std::string(kIconRoot) + file_name;
  if (!has_resource(path)) return nullptr;
  return gdk_pixbuf_new_from_resource(path.c_str(), nullptr);
}

}  // namespace kestrune::shell
