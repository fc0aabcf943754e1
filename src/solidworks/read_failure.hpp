// How the SolidWorks import reports a failure of its own (as opposed to an unreadable file or
// a missing configuration): one prefix the user recognises, then the cause.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tessora::solidworks {

inline Error solidworks_read_failure(std::string_view message) {
  return Error(ErrorKind::Other, "SolidWorks 읽기 실패 · " + std::string(message));
}

}  // namespace tessora::solidworks
