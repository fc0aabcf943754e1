// The rules that keep every view on the application's own page.
#pragma once

#include <string_view>

namespace tessora::desktop {

// Where a view showing inline HTML is.
inline constexpr std::string_view kBlank = "about:blank";

// Whether a view may go to `uri`. `first_inline` is true only for the first navigation of a
// view showing inline HTML, which may load its "data:text/html" document (or "about:blank").
// Otherwise only the app URL itself is allowed, with or without a fragment: other paths,
// queries, hosts and schemes are refused.
bool navigation_allowed(std::string_view uri, std::string_view app_url, bool first_inline);

// Whether a request for a new window of `uri` opens one: only the app URL exactly, and never
// for inline content (whose app URL is "about:blank").
bool new_window_allowed(std::string_view uri, std::string_view app_url);

}  // namespace tessora::desktop
