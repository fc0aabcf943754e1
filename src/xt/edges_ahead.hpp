// A body's edges worked out ahead of its writer on several threads. Nearly all of a heavy body's
// time goes into fitting its intersection edges (and the spines of their blends) onto their
// surfaces, fitting its SP-curves, and lofting its blend faces, each fit and loft a function of
// the file's data alone; the writer itself stays sequential, so that its numbering and text are
// the same on any number of threads, and takes the fits and lofts instead of making them.
#pragma once

#include <cstddef>

#include "geometry/kept_structures.hpp"
#include "xt/body_writer.hpp"
#include "xt/prepared_fits.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

// The intersection fits of the body's edges and the lofts of its blend faces, made by writers set up as `setup` (a writer that
// has written nothing yet) on `threads` threads, this one among them; none for one thread. The
// threads share `kept`, the store of projection structures the body is written with, so that each
// is built once and more threads do not multiply what a body holds. The blends' spines are fitted
// first, the edges that rest on no blend beside them; the edges on blends and the blend faces take
// the spines' fits once the last spine has ended. Returns when every thread has ended; an edge
// whose work fails or throws is left to the body's writer, which meets the same failure.
PreparedFits prepare_edge_fits(const BodyWriter& setup, const Node& body, std::size_t threads,
                               geometry::KeptStore& kept);

// Whether the body has intersection work for prepare_edge_fits to share out: at least two
// intersection fits, spines and blend lofts. A body with SP-curves alone has its fits made ahead
// too when it is converted on its own, but its time is mostly its writer's, so a block's bodies
// like it are better converted side by side, a thread each.
bool edges_go_ahead(const TransmitFile& file, const Node& body);

}  // namespace tessora::xt
