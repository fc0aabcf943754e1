// The SolidWorks import's side of the assembly display: the reference index, the configurations
// of part files and the colours of their precise faces, as the stored-display reader asks.
#pragma once

#include "saved_display/assembly.hpp"

namespace tessora::solidworks {

const saved_display::AssemblyServices& assembly_services();

}  // namespace tessora::solidworks
