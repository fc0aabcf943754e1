/*
 * Finds surfaces of revolution whose profile is an exact circle in the text of a STEP body and
 * writes them as toroidal surfaces. The text is cut into lines and indexed by entity number; each
 * revolution is then followed through its references to the control points, weights and axis, and
 * yields a torus only if every check holds. A second pass over the lines writes the result,
 * replacing surfaces in place and turning the sense flag of faces on a flipped torus. Lines and
 * map entries are views into the text, which must therefore stay unchanged until the output is
 * complete.
 */
#include "solidworks/revolution_tori.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "base/number_format.hpp"
#include "base/text.hpp"
#include "geometry/vec.hpp"
#include "solidworks/step_values.hpp"

namespace tessora::solidworks {

namespace {

using geometry::Vec3;

constexpr std::string_view kRevolution = "SURFACE_OF_REVOLUTION(";
constexpr std::string_view kAdvancedFace = "ADVANCED_FACE(";
// A full circle of two rational cubic half circles, weights relative to the first.
constexpr double kCircleWeights[7] = {1, 1.0 / 3, 1.0 / 3, 1, 1.0 / 3, 1.0 / 3, 1};

Vec3 vec(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }
std::array<double, 3> arr(const Vec3& v) { return {v.x, v.y, v.z}; }

// Strict on purpose: the whole text must be digits after an optional "+", which from_chars would
// not accept itself. Empty text and values beyond 64 bits give none.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_ascii_digit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty pieces are kept, so the number of pieces is the number of separators plus one; the checks
// for exactly 3 or 7 values rely on that. The pieces are views into the given text.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t cut = text.find(at, start);
    out.push_back(text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) return out;
    start = cut + 1;
  }
}

}  // namespace

std::vector<std::string_view> entity_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a carriage return before a line feed goes; one at the end of an unterminated last line
    // stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::pair<std::uint64_t, std::string_view>> split_entity_line(std::string_view line) {
  if (!line.starts_with('#')) return std::nullopt;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const auto number = read_unsigned(line.substr(1, equals - 1));
  if (!number) return std::nullopt;
  return std::pair{*number, line.substr(equals + 1)};
}

std::vector<std::uint64_t> entity_refs(std::string_view text) {
  std::vector<std::uint64_t> refs;
  const auto pieces = split(text, '#');
  // Piece 0 is the text before the first "#" and can hold no reference.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    std::size_t digits = 0;
    while (digits < piece.size() && is_ascii_digit(piece[digits])) ++digits;
    if (const auto number = read_unsigned(piece.substr(0, digits)); digits > 0 && number) refs.push_back(*number);
  }
  return refs;
}

std::optional<std::array<double, 3>> read_entity_vector(const EntityMap& entities, std::uint64_t number,
                                                        std::string_view name) {
  const auto it = entities.find(number);
  if (it == entities.end()) return std::nullopt;
  std::string_view text = it->second;
  if (!text.starts_with(name) || !text.substr(name.size()).starts_with("('',(") || !text.ends_with("));")) {
    return std::nullopt;
  }
  // The 5 is the length of "('',(" and the 3 below that of "));". For "DIRECTION('',(0.,0.,1.));"
  // the numbers start at 9 + 5 = 14. A label other than the empty one fails the check above.
  const std::size_t open = name.size() + 5;
  if (text.size() < open + 3) return std::nullopt;
  const auto pieces = split(text.substr(open, text.size() - 3 - open), ',');
  if (pieces.size() != 3) return std::nullopt;
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const auto value = parse_decimal(pieces[i]);
    if (!value) return std::nullopt;
    out[i] = *value;
  }
  return out;
}

