# Still images in the formats libvips reads only through untrusted loaders, through FFmpeg's
# image decoders (ffmpeg_still.h).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG_STILL_DEPS REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale)

add_library(imaging_ffmpeg_still STATIC ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_still.cc)
target_include_directories(imaging_ffmpeg_still PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(imaging_ffmpeg_still PUBLIC PkgConfig::FFMPEG_STILL_DEPS platform_support)
