/*
 * Turns the attribute chains of nodes into colours and names, and finds the file's largest
 * tolerance. node_attributes resolves each ATTRIBUTE to an identifier and a values node; the
 * colour and name lookups walk the chain anew on each call and filter that list. Entries hold
 * plain pointers to nodes, not copies, so the TransmitFile must outlive them.
 */
#include "xt/attributes.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/text.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

constexpr std::size_t kMaxAttributeChain = 10000;

AttributeEntry attribute_entry(const TransmitFile& file, const Node& attribute) {
  AttributeEntry entry;
  if (const Node* definition = field_node(file, attribute, "definition")) {
    if (const Node* identifier = field_node(file, *definition, "identifier")) {
      entry.identifier = field_string(*identifier, "string").value_or("");
    }
  }
  // The range check comes before the cast: a pointer of 4294967297 would otherwise be cut down to
  // index 1.
  const auto fields = field_pointer_array(attribute, "fields");
  if (!fields.empty() && fields[0] > 0 && fields[0] <= std::numeric_limits<std::uint32_t>::max()) {
    entry.values = node_by_index(file, static_cast<std::uint32_t>(fields[0]));
  }
  return entry;
}

// NaN fails both comparisons and so counts as outside.
bool unit_interval(double v) { return v >= 0.0 && v <= 1.0; }

// The name an attribute gives: its text without trailing NULs and surrounding white space.
std::optional<std::string> attribute_name(const AttributeEntry& entry) {
  std::optional<std::string> text;
  if (entry.identifier == "SDL/TYSA_UNAME") {
    // The values node is dereferenced unchecked; body_name skips entries without one first.
    const auto units = utf16_units(field_pointer_array(*entry.values, "values"));
    text = utf16_to_utf8(units);
  } else if (entry.identifier == "SDL/TYSA_NAME") {
    text = field_string(*entry.values, "values");
  }
  if (!text) return std::nullopt;
  while (!text->empty() && text->back() == '\0') text->pop_back();
  // Trimming follows the NUL removal, since a trailing NUL would shield the white space before it:
  // "Part \0" gives "Part".
  std::string name(trim_unicode_whitespace(*text));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::vector<AttributeEntry> node_attributes(const TransmitFile& file, const Node& node) {
  std::vector<AttributeEntry> entries;
  std::uint32_t index = field_pointer(node, "attributes_features");
  for (std::size_t examined = 0; index != 0 && examined < kMaxAttributeChain; ++examined) {
    const Node* link = node_by_index(file, index);
    if (!link) break;
    // Nodes of other types are passed over but still lead on through their "next".
    if (link->type_name() == "ATTRIBUTE") entries.push_back(attribute_entry(file, *link));
    index = field_pointer(*link, "next");
  }
  return entries;
}

std::optional<Colour> attribute_colour(const TransmitFile& file, const Node& node, std::string_view identifier) {
  for (const AttributeEntry& entry : node_attributes(file, node)) {
    if (entry.identifier != identifier) continue;
    // The first match decides: unusable values end the search, and a later attribute with the same
    // identifier is not tried.
    if (!entry.values) return std::nullopt;
    const auto values = field_real_array(*entry.values, "values");
    if (values.size() < 3 || !unit_interval(values[0]) || !unit_interval(values[1]) || !unit_interval(values[2])) {
      return std::nullopt;
    }
    return Colour{values[0], values[1], values[2]};
  }
  return std::nullopt;
}

std::optional<Colour> body_colour(const TransmitFile& file, const Node& body) {
  // The fallback also applies when the first attribute exists but its values are unusable.
  if (auto colour = attribute_colour(file, body, "SDL/TYSA_COLOUR_2")) return colour;
  return attribute_colour(file, body, "SDL/TYSA_COLOUR");
}

std::vector<FaceColour> face_colours(const TransmitFile& file, const Node& body) {
  const auto colour_of_body = body_colour(file, body);
  std::vector<FaceColour> out;
  for (const Node* face : body_faces(file, body)) {
    const auto id = field_int(*face, "node_id");
    if (!id) continue;
    auto colour = attribute_colour(file, *face, "SDL/TYSA_COLOUR");
    // A face stays in the list without a colour when neither it nor the body has one.
    out.push_back({*id, colour ? colour : colour_of_body});
  }
  return out;
}

std::optional<std::string> body_name(const TransmitFile& file, const Node& body) {
  for (const AttributeEntry& entry : node_attributes(file, body)) {
    if (!entry.values) continue;
    if (auto name = attribute_name(entry)) return name;
  }
  return std::nullopt;
}

std::vector<char16_t> utf16_units(std::span<const std::int64_t> values) {
  std::vector<char16_t> units;
  units.reserve(values.size());
  // Going through unsigned keeps the mask well defined for negatives: -1 gives 0xFFFF, and 65601
  // gives 65, "A".
  for (std::int64_t v : values) units.push_back(static_cast<char16_t>(static_cast<std::uint64_t>(v) & 0xFFFF));
  return units;
}

double model_tolerance(const TransmitFile& file, std::optional<double> extra) {
  double largest = 0;
  const auto take = [&](std::optional<double> v) {
    // Starting from 0, the strict comparison drops zero and negative values too: 1e-5, NaN and -1
    // leave 1e-5.
    if (v && std::isfinite(*v) && *v > largest) largest = *v;
  };
  for (const Node& node : file.nodes) {
    const std::string& type = node.type_name();
    if (type == "VERTEX" || type == "EDGE") take(field_real(node, "tolerance"));
  }
  take(extra);
  return largest;
}

}  // namespace tessora::xt
