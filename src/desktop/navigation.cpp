/*
 * Decides by exact text comparison, without normalising, which URIs a view may open.
 */
#include "desktop/navigation.hpp"

namespace tessora::desktop {

namespace {
constexpr std::string_view kInlineHtml = "data:text/html";
}  // namespace

bool navigation_allowed(std::string_view uri, std::string_view app_url, bool first_inline) {
  if (first_inline && ((uri.size() > 13 && uri.starts_with(kInlineHtml)) || uri == kBlank)) return true;
  // The first test matters when `app_url` itself holds a "#"; the second cuts "#top" off `uri`
  // before comparing.
  return uri == app_url || uri.substr(0, uri.find('#')) == app_url;
}

bool new_window_allowed(std::string_view uri, std::string_view app_url) {
  return app_url != kBlank && uri == app_url;
}

}  // namespace tessora::desktop
