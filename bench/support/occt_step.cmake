# Open CASCADE's STEP reader, the anchor of the native benchmarks; the program never links it.
# The libraries are linked by path, like the kernel's test support does.
if(NOT DEFINED OCCT_STEP_LIBRARIES)
  find_path(OCCT_STEP_INCLUDE_DIR STEPControl_Reader.hxx PATH_SUFFIXES opencascade REQUIRED)
  foreach(occt_lib TKernel TKMath TKG2d TKG3d TKGeomBase TKGeomAlgo TKBRep TKTopAlgo TKShHealing TKXSBase
                   TKSTEPBase TKSTEPAttr TKSTEP209 TKSTEP)
    find_library(OCCT_STEP_${occt_lib} ${occt_lib} REQUIRED)
    list(APPEND OCCT_STEP_LIBRARIES ${OCCT_STEP_${occt_lib}})
  endforeach()
endif()
