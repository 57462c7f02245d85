// The built-in logo movie. It is a first-generation movie; until that decoder ships the library
// carries no logo and reports its absence with a null address.
#include "vexo.h"

extern "C" VEXO_API void* VexoLogoAddress(void) { return nullptr; }
