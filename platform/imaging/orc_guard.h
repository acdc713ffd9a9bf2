// libvips resamples through code that liborc compiles at run time. liborc 0.4.33 frees a
// program's compiled code without taking the lock it allocates code under, so a resampler
// compiled on one thread while another is freed corrupts liborc's code lists and the heap
// with them. This file defines the two liborc calls libvips makes for that, compiling and
// freeing a program, and lets them through one at a time: a definition in the executable
// comes before the library's, for libvips' calls too.
#pragma once

namespace imaging {

// True when libvips' compiles and frees of liborc programs come through this guard; libvips'
// run-time compiled code may be used only then.
bool orcCallsGuarded();

}  // namespace imaging
