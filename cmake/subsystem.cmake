# One library target per subsystem folder: every .cpp in the folder is part of it
# (main.cpp excepted), headers are included as "folder/name.h".
#
# The layers: each library may use only the ones below it, as the code goes:
#   support  <-  bbs, net, snoop  <-  console  <-  zmodem, terminal (which uses zmodem)  <-  app
# A library names the ones it uses; naming one it may not stops the configure. Its
# headers are found through an include root of its own that holds only its folder (a
# link to it, made here, so a new file in the folder needs nothing), and a user sees
# the roots of the libraries it links: an include of a layer above, or of one not linked,
# does not compile.
set(WARDEN_LAYER_support "")
set(WARDEN_LAYER_bbs support)
set(WARDEN_LAYER_net support)
set(WARDEN_LAYER_snoop support)
set(WARDEN_LAYER_console support bbs net snoop)
set(WARDEN_LAYER_zmodem support bbs net snoop console)
set(WARDEN_LAYER_terminal support bbs net snoop console zmodem)
set(WARDEN_LAYER_app support bbs net snoop console zmodem terminal)

function(warden_subsystem name)
  if(NOT DEFINED WARDEN_LAYER_${name})
    message(FATAL_ERROR "src/${name} is not in the layers of cmake/subsystem.cmake")
  endif()
  foreach(dep ${ARGN})
    if(DEFINED WARDEN_LAYER_${dep} AND NOT dep IN_LIST WARDEN_LAYER_${name})
      message(FATAL_ERROR "${name} may not use ${dep}: it is not in a layer below")
    endif()
  endforeach()
  set(root ${PROJECT_BINARY_DIR}/include_roots/${name})
  file(MAKE_DIRECTORY ${root})
  # Made anew at each configure, so a moved source tree is followed.
  file(REMOVE ${root}/${name})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# One test executable per subsystem folder under tests/: every *_test.cpp in it.
function(warden_tests name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  set(test_env "WARDEN_BIN=${PROJECT_BINARY_DIR}/src/app/warden;WARDEN_TOOLS=${PROJECT_BINARY_DIR}/tools;WARDEN_SOURCE=${PROJECT_SOURCE_DIR}")
  # The discovered tests get only the first variable of a list in ENVIRONMENT (the rest
  # are taken as property names), so ctest itself is given them and its tests inherit them.
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake)
  file(WRITE ${env_file} "set(ENV{WARDEN_BIN} [==[${PROJECT_BINARY_DIR}/src/app/warden]==])\n"
                         "set(ENV{WARDEN_TOOLS} [==[${PROJECT_BINARY_DIR}/tools]==])\n"
                         "set(ENV{WARDEN_SOURCE} [==[${PROJECT_SOURCE_DIR}]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
  # Tests that depend on real time (waits, time-outs, other processes) carry "Timing" in
  # their suite or test name and get the label "timing": only those may be run again
  # when they fail on a loaded machine. WARDEN_ALL_TIMING marks a whole executable so.
  if(WARDEN_ALL_TIMING)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
                         PROPERTIES ENVIRONMENT "${test_env}" LABELS timing)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
                         TEST_FILTER "-*Timing*" PROPERTIES ENVIRONMENT "${test_env}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
                         TEST_FILTER "*Timing*" PROPERTIES ENVIRONMENT "${test_env}" LABELS timing)
  endif()
endfunction()
