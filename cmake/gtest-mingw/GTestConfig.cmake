# GoogleTest for the Windows cross builds with tests (presets win64-tests):
# there is no GoogleTest built for the target, so it is built here from the
# sources of Debian's googletest package, never downloaded. The presets point
# GTest_DIR at this folder; the Linux builds use the system's GoogleTest.
set(KVX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows cross builds")
if(NOT EXISTS ${KVX_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE "no GoogleTest sources in ${KVX_GTEST_SOURCE_DIR} (Debian package googletest)")
  return()
endif()
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${KVX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own code is not held to the suite's warning flags.
  foreach(_kvx_gtest_target gtest gtest_main gmock gmock_main)
    set_property(TARGET ${_kvx_gtest_target} PROPERTY COMPILE_OPTIONS -w)
  endforeach()
endif()
foreach(_kvx_gtest_target gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${_kvx_gtest_target})
    add_library(GTest::${_kvx_gtest_target} ALIAS ${_kvx_gtest_target})
  endif()
endforeach()
set(GTest_FOUND TRUE)
