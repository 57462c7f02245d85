// The built-in logo movie: a one-frame first-generation movie (224 x 252, 10 frames per second, no
// audio) compiled into the library from data/logo.vxo. A game opens it with VEXO_OPEN_FROM_MEMORY.
#include <cstddef>

#include "vexo.h"

namespace vexo {
extern const unsigned char kLogoMovie[];  // data/logo.vxo, embedded at build time
}  // namespace vexo

extern "C" VEXO_API void* VexoLogoAddress(void) { return const_cast<unsigned char*>(vexo::kLogoMovie); }
