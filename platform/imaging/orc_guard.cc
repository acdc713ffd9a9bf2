#include "platform/imaging/orc_guard.h"

#include <dlfcn.h>
#include <orc/orc.h>

#include <mutex>

namespace {

// Recursive: liborc may call its own exported functions through the same names. Never
// destroyed: libvips may free a program while the process exits.
std::recursive_mutex& orcMutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

template <typename Function>
Function liborcs(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Compile = OrcCompileResult (*)(OrcProgram*);
using Free = void (*)(OrcProgram*);

Compile liborcCompile() {
  static const Compile compile = liborcs<Compile>("orc_program_compile");
  return compile;
}

Free liborcFree() {
  static const Free free = liborcs<Free>("orc_program_free");
  return free;
}

}  // namespace

extern "C" OrcCompileResult orc_program_compile(OrcProgram* program) {
  Compile compile = liborcCompile();
  if (!compile) return ORC_COMPILE_RESULT_UNKNOWN_COMPILE;  // libvips takes its C code
  std::lock_guard hold(orcMutex());
  return compile(program);
}

extern "C" void orc_program_free(OrcProgram* program) {
  Free free = liborcFree();
  if (!free) return;
  std::lock_guard hold(orcMutex());
  free(program);
}

namespace imaging {

bool orcCallsGuarded() {
  return liborcCompile() && liborcFree() &&
         dlsym(RTLD_DEFAULT, "orc_program_compile") ==
             reinterpret_cast<void*>(&orc_program_compile) &&
         dlsym(RTLD_DEFAULT, "orc_program_free") == reinterpret_cast<void*>(&orc_program_free);
}

}  // namespace imaging
