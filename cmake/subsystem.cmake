# One library target per subsystem folder: every .cpp in the folder is part of it
# (main.cpp excepted), headers are included as "folder/name.h" from src/.
function(warden_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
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
