# occt_step_support: reads STEP text with Open CASCADE 7.6 from Debian and reports what it found
# (shapes, validity, volume, bounds, names, colours), the independent check of the STEP that the
# program writes. Only tests and benchmarks link it; the program never does. It links no Tessora
# library. The libraries are linked by path, like the kernel's test support does.
if(NOT TARGET occt_step_support)
  find_path(OCCT_STEP_SUPPORT_INCLUDE_DIR STEPCAFControl_Reader.hxx PATH_SUFFIXES opencascade REQUIRED)
  foreach(occt_lib TKernel TKMath TKG2d TKG3d TKGeomBase TKBRep TKGeomAlgo TKTopAlgo TKXSBase TKSTEP
                   TKLCAF TKCDF TKCAF TKXCAF TKXDESTEP TKMesh TKSTEPBase TKShHealing)
    find_library(OCCT_STEP_SUPPORT_${occt_lib} ${occt_lib} REQUIRED)
    list(APPEND OCCT_STEP_SUPPORT_LIBRARIES ${OCCT_STEP_SUPPORT_${occt_lib}})
  endforeach()
  add_library(occt_step_support STATIC ${CMAKE_CURRENT_LIST_DIR}/occt_step.cpp)
  target_include_directories(occt_step_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_include_directories(occt_step_support SYSTEM PRIVATE ${OCCT_STEP_SUPPORT_INCLUDE_DIR})
  target_link_libraries(occt_step_support PRIVATE ${OCCT_STEP_SUPPORT_LIBRARIES})
  target_compile_features(occt_step_support PUBLIC cxx_std_20)
endif()
