// System attributes of transmit-file nodes: the attribute chain of a node, colours of bodies and
// faces, body names, and the model tolerance of a file. None of these fail: missing or unusable
// data gives no value, an empty list or 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xt/transmit_file.hpp"

namespace tessora::xt {

// One ATTRIBUTE of a node's chain: its definition's identifier text (empty when a link is
// missing) and the first node of its "fields" list (null when there is none).
struct AttributeEntry {
  std::string identifier;
  const Node* values = nullptr;
};

// The attributes in chain order, from "attributes_features" along "next"; at most 10000 chain
// nodes are looked at, so a cyclic chain ends too.
std::vector<AttributeEntry> node_attributes(const TransmitFile& file, const Node& node);

// Red, green and blue, each in [0, 1].
using Colour = std::array<double, 3>;

// The colour of the first attribute with exactly that identifier, when its values hold three
// reals in [0, 1].
std::optional<Colour> attribute_colour(const TransmitFile& file, const Node& node, std::string_view identifier);

// "SDL/TYSA_COLOUR_2", else "SDL/TYSA_COLOUR".
std::optional<Colour> body_colour(const TransmitFile& file, const Node& body);

struct FaceColour {
  std::int64_t face_id = 0;      // the FACE node's "node_id"
  std::optional<Colour> colour;  // the face's own, else the body's
};

// Every face of the body with a set "node_id", once each, in the order of the walk over its
// regions, shells, and each shell's face and front-face chains.
std::vector<FaceColour> face_colours(const TransmitFile& file, const Node& body);

// The first non-empty name among the body's "SDL/TYSA_UNAME" and "SDL/TYSA_NAME" attributes.
std::optional<std::string> body_name(const TransmitFile& file, const Node& body);

// Each value's low 16 bits.
std::vector<char16_t> utf16_units(std::span<const std::int64_t> values);

// The largest finite, positive "tolerance" of every VERTEX and EDGE of the file and the extra
// value (the body's "res_linear"), in metres; 0 when there is none.
double model_tolerance(const TransmitFile& file, std::optional<double> extra);

}  // namespace tessora::xt
