// Prisms whose side is one B-spline surface swept straight up from a closed section with many knot
// spans round it, and flat ends: a reader's volume integral must take the side's many spans into
// account, whichever way its parameters run, and however the side's faces are cut.
#pragma once

#include <string>

#include "body_fixtures.hpp"

namespace tessora::xt::testing {

struct BandPrism {
  // The section: a B-spline of `spans` uniform knot spans round z, anticlockwise from the x axis,
  // through control points at radius 10 (1 + depth cos(lobes θ)) of the angle θ.
  int spans = 40;
  int degree = 3;
  int lobes = 6;
  double depth = 0.25;
  // Stored periodic; else clamped, its ends meeting on the x axis (closed, but no periodic net).
  bool periodic = true;
  bool rational = false;  // weights 1 + 0.4 sin(3θ) round the section
  // Up the side, from z = 0 to 5: the degree and uniform knot spans of the net's other direction.
  int degree_up = 1;
  int spans_up = 1;
  // The net runs clockwise, so that the surface's normal points into the prism and the side is its
  // '-' side.
  bool inward = false;
  enum class Cover {
    whole,   // one face over the whole net between two one-edge rims, B-curves along its ends
    beyond,  // the net runs on 2 below the bottom and above the top; the rims are B-curves across it
    halves,  // two faces, cut by straight lines up the side at the section's start and middle
    open,    // two open nets, each half the section, each one face
  } cover = Cover::whole;
  // The file holds the net with the section along its second parameter.
  bool section_second = false;
};

std::string band_prism_name(const BandPrism& band);

// The prism from z = 0 to 5 on the band's section; its volume is the section's area times 5.
FixtureBody band_prism(const BandPrism& band);

}  // namespace tessora::xt::testing
