// Fills the kernel table: plain twins first, then faster variants level by level as far as the
// processor (and the CPU mask) allows.
#include "runtime/cpu.h"
#include "video1/dsp.h"
#include "video1/dsp_simd.h"

namespace vexo::video1 {

void InitVideo1Dsp(Video1Dsp& dsp, uint32_t cpuFlags) {
  dsp.IdctPut = IdctPutPlain;
  dsp.IdctPutScaled = IdctPutScaledPlain;
  dsp.IdctAdd = IdctAddPlain;
  dsp.ResidueAdd = ResidueAddPlain;
  dsp.Copy8x8 = Copy8x8Plain;
  dsp.Scale8x8 = Scale8x8Plain;
  dsp.Fill8x8 = Fill8x8Plain;
  dsp.Fill16x16 = Fill16x16Plain;
  dsp.Pattern8x8 = Pattern8x8Plain;
  dsp.Pattern16x16 = Pattern16x16Plain;
  if (!(cpuFlags & kCpuSse2)) return;
  InitVideo1DspSse2(dsp);
  if (!(cpuFlags & kCpuAvx2)) return;
  InitVideo1DspAvx2(dsp);
}

}  // namespace vexo::video1
