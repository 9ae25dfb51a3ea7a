#include "lib/shell/assets.h"

#include <string>
#include <utility>

#include "lib/core/webview_policy.h"

extern "C" void kestrune_assets_register_resource(void);

namespace kestrune::shell {

namespace {

constexpr const char* kUiRoot = "/io/kestrune/app/ui/";
constexpr const char* kIconRoot = "/io/kestrune/app/icons/";

bool has_resource(const std::string& path) {
  return g_resources_get_info(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr);
}

using CommandHandler = std::function<void(WebKitURISchemeRequest*)>;

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such page: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && path == kCommandPath) {
    (*static_cast<CommandHandler*>(data))(request);
    return;
  }
  const std::string asset =
      asset_for_path(path ? path : "/", [](const std::string& name) { return has_resource(kUiRoot + name); });
  GBytes* bytes = g_resources_lookup_data((kUiRoot + asset).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The front end is not built into this program");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gint64 size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime_type_for(asset).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kAppContentSecurityPolicy).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_assets() { kestrune_assets_register_resource(); }

void register_app_scheme(WebKitWebContext* context, std::function<void(WebKitURISchemeRequest*)> commands) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve, new CommandHandler(std::move(commands)),
                                         [](gpointer data) { delete static_cast<CommandHandler*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

GBytes* icon_bytes(const char* file_name) {
  return g_resources_lookup_data((std::string(kIconRoot) + file_name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

GdkPixbuf* load_icon(const char* file_name) {
  const std::string path = std::string(kIconRoot) + file_name;
  if (!has_resource(path)) return nullptr;
  return gdk_pixbuf_new_from_resource(path.c_str(), nullptr);
}

}  // namespace kestrune::shell
