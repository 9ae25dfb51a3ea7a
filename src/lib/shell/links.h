// The link opener and the navigation guard of the web view: the view only ever shows the app's own page;
// links meant for a browser or a mail or phone program open in the user's default application.
#pragma once

#include <webkit2/webkit2.h>

namespace kestrune::shell {

void install_link_opener(WebKitWebView* view);

}  // namespace kestrune::shell
