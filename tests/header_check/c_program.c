/* A game written in C99 that includes only vexo.h and links with -lvexo. */
#include <stdio.h>
#include <string.h>
#include <vexo.h>

int main(void) {
  HVEXO movie;
  uint64_t t0 = KelTimerRead();
  VexoSetError(NULL);
  if (strcmp(VexoGetError(), "Vexo Error") != 0) return 1;
  movie = VexoOpen("/nonexistent/movie.vx2", 0);
  if (movie != NULL) return 2;
  if (VexoGetError()[0] == 0) return 3;
  if (KelTimerRead() < t0) return 4;
  VexoFreeGlobals();
  printf("C program linked against libvexo: ok\n");
  return 0;
}
