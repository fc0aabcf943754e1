# geometry_test_support: random NURBS fixtures with their Open CASCADE twins and the reset hooks
# of the kernel's run-once cells, shared by the kernel's tests and benchmarks. Open CASCADE is an
# independent evaluator only (its projections, interpolation, Gauss solver and surface
# conversion among them; GeomAPI lives in TKGeomAlgo, ShapeCustom in TKShHealing), and Eigen an
# independent linear-algebra oracle; the kernel uses neither. The libraries are linked by path:
# Debian's exported targets name libtbb.so, which only the TBB development package provides.
if(NOT TARGET geometry_test_support)
  find_path(OCCT_INCLUDE_DIR Geom_BSplineSurface.hxx PATH_SUFFIXES opencascade REQUIRED)
  find_package(Eigen3 3.3 REQUIRED NO_MODULE)
  foreach(occt_lib TKernel TKMath TKG2d TKG3d TKGeomBase TKGeomAlgo TKBRep TKTopAlgo TKShHealing)
    find_library(OCCT_${occt_lib} ${occt_lib} REQUIRED)
    list(APPEND OCCT_LIBRARIES ${OCCT_${occt_lib}})
  endforeach()
  add_library(geometry_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/random_nurbs.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/test_hooks.cpp)
  target_include_directories(geometry_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_include_directories(geometry_test_support SYSTEM PUBLIC ${OCCT_INCLUDE_DIR})
  target_link_libraries(geometry_test_support PUBLIC tessora_geometry ${OCCT_LIBRARIES} Eigen3::Eigen)
endif()
