/*
 * Extracts configuration ids and names from a part's XML stream. The text is copied from the plain
 * stream or inflated from the packed one, checked as UTF-8, stripped of marks at its ends and
 * parsed; then a single pass over the elements collects the results. A failure at any of these
 * steps gives an empty PartConfigurations, so callers cannot tell it from a part without the data.
 */
#include "solidworks/configurations.hpp"

#include <string_view>

#include "saved_display/inflate.hpp"
#include "saved_display/xml.hpp"

namespace tessora::solidworks {
namespace {

namespace sd = saved_display;

// The zlib stream somewhere inside the compressed form: it starts at the first 78 01, 78 5E,
// 78 9C or 78 DA pair. Bytes before it (a length prefix) are not interpreted.
std::optional<std::string> inflate_features(sd::Bytes stream) {
  // Testing i + 1 < size() keeps the pair inside the stream and is false at once for an empty one.
  // With the bytes 04 00 78 9C the zlib data starts at i = 2. The first matching pair decides: if
  // inflating from it fails, no later pair is tried.
  for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
    const std::uint8_t level = stream[i + 1];
    if (stream[i] != 0x78 || (level != 0x01 && level != 0x5E && level != 0x9C && level != 0xDA)) continue;
    std::uint64_t produced = 0;
    auto text = sd::inflate_bytes(stream.subspan(i), sd::Deflate::Zlib, kMaxConfigurationXml, produced);
    if (!text) return std::nullopt;
    return std::string(text->begin(), text->end());
  }
  return std::string();
}

// The text between any mix of byte order marks and NUL characters at either end.
std::string_view strip_marks(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Repeats because one removal can expose another mark: for NUL, byte order mark, "<", the first
  // round drops the NUL, the second the mark, and the third changes nothing.
  for (bool changed = true; changed;) {
    changed = false;
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size()), changed = true;
    if (text.ends_with(kByteOrderMark)) text.remove_suffix(kByteOrderMark.size()), changed = true;
    if (!text.empty() && text.front() == '\0') text.remove_prefix(1), changed = true;
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1), changed = true;
  }
  return text;
}

}  // namespace

PartConfigurations read_configurations(const sd::StreamMap& streams) {
  std::string text;
  // The plain stream wins whenever it exists; if its text turns out unusable, the packed one is
  // not tried.
  if (const auto plain = streams.find("swXmlContents/Features"); plain != streams.end()) {
    text.assign(plain->second.begin(), plain->second.end());
  } else if (const auto packed = streams.find("swXmlContents/Features__ZLB"); packed != streams.end()) {
    auto inflated = inflate_features(packed->second);
    if (!inflated) return {};
    text = std::move(*inflated);
  } else {
    return {};
  }
  if (!sd::is_valid_utf8(text)) return {};
  const auto xml = sd::parse_xml(strip_marks(text));
  if (!xml) return {};

  PartConfigurations out;
  for (const auto& element : xml->elements) {
    if (element.name == "swConfiguration") {
      const std::string* marked = element.attribute("swMostRecentConfiguration");
      const std::string* id = element.attribute("swID");
      if (!marked || *marked != "YES" || !id) continue;
      // With several marked elements the last one sets the id, whereas try_emplace keeps the first
      // name seen for an id, whichever kind of element supplied it.
      out.most_recent_id = *id;
      const std::string* name = element.attribute("swName");
      out.names.try_emplace(*id, name ? *name : std::string());
    } else if (element.name == "swModel") {
      const std::string* id = element.attribute("swConfigurationId");
      const std::string* name = element.attribute("swConfigurationName");
      if (id && name) out.names.try_emplace(*id, *name);
    }
  }
  return out;
}

}  // namespace tessora::solidworks
