# The camera raw path (LibRaw behind the module's descriptor stream, the preview and the
# development), with the rest of the imaging module it calls, compiled again with the
# fuzzer's coverage and the sanitizers. LibRaw itself is Debian's build.
pkg_check_modules(RAW_DECODE_FUZZ_DEPS REQUIRED IMPORTED_TARGET
  vips glib-2.0 gobject-2.0 lcms2 libheif libavformat libavcodec libavutil libswscale orc-0.4)
find_library(RAW_DECODE_FUZZ_LIBRAW raw_r REQUIRED)
set(imaging_sources colour.cc declared_colour.cc decode.cc decode_budget.cc ffmpeg_still.cc icc_bytes.cc
    file_source.cc hdr_tone_map.cc heif_colour.cc heif_decode.cc heif_file.cc heif_grid.cc
    heif_tiles.cc loader_memory.cc orc_guard.cc raw_decode.cc raw_stream.cc runtime.cc ycbcr_rows.cc)
list(TRANSFORM imaging_sources PREPEND ${CMAKE_SOURCE_DIR}/platform/imaging/)
list(APPEND imaging_sources ${CMAKE_SOURCE_DIR}/platform/support/cores.cc
     ${CMAKE_SOURCE_DIR}/platform/support/descriptor_reader.cc)
add_fuzz_target(raw_decode_fuzz imaging_fuzz_targets ${imaging_sources})
target_link_libraries(raw_decode_fuzz PRIVATE PkgConfig::RAW_DECODE_FUZZ_DEPS
                      ${RAW_DECODE_FUZZ_LIBRAW})
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/regressions/raw_decode_fuzz)
  add_test(NAME FuzzCorpus.raw_decode_fuzz.regressions
           COMMAND raw_decode_fuzz -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/regressions/raw_decode_fuzz)
endif()
