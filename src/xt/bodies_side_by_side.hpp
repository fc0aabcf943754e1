// The bodies of one file translated side by side. A body whose edges go ahead of its writer
// (edges_ahead.hpp) puts every thread to work on its own; any other body keeps one thread busy
// with its writer, so a file of several such bodies (a board's components, a servo's parts) is
// written on one processor unless its bodies share the threads out among themselves.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "xt/transmit_file.hpp"

namespace tessora::xt {

// Runs `translate(i)`, on `threads` threads (this one among them), for the bodies i of `bodies`
// whose edges do not go ahead, when there are at least two of them; each body on one thread, the
// bodies taken in turn from a shared counter. Returns, per body, whether `translate` ran to its
// end. An exception ends only its thread's share: the bodies it leaves, and those whose edges go
// ahead, are the caller's.
std::vector<char> translate_side_by_side(const TransmitFile& file, std::span<const Node* const> bodies,
                                         std::size_t threads, const std::function<void(std::size_t)>& translate);

}  // namespace tessora::xt
