/* Compiled as C99 with -pedantic: the public header must stand on its own in C. */
#include <vexo.h>

int vexo_header_c99_check(void);
int vexo_header_c99_check(void) {
  VexoFrameBufferSet set;
  VexoOpenOptions options;
  set.BufferCount = 0;
  options.StartOffset = 0;
  return (int)(sizeof(VexoMovie) + sizeof(set) + sizeof(options));
}
