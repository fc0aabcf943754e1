// Weldment-like parts built by code: round tubes, tubes whose end is cut against another tube of
// the same outer radius, a tube's bend, mitred square bars and a bent rod, each a precise body of
// one partition block, with a stored display faceted as SolidWorks facets round tubes (24 facets
// about the axis), so that vertices on cut ends lie off the precise surfaces by the facets' chord
// sag.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geometry/vec.hpp"
#include "node_builder.hpp"
#include "precise_fixtures.hpp"

namespace tessora::solidworks::fixtures {

using geometry::Vec3;

// A rigid placement of a member's own coordinates: rotation rows, then a translation (mm).
struct Placement {
  std::array<double, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  Vec3 translation{};
  Vec3 point(const Vec3& p) const { return direction(p) + translation; }
  Vec3 direction(const Vec3& d) const;
};

// One face as the stored display shows it: triangle strips of points (mm) and the face's id.
struct DisplayFace {
  std::optional<std::int64_t> face_id;
  std::vector<std::vector<Vec3>> strips;
};

// A precise body built into the part's block and the faces its display shows.
struct Member {
  std::uint32_t body = 0;
  std::vector<DisplayFace> faces;
};

// A round tube along its own x from 0 to `length`, outer and inner radii in mm, ends on planes;
// or, `cut`, its start cut against the outer cylinder (radius `outer`) of a tube along its own z
// through its origin, so that the tube lies at x ≥ |z|. Face ids: outer, inner, far end, start.
// With `inner` 0 (not with `cut`), a solid rod whose ends are discs; it has no inner face.
struct Tube {
  Placement place;
  double length = 650, outer = 12.7, inner = 11.05;
  bool cut = false;
  std::array<std::int64_t, 4> face_ids{1, 2, 3, 4};
  std::optional<std::u16string> name;
  bool ring_edges = false;  // circles without vertices (not with `cut`)
};

// A round tube's quarter bend: its section, centred on its own origin and running along x, swept
// through a quarter turn of radius `bend` about the axis z through (0, bend, 0) to end at
// (bend, bend, 0), running along y. Its four faces are bounded by four circles without vertices.
// Face ids: outer, inner, start, end.
struct TubeBend {
  Placement place;
  double bend = 40, outer = 12.7, inner = 10.287;
  std::array<std::int64_t, 4> face_ids{1, 2, 3, 4};
  std::optional<std::u16string> name;
};

// A solid square bar of `side` along its own x from 0 to `length`, its outer face on y = 0 and
// its ends mitred at 45° (on the planes x = y and x = length − y), so that four make a square
// frame; its display shows each flat face by two triangles through its corners. Face ids: outer,
// inner, bottom (z = 0), top, start, end.
struct MitredBar {
  Placement place;
  double length = 200, side = 20;
  std::array<std::int64_t, 6> face_ids{1, 2, 3, 4, 5, 6};
  std::optional<std::u16string> name;
};

// The placements of four mitred bars of `length` framing the square from (0, 0, 0) to
// (length, length, 0): bottom, right, top, left.
std::array<Placement, 4> square_frame(double length);

// A solid rod of radius 10 up its own z from z = -100 to 0, bent through a quarter torus of radius
// 40 into its own x, then on to x = 140 at z = 40. Face ids: the lower disc, lower cylinder,
// torus, upper cylinder, end disc. The display's points other than the body's vertices lie
// `display_inset` mm inside the torus and the upper cylinder. With `ring_edges` its circles have
// no vertices, so that each face is bounded by closed edges alone.
struct BentRod {
  Placement place;
  std::array<std::int64_t, 5> face_ids{1, 2, 3, 4, 5};
  double display_inset = 0.01;
  std::optional<std::u16string> name;
  bool ring_edges = false;
};

class TubePart {
 public:
  TubePart();
  Member tube(const Tube& tube);
  Member bent_rod(const BentRod& rod);
  Member tube_bend(const TubeBend& bend);
  Member mitred_bar(const MitredBar& bar);

  // A display body: its name and the faces of the members it shows.
  struct Shown {
    std::string name;
    std::vector<DisplayFace> faces;
  };
  // The part file: the members' partition block and a stored display of `shown`, with face ids
  // (and one colour) when `face_ids`.
  ByteVector file(const std::vector<Shown>& shown, bool face_ids) const;
  // The members' transmit block, with "(partition)" in its header.
  ByteVector block() const;
  // The "Contents/DisplayLists" stream of `shown`, as `file` writes it.
  static ByteVector display(const std::vector<Shown>& shown, bool face_ids);

 private:
  xt::testing::NodeBuilder nodes_;
  std::uint32_t name_definition_ = 0;
};

// The volume (mm³) that the triangles of the faces' strips enclose, their first triangles
// anticlockwise seen from outside and the rest alternating, as strips run.
double enclosed_volume(const std::vector<DisplayFace>& faces);

// A welded frame of 5 × `posts` members: posts 200 mm high, 100 mm apart along y, each with
// four rails 300 mm long cut against it, two running along +x and two turned copies along -x;
// the posts share one name and their face ids, and so do the rails. Display bodies "Post[n]" and
// "Rail[n]", with face ids. The part file and the display bodies' names.
std::pair<ByteVector, std::vector<std::string>> welded_frame(int posts);

}  // namespace tessora::solidworks::fixtures
