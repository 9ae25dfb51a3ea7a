/*
 * Settles the web view's navigation and new-window requests from its decide-policy signal. The
 * handler copies what WebKit reports into a plain Navigation, judge_navigation turns that into a
 * verdict, and the verdict is applied to the decision. No state is kept between calls.
 */
#include "lib/shell/links.h"

#include <cstdio>

#include "lib/core/webview_policy.h"
#include "lib/shell/assets.h"

namespace kestrune::shell {

namespace {

void open_in_default_application(const char* uri) {
  GError* error = nullptr;
  // On failure GLib hands over ownership of the error, so it is freed here once logged.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::fprintf(stderr, "Failed to open %s: %s\n", uri, error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the view's own rules
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const guint modifiers = webkit_navigation_action_get_modifiers(action);

  Navigation navigation;
  // A std::string must not be assigned a null pointer, so a null address becomes an empty one.
  navigation.uri = uri ? uri : "";
  const auto how = webkit_navigation_action_get_navigation_type(action);
  navigation.form = how == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED || how == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  // Independent of link_click: a clicked link that asks for a new window sets both.
  navigation.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  navigation.link_click = how == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  navigation.mouse_button = webkit_navigation_action_get_mouse_button(action);
  navigation.ctrl = (modifiers & GDK_CONTROL_MASK) != 0;
  navigation.shift = (modifiers & GDK_SHIFT_MASK) != 0;
  navigation.alt = (modifiers & GDK_MOD1_MASK) != 0;
  navigation.meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;

  switch (judge_navigation(navigation, is_ui_asset)) {
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
    case NavigationVerdict::OpenExternally:
      webkit_policy_decision_ignore(decision);
      open_in_default_application(navigation.uri.c_str());
      break;
  }
  // TRUE ends the signal's emission, so WebKit's default handler does not decide a second time.
  return TRUE;
}

}  // namespace

// Connect before the first load, as create_window does, or that load goes unjudged.
void install_link_opener(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace kestrune::shell
