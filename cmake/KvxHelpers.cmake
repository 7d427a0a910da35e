# kvx_glob_sources(<target> <folder>): adds every .cpp of <folder> (not recursive)
# to <target>.
function(kvx_glob_sources target folder)
  file(GLOB _srcs CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(_srcs)
    target_sources(${target} PRIVATE ${_srcs})
  endif()
endfunction()

# kvx_add_gtest(<name> SOURCES ... LIBS ...): one GoogleTest program, each test
# run in a process of its own.
function(kvx_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