std::optional<TorusFit> recognise_circular_profile(std::string_view surface, const EntityMap& entities) {
  const auto refs = entity_refs(surface);
  // In order, the profile curve and the axis placement.
  if (refs.size() != 2) return std::nullopt;
  const auto curve_it = entities.find(refs[0]);
  if (curve_it == entities.end()) return std::nullopt;
  const std::string_view curve = curve_it->second;
  // Searched for anywhere in the text, since the curve is a combined entity with several type
  // names. Multiplicities 4, 3, 4 make 11 knots, which at degree 3 means 11 - 3 - 1 = 7 control
  // points: two cubic pieces joined at the fourth. The knot values are not read, as they change
  // the parameter but not the shape.
  if (curve.find("B_SPLINE_CURVE(3,(") == std::string_view::npos ||
      curve.find("WITH_KNOTS((4,3,4),") == std::string_view::npos) {
    return std::nullopt;
  }
  constexpr std::string_view kWeights = "RATIONAL_B_SPLINE_CURVE((";
  const std::size_t weights_at = curve.find(kWeights);
  if (weights_at == std::string_view::npos) return std::nullopt;
  const std::size_t weights_start = weights_at + kWeights.size();
  const std::size_t weights_end = curve.find("))", weights_start);
  if (weights_end == std::string_view::npos) return std::nullopt;
  const auto weight_texts = split(curve.substr(weights_start, weights_end - weights_start), ',');
  if (weight_texts.size() != 7) return std::nullopt;
  double weights[7];
  for (int i = 0; i < 7; ++i) {
    const auto w = parse_decimal(weight_texts[i]);
    if (!w) return std::nullopt;
    weights[i] = *w;
  }
  // Weights count only relative to each other, so 3,1,1,3,1,1,3 passes like 1,1/3,1/3,1,1/3,1/3,1.
  // The negated comparisons here and below also turn away NaN.
  if (!(weights[0] > 0)) return std::nullopt;
  for (int i = 0; i < 7; ++i) {
    if (!(std::abs(weights[i] / weights[0] - kCircleWeights[i]) <= 1e-12)) return std::nullopt;
  }

  const auto point_refs = entity_refs(curve);
  if (point_refs.size() != 7) return std::nullopt;
  Vec3 c[7];
  for (int i = 0; i < 7; ++i) {
    const auto p = read_entity_vector(entities, point_refs[i], "CARTESIAN_POINT");
    if (!p) return std::nullopt;
    c[i] = vec(*p);
  }
  // Two half circles: c0 and c3 end a diameter, c1, c2 and c4, c5 lie a diameter's length along
  // the tangents, and the curve closes at c0.
  const double minor = (c[0] - c[3]).length() / 2;
  if (!(minor >= 1e-8)) return std::nullopt;
  const Vec3 along = c[1] - c[0];
  if (!(std::abs(along.length() - 2 * minor) <= 1e-8)) return std::nullopt;
  if (!(std::abs(along.dot(c[0] - c[3])) <= 1e-8 * minor)) return std::nullopt;
  for (const Vec3& gap : {c[2] - c[3] - along, c[4] - c[3] + along, c[5] - c[0] + along, c[6] - c[0]}) {
    if (!(gap.length() <= 1e-8)) return std::nullopt;
  }

  const auto placement_it = entities.find(refs[1]);
  if (placement_it == entities.end()) return std::nullopt;
  const auto placement_refs = entity_refs(placement_it->second);
  if (placement_refs.size() != 2) return std::nullopt;
  const auto location = read_entity_vector(entities, placement_refs[0], "CARTESIAN_POINT");
  const auto direction = read_entity_vector(entities, placement_refs[1], "DIRECTION");
  if (!location || !direction) return std::nullopt;
  const auto axis = vec(*direction).normalized();
  if (!axis) return std::nullopt;
  const Vec3 a = *axis, p = vec(*location);

  const Vec3 middle = 0.5 * (c[0] + c[3]);
  // The foot of the perpendicular from the circle's middle to the axis. In the example the middle
  // is (10,0,0), the centre (0,0,0) and the major radius 10.
  const Vec3 centre = p + (middle - p).dot(a) * a;
  const Vec3 radial = middle - centre;
  const double major = radial.length();
  const auto normal = (c[0] - c[3]).cross(c[1] - c[0]).normalized();
  if (!normal) return std::nullopt;
  // A tube that reaches the axis would meet itself, so it stays a revolution.
  if (!(minor < major)) return std::nullopt;
  // The circle's plane contains the axis only if both the axis direction and the line from axis to
  // middle are perpendicular to the plane's normal.
  if (!(std::abs(a.dot(*normal)) <= 1e-12) || !(std::abs(radial.dot(*normal)) <= 1e-8)) return std::nullopt;
  const auto reference = radial.normalized();
  if (!reference) return std::nullopt;
  // The direction in which c0 moves as the profile turns. Crossed with the profile's tangent it
  // gives the revolution's normal, and c0 - c3 points out of the tube. In the example (0,12,0) x
  // (0,0,4) = (48,0,0) agrees with (4,0,0), so there is no flip; the same circle run the other way
  // flips.
  const Vec3 turning = a.cross(c[0] - centre);
  const bool flip = (c[0] - c[3]).dot(turning.cross(c[1] - c[0])) < 0;
  return TorusFit{arr(centre), placement_refs[1], arr(*reference), major, minor, flip};
}

