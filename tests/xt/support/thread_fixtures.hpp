// A rod whose side carries one thread-like band, as a threaded part's crest or root: the band is a
// face between two helical B-spline edges a quarter of the pitch apart and two quarter-turn arcs
// across its ends, the rest of the side one face round it, and flat ends close the rod. The helices
// run on past the band's ends, where the arcs cut them between their knots.
#pragma once

#include "body_fixtures.hpp"

namespace tessora::xt::testing {

struct ThreadBand {
  double turns = 20;   // a multiple of a sixth
  bool inner = false;  // the band lines the bore of a tube (its faces turned against their surface)
  bool cone = false;   // the side is a cone, widening up the axis by 10°, instead of a cylinder
  bool fitted = false; // the helices are cubic interpolants of the true helix, 32 points a turn, as a
                       // modeller fits them, instead of rational arcs
  // The band lies on a B-spline surface ruled up the side between its lower helix and that helix
  // raised by the band's width, as a modeller sweeps a thread: degree 1 across, the helix's along
  // (2 for the rational arcs), with hundreds of knots. On a cylinder only.
  bool swept = false;
};

// The body, with its volume; the band's helices lie on the side exactly.
FixtureBody thread_band_rod(const ThreadBand& band);

// A coil of square-cut wire, as a spring or a thread's ridge standing alone: a rectangle (radii 4
// to 5 about the axis, 0.6 high) swept along a helix of pitch 1. Its four sides are B-spline
// surfaces ruled between the helices at its corners (degree 1 across, rational arcs of degree 2
// along, six a turn), two on the cylinders of its radii and two flanks square to the axis, and
// its two ends plane faces in half-planes through the axis. No cylinder lies beside it: its axis
// is only in its surfaces.
struct HelicalCoil {
  double turns = 20;     // a multiple of a sixth
  bool left = false;     // a left-hand helix
  double start = 0;      // the angle about the axis, from the placement's x axis, of its first end
  bool tilted = false;   // its axis runs skew to every coordinate axis, away from the origin
  bool sp_curves = false;  // the helices are SP-curves along the sides of the cylinders' surfaces
};
FixtureBody helical_coil(const HelicalCoil& coil);

}  // namespace tessora::xt::testing
