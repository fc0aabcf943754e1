// Circular revolution surfaces of a translated body rewritten as tori. The translator writes a
// spun circle as a SURFACE_OF_REVOLUTION of a rational cubic B-spline (two half circles); other
// CAD readers handle an analytic TOROIDAL_SURFACE far better. The torus keeps the surface's
// entity number, so faces need no change but their same-sense flag where the torus's outward
// normal runs against the revolution's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessora::solidworks {

// Entity number to entity text (after "=", with its ";").
using EntityMap = std::unordered_map<std::uint64_t, std::string_view>;

struct TorusFit {
  std::array<double, 3> centre{};
  std::uint64_t axis = 0;  // the DIRECTION of the surface's axis placement
  std::array<double, 3> reference{};
  double major = 0;
  double minor = 0;
  bool flip = false;  // the revolution's normal points into the tube
};

// The body text with every recognised circular revolution written as a torus; the text itself
// (byte for byte) when there is none.
std::string rewrite_revolution_tori(std::string text);

// The torus of a SURFACE_OF_REVOLUTION's entity text, when its profile is an exact circle in a
// plane through the axis that does not reach the axis.
std::optional<TorusFit> recognise_circular_profile(std::string_view surface, const EntityMap& entities);

// The three numbers of a "NAME('',(x,y,z));" entity.
std::optional<std::array<double, 3>> read_entity_vector(const EntityMap& entities, std::uint64_t number,
                                                        std::string_view name);

// The numbers after each "#", in order; pieces without digits or beyond 64 bits are skipped.
std::vector<std::uint64_t> entity_refs(std::string_view text);

// Body lines: split at line feeds, a carriage return before one dropped, no empty last line.
std::vector<std::string_view> entity_lines(std::string_view text);
// "#<number>=<entity>": the number, read as an unsigned decimal ("+" allowed), and the entity.
std::optional<std::pair<std::uint64_t, std::string_view>> split_entity_line(std::string_view line);

}  // namespace tessora::solidworks
