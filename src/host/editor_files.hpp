// The routes that serve the editor: the page, the icon, the caption binder and every other
// embedded file by exact name. All bodies come from the program's read-only data.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/http.hpp"
#include "tessora_web.hpp"

namespace tessora::host {

// The page template with every "{{VERSION}}" replaced by the program's version; built once
// at start-up and handed to `serve_index_page`.
std::string make_page_text();

// GET "/" and "/index.html" under the token: the page text.
net::Handler serve_index_page(std::shared_ptr<const std::string> page_text);
// GET "/app.ico".
net::Handler serve_app_icon();
// GET "/qen-localize.js".
net::Handler serve_localize_script();
// GET "/{*name}": the stored file whose name equals the rest of the path byte for byte, else
// 404. The OCCT wasm goes out as its stored gzip member when the client accepts gzip, and
// decompressed otherwise.
net::Handler serve_embedded_file();

// The answer for one table entry: its bytes with its type; for a gzip-stored entry the member
// as is ("content-encoding" gzip) when the client accepts gzip, else decompressed (500 with an
// empty body when that fails), both with "vary".
net::Response stored_file_response(const web::StoredFile& file,
                                   std::span<const std::string_view> accept_encoding_values);

// True when one of the accept-encoding values (every header line, in order) lists "gzip" as
// a whole element, case ignored; a value with a byte outside visible ASCII (tab allowed) is
// skipped whole, and parameters such as ";q=0" make an element not count.
bool accepts_gzip(std::span<const std::string_view> accept_encoding_values);

// Decompresses one whole gzip member.
Result<std::string> gunzip(std::string_view member);

}  // namespace tessora::host
