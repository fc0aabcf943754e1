/*
 * Answers requests for the editor's page, scripts and other files from data built into the
 * program. `serve_embedded_file` looks a name up and passes the entry to `stored_file_response`,
 * which uses `accepts_gzip` to choose between the stored gzip member and the output of `gunzip`.
 * The page takes another path: `make_page_text` builds it beforehand, and `serve_index_page` sends
 * copies of that text.
 */
#include "host/editor_files.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/text.hpp"
#include "host/cli.hpp"
#include "tessora_web.hpp"

namespace tessora::host {

namespace {

constexpr std::string_view kVersionPlaceholder = "{{VERSION}}";

bool visible_ascii_or_tab(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

// Strips spaces and tabs only, the optional whitespace that HTTP allows around list elements.
std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A file with a route of its own; 404 while this build lacks it.
net::Handler own_route_file(std::string_view bytes, std::string_view content_type) {
  // Captures views, and the response borrows the same bytes, so they must outlive the handler and
  // every answer still being sent. The embedded data does.
  return [bytes, content_type](net::Request&) -> net::Task {
    if (bytes.empty()) co_return net::Response::empty(net::http::status::not_found);
    co_return net::Response::borrowed(bytes, content_type);
  };
}

}  // namespace

std::string make_page_text() {
  std::string text(web::page_template());
  // The search resumes after the inserted version, so the new text is never scanned itself. With a
  // version of 5 characters placed at 100, the next search starts at 105.
  for (std::size_t at = text.find(kVersionPlaceholder); at != std::string::npos;
       at = text.find(kVersionPlaceholder, at + std::string_view(kVersion).size())) {
    text.replace(at, kVersionPlaceholder.size(), kVersion);
  }
  return text;
}

bool accepts_gzip(std::span<const std::string_view> accept_encoding_values) {
  for (std::string_view value : accept_encoding_values) {
    if (!visible_ascii_or_tab(value)) continue;
    while (true) {
      const std::size_t comma = value.find(',');
      // The last element needs no case of its own: without a comma, `substr(0, npos)` takes the
      // rest. For "br, gzip" the first round compares "br" and the second " gzip", which matches
      // once trimmed. "gzip;q=0.5" is compared whole and does not match.
      if (ascii_equal_ignoring_case(trim(value.substr(0, comma)), "gzip")) return true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

net::Response stored_file_response(const web::StoredFile& file,
                                   std::span<const std::string_view> accept_encoding_values) {
  if (!file.gzip) return net::Response::borrowed(file.bytes(), file.content_type);
  if (accepts_gzip(accept_encoding_values)) {
    net::Response res = net::Response::borrowed(file.bytes(), file.content_type);
    // "vary" tells caches that the body depends on the request's accept-encoding, so that a gzip
    // answer is not reused for a client that cannot read it. The decompressed answer below needs
    // it for the same reason.
    res.header("content-encoding", "gzip").header("vary", "Accept-Encoding");
    return res;
  }
  // Decompressed per request and dropped after sending: the program keeps no inflated copy.
  Result<std::string> inflated = gunzip(file.bytes());
  if (!inflated) return net::Response::empty(net::http::status::internal_server_error);
  net::Response res = net::Response::bytes(std::move(*inflated), file.content_type);
  res.header("vary", "Accept-Encoding");
  return res;
}

Result<std::string> gunzip(std::string_view member) {
  z_stream zs{};
  // 15 is the largest window size, and adding 16 makes zlib expect a gzip header and trailer
  // instead of its own format.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return Error(ErrorKind::Other, "gzip: inflateInit2 failed");
  std::string out;
  // The trailer's ISIZE (size modulo 2^32) is a good first guess for the output size.
  if (member.size() >= 18) {
    // ISIZE is the last four bytes, lowest byte first, so the loop starts from the highest. Bytes
    // 00 01 00 00 give 256. The 18 above is the 10-byte gzip header plus the 8-byte trailer.
    std::uint32_t isize = 0;
    for (int i = 3; i >= 0; --i) isize = (isize << 8) | static_cast<unsigned char>(member[member.size() - 4 + i]);
    // Capped at 1 GiB, so a wrong size field cannot ask for more up front. This only reserves
    // room; `out` still grows when the guess is too small.
    out.reserve(std::min<std::uint32_t>(isize, 1u << 30));
  }
  // The cast only satisfies zlib's non-const field; `inflate` reads the input and does not write
  // to it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  zs.avail_in = static_cast<uInt>(member.size());
  int rc = Z_OK;
  char block[1 << 16];
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(block);
    zs.avail_out = sizeof block;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(block, sizeof block - zs.avail_out);  // a truncated member ends with Z_BUF_ERROR
  }
  // Input left after the end of the stream also counts as damage, so a second member or trailing
  // bytes are refused.
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  // Called before the result is judged, so that both returns below have released zlib's state.
  inflateEnd(&zs);
  if (!whole) return Error(ErrorKind::InvalidData, "gzip: the stored member is damaged");
  return out;
}

net::Handler serve_index_page(std::shared_ptr<const std::string> page_text) {
  // A copy per answer: the text is small, and unlike the stored files it is not static.
  return [page_text](net::Request&) -> net::Task {
    co_return net::Response::bytes(*page_text, "text/html; charset=utf-8");
  };
}

net::Handler serve_app_icon() { return own_route_file(web::app_icon(), "image/x-icon"); }

net::Handler serve_localize_script() { return own_route_file(web::localize_script(), "text/javascript"); }

net::Handler serve_embedded_file() {
  return [](net::Request& req) -> net::Task {
    const web::StoredFile* file = web::find_stored_file(req.param("name"));
    if (file == nullptr) co_return net::Response::empty(net::http::status::not_found);
    const std::vector<std::string_view> encodings = req.header_values("accept-encoding");
    co_return stored_file_response(*file, encodings);
  };
}

}  // namespace tessora::host
