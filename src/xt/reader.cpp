/*
 * Recognises which form of Parasolid transmit file a run of bytes holds and hands its node data to
 * read_node_table with the header fields and the matching token mode. parse_transmit_file steps
 * over a header if there is one and looks at the bytes that follow: "PS" leads to the binary
 * modes, a bare "B" to an error, and anything else to parse_text_transmit. The text path parses
 * the header again from the whole input and joins the lines before reading tokens.
 */
#include "xt/reader.hpp"

#include <string>

#include "base/text.hpp"

namespace tessora::xt {
namespace {

constexpr std::string_view kBanner = "**ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kMarker = "**END_OF_HEADER";

constexpr const char* kBinaryFile = "this is a binary Parasolid file (.x_b); read its bytes, not its text";
constexpr const char* kUnknownFlag = "this binary Parasolid file has an unknown flag sequence after 'PS'";

bool is_white(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Returns the text's length when only white space is left, which is still a valid start for
// substr.
std::size_t skip_white(std::string_view text, std::size_t from) {
  while (from < text.size() && is_white(static_cast<unsigned char>(text[from]))) ++from;
  return from;
}

// The view borrows the bytes without copying, so an offset found in it is also an offset into the
// span.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The offset just past the first line feed at or after `from`, or the text's length.
std::size_t past_line(std::string_view text, std::size_t from) {
  const std::size_t feed = text.find('\n', from);
  return feed == std::string_view::npos ? text.size() : feed + 1;
}

// '^' escapes of header values: ^^ ^n ^- ^; stand for ^, a line feed, a space and ';'.
std::string unescape_header_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A '^' that ends the value has nothing to escape and is kept as it is.
    if (value[i] != '^' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[i + 1]) {
      case '^': out.push_back('^'); break;
      case 'n': out.push_back('\n'); break;
      case '-': out.push_back(' '); break;
      case ';': out.push_back(';'); break;
      // An unknown escape keeps both of its characters.
      default: out.push_back('^'); out.push_back(value[i + 1]); break;
    }
    // Steps over the escaped character so that it cannot begin another escape: "^^n" becomes "^n",
    // not '^' and a line feed.
    ++i;
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

Result<TransmitFile> read_part(HeaderFields fields, std::span<const std::uint8_t> data, TokenMode mode,
                               std::size_t position) {
  TokenSource source(data, mode, position);
  return read_node_table(std::move(fields), source);
}

}  // namespace

TextHeader parse_text_header(std::string_view text) {
  const std::size_t marker = text.find(kMarker);
  // Without the marker no fields are read, even if lines before the data look like a header.
  if (marker == std::string_view::npos) return {};
  TextHeader header;
  header.part_start = past_line(text, marker);

  // Lines are joined before they are split at semicolons, so a field may run on across a line
  // break.
  std::string joined;
  std::string_view before = text.substr(0, marker);
  while (!before.empty()) {
    const std::size_t feed = before.find('\n');
    std::string_view line = before.substr(0, feed);
    before = feed == std::string_view::npos ? std::string_view() : before.substr(feed + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || starts_with(line, "**ABCDEFG") || starts_with(line, "**PARASOLID")) continue;
    joined += line;
  }

  std::string_view rest = joined;
  for (;;) {
    const std::size_t semicolon = rest.find(';');
    std::string_view piece = rest.substr(0, semicolon);
    while (!piece.empty() && piece.front() == '*') piece.remove_prefix(1);
    piece = trim_unicode_whitespace(piece);
    // A part label may stand alone or directly before a field. "**PART2;SCH=abc;" gives the pieces
    // "PART2", which is emptied here and yields no field, then "SCH=abc", then an empty piece.
    if (starts_with(piece, "PART1") || starts_with(piece, "PART2") || starts_with(piece, "PART3")) {
      piece.remove_prefix(5);
    }
    while (!piece.empty() && (piece.front() == ';' || piece.front() == '*')) piece.remove_prefix(1);
    const std::size_t equals = piece.find('=');
    // Only the first '=' separates, so "A=b=c" gives the key "A" and the value "b=c". Spaces
    // straight after the '=' stay in the value, while those around the key are trimmed. A piece
    // with no '=' is skipped.
    if (equals != std::string_view::npos) {
      header.fields.emplace_back(std::string(trim_unicode_whitespace(piece.substr(0, equals))),
                                 unescape_header_value(piece.substr(equals + 1)));
    }
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return header;
}

Result<TransmitFile> parse_text_transmit(std::string_view text) {
  TextHeader header = parse_text_header(text);
  const std::string_view part = text.substr(header.part_start);
  if (starts_with(part, "PS")) return xt_error(kBinaryFile);

  // Lines are joined into one: a token may run on across a line break, and a space that ends a
  // line is lost with the line break.
  std::string joined;
  joined.reserve(part.size());
  std::string_view rest = part;
  for (;;) {
    const std::size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    joined += line;
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }

  // White space before the 'T' is allowed; a part of nothing but white space gets its own error,
  // as there is no character to report.
  const std::size_t first = skip_white(joined, 0);
  if (first == joined.size()) {
    return xt_error("not a Parasolid text transmit file: the part data starts with None, expected 'T'");
  }
  const auto lead = static_cast<unsigned char>(joined[first]);
  if (lead == 'B' || lead == 'P') return xt_error(kBinaryFile);
  if (lead != 'T') {
    return xt_error("not a Parasolid text transmit file: the part data starts with " + optional_char_text(lead) +
                    ", expected 'T'");
  }
  // The span borrows the local joined text, so the tokens are read before this function returns.
  // Reading starts just past the 'T', and positions count in the joined text, not in the file.
  const auto data = std::span(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size());
  return read_part(std::move(header.fields), data, TokenMode::Text, first + 1);
}

Result<TransmitFile> parse_transmit_file(std::span<const std::uint8_t> bytes) {
  const std::string_view input = as_text(bytes);
  const std::size_t first = skip_white(input, 0);
  const bool banner = input.size() - first >= kBanner.size() && input.substr(first, kBanner.size()) == kBanner;
  const std::size_t marker = input.size() >= kMarker.size() ? input.find(kMarker) : std::string_view::npos;
  // A header is stepped over only if the banner opens the input and the marker is found; otherwise
  // the data is taken to start at offset 0.
  const std::size_t start = banner && marker != std::string_view::npos ? past_line(input, marker) : 0;
  const std::size_t rest_start = skip_white(input, start);
  const std::string_view rest = input.substr(rest_start);

  // The whole input is passed on, header included, because parse_text_transmit looks for the
  // marker itself.
  if (!starts_with(rest, "PS") && !starts_with(rest, "B")) return parse_text_transmit(to_valid_utf8(input));

  // Only the header is converted to UTF-8. The binary data is cut from the raw bytes by offsets
  // found in the raw input, which a conversion could shift.
  HeaderFields fields = parse_text_header(to_valid_utf8(input.substr(0, start))).fields;
  if (!starts_with(rest, "PS")) {
    return xt_error(
        "this is a bare binary Parasolid file, written in its machine's own format with no description of that "
        "machine; only neutral and typed binary are read");
  }
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  // The size test comes first because at() does not check its index; it covers at(2) and at(3),
  // and the test for 7 bytes below covers at(4) to at(6).
  if (rest.size() <= 3 || at(2) != 0) return xt_error(kUnknownFlag);
  // "PS" 0 0 is the neutral form, with big-endian data from the fifth byte on.
  if (at(3) == 0) return read_part(std::move(fields), bytes.subspan(rest_start + 4), TokenMode::BigEndian, 0);
  // "PS" 0 1 is followed by three bytes for byte order, real format and character set, so "PS" 0 1
  // 1 0 0 means little-endian data starting at offset 7. A typed flag cut short falls through to
  // the unknown-flag error.
  if (at(3) == 1 && rest.size() >= 7) {
    if (at(5) == 0 && at(6) == 0) {
      const TokenMode mode = at(4) == 1 ? TokenMode::LittleEndian : TokenMode::BigEndian;
      return read_part(std::move(fields), bytes.subspan(rest_start + 7), mode, 0);
    }
    return xt_error(std::string("this typed binary Parasolid file was written with ") +
                    (at(5) != 0 ? "VAX D-float" : "IEEE") + " reals and " + (at(6) != 0 ? "EBCDIC" : "ASCII") +
                    " characters; only IEEE reals and ASCII characters are read");
  }
  return xt_error(kUnknownFlag);
}

}  // namespace tessora::xt