std::string rewrite_revolution_tori(std::string text) {
  if (text.find("=SURFACE_OF_REVOLUTION(") == std::string::npos) return text;
  const auto lines = entity_lines(text);
  EntityMap entities;
  for (const std::string_view line : lines) {
    if (const auto entry = split_entity_line(line)) entities[entry->first] = entry->second;
  }
  std::unordered_map<std::uint64_t, TorusFit> tori;
  for (const auto& [number, entity] : entities) {
    if (!entity.starts_with(kRevolution)) continue;
    if (auto fit = recognise_circular_profile(entity, entities)) tori.emplace(number, *fit);
  }
  if (tori.empty()) return text;

  // A flipped torus changes the side its normal points to. Faces are told through their sense
  // flag; anything else that refers to the surface (an offset surface built on it) cannot be,
  // so such a surface stays a surface of revolution.
  std::unordered_set<std::uint64_t> flipped;
  for (const auto& [number, fit] : tori) {
    if (fit.flip) flipped.insert(number);
  }
  if (!flipped.empty()) {
    for (const auto& [number, entity] : entities) {
      if (entity.starts_with(kAdvancedFace)) continue;
      // The entity text starts after "=", so a surface's own number does not count as a reference
      // to itself.
      for (const std::uint64_t ref : entity_refs(entity)) {
        // Both sets must lose the number together, since the output pass takes a face's sense from
        // one and the surface from the other.
        if (flipped.erase(ref) > 0) tori.erase(ref);
      }
    }
    if (tori.empty()) return text;
  }

  // New entities are numbered above the highest in use. If that is 40, the first torus takes 41
  // for its centre, 42 for its reference direction and 43 for its placement, and the next starts
  // at 44.
  std::uint64_t next = 0;
  for (const auto& [number, entity] : entities) next = std::max(next, number);
  ++next;
  std::string out;
  out.reserve(text.size() + tori.size() * 160);
  const auto emit = [&out](std::uint64_t number, const std::string& entity) {
    out += '#' + std::to_string(number) + '=' + entity + ";\n";
  };
  for (const std::string_view line : lines) {
    const auto entry = split_entity_line(line);
    if (entry) {
      if (const auto torus = tori.find(entry->first); torus != tori.end()) {
        const TorusFit& f = torus->second;
        emit(next, "CARTESIAN_POINT(''," + step_vector(f.centre[0], f.centre[1], f.centre[2]) + ")");
        emit(next + 1, "DIRECTION(''," + step_vector(f.reference[0], f.reference[1], f.reference[2]) + ")");
        emit(next + 2, "AXIS2_PLACEMENT_3D('',#" + std::to_string(next) + ",#" + std::to_string(f.axis) + ",#" +
                           std::to_string(next + 1) + ")");
        // Written under the old surface number, so existing references still lead to it.
        emit(entry->first, "TOROIDAL_SURFACE('',#" + std::to_string(next + 2) + "," + plain_real(f.major) + "," +
                               plain_real(f.minor) + ")");
        next += 3;
        continue;
      }
      const std::string_view entity = entry->second;
      if (entity.starts_with(kAdvancedFace)) {
        const auto refs = entity_refs(entity);
        const std::size_t sense = line.rfind(",.");
        // The surface is the last reference of a face, after its bounds, and the last ",." starts
        // the sense flag.
        if (!refs.empty() && flipped.contains(refs.back()) && sense != std::string_view::npos) {
          out.append(line.substr(0, sense));
          out += line.substr(sense + 2) == "T.);" ? ",.F.);\n" : ",.T.);\n";
          continue;
        }
      }
    }
    // Other lines keep their text, but each now ends in a single line feed.
    out.append(line);
    out += '\n';
  }
  return out;
}

}  // namespace tessora::solidworks
