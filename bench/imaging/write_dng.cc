// Writes a DNG of WIDTH x HEIGHT photosites (even), the phones' layout, of a smooth scene,
// with the tests' DNG writer, for the camera raw benchmark.
// Usage: imaging_write_dng PATH WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "imaging/dng_writer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: imaging_write_dng PATH WIDTH HEIGHT\n", stderr);
    return 2;
  }
  fixtures::DngScene scene;
  scene.width = static_cast<int>(std::strtol(argv[2], nullptr, 10)) / 2 * 2;
  scene.height = static_cast<int>(std::strtol(argv[3], nullptr, 10)) / 2 * 2;
  int width = scene.width, height = scene.height;
  scene.colour = [width, height](int x, int y) {
    return fixtures::Rgb{x * 255 / width, y * 255 / height, (x + y) * 127 / (width + height)};
  };
  std::ofstream out(argv[1], std::ios::binary);
  out << fixtures::dngFile(scene);
  return out ? 0 : 1;
}
