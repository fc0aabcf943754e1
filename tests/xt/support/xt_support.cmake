# xt_test_support: the transmit-file writer, the node builder and the real-block cutter, shared
# by the reader's tests, its fuzz seeds and benchmark, and the tests of the translator and the
# SolidWorks import.
if(NOT TARGET xt_test_support)
  add_library(xt_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/transmit_writer.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/node_builder.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/real_blocks.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/body_fixtures.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/band_fixtures.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/blend_fixtures.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/seam_fixtures.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/thread_fixtures.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/vertex_fixtures.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/off_edge_fixtures.cpp)
  target_include_directories(xt_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(xt_test_support PUBLIC tessora_xt tessora_saved_display tessora_precise_blocks)
  target_compile_definitions(xt_test_support PRIVATE TESSORA_TESTDATA="${TESSORA_TESTDATA}")
  target_compile_options(xt_test_support PRIVATE -Wno-missing-field-initializers)
endif()
