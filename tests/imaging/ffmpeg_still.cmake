# Tests of the FFmpeg still-image decoder; fixtures are made with the ffmpeg tool or by hand.
add_executable(imaging_ffmpeg_still_test ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_still_test.cc)
target_link_libraries(imaging_ffmpeg_still_test PRIVATE imaging_ffmpeg_still harness
                      GTest::gtest_main)
gtest_discover_tests(imaging_ffmpeg_still_test DISCOVERY_TIMEOUT 60)

# libFuzzer target; built only in a clang build with FUZZ ON.
if(FUZZ)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/fuzz ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
endif()
