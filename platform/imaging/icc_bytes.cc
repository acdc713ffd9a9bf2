/*
 * Serialises an lcms profile in two passes, one to learn the size and one to fill a string of that
 * size.
 */
#include "platform/imaging/icc_bytes.h"

namespace imaging {

std::string profileBytes(cmsHPROFILE profile) {
  if (!profile) return {};
  cmsUInt32Number size = 0;
  std::string bytes;
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace imaging
