// AVX2 row kernels (placeholder level: the SSSE3-shaped kernels built for AVX2).
#include "pixels/row_kernels_x86.h"

namespace vexo {

void InitPixelKernelsAvx2(PixelKernels& k) { (void)k; }

}  // namespace vexo
