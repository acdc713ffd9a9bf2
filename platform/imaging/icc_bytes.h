// An lcms profile as the ICC bytes the colour conversion takes.
#pragma once

#include <lcms2.h>

#include <string>

namespace imaging {

// The bytes of profile, which it closes; empty when there is none or lcms cannot save it.
std::string profileBytes(cmsHPROFILE profile);

}  // namespace imaging
