# The FFmpeg still-image decoder, compiled again with the fuzzer's coverage and the sanitizers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG_STILL_FUZZ_DEPS REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale)
add_fuzz_target(ffmpeg_still_fuzz imaging_fuzz_targets
                ${CMAKE_SOURCE_DIR}/platform/imaging/ffmpeg_still.cc
                ${CMAKE_SOURCE_DIR}/platform/support/descriptor_reader.cc)
target_link_libraries(ffmpeg_still_fuzz PRIVATE PkgConfig::FFMPEG_STILL_FUZZ_DEPS)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/regressions/ffmpeg_still_fuzz)
  add_test(NAME FuzzCorpus.ffmpeg_still_fuzz.regressions
           COMMAND ffmpeg_still_fuzz -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/regressions/ffmpeg_still_fuzz)
endif()
