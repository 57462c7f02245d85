// Fills the kernel tables: plain twins first, then faster variants level by level as far as the
// processor (and the CPU mask) allows.
#include "runtime/cpu.h"
#include "video2/dsp.h"
#include "video2/dsp_simd.h"

namespace vexo {

// Each function here stores the plain kernel in every slot of its table before testing a flag,
// because the later upgrade calls replace only the slots they have and leave the rest as they
// were. The flag tests are chained early returns, so AVX2 counts only when SSSE3 is set too.
// InitVideo2Dsp hands the same flags to all five table fillers.
void InitTransformDsp(TransformDsp& dsp, uint32_t cpuFlags) {
  dsp.InverseTransform8x8 = InverseTransform8x8Plain;
  dsp.InverseTransform8x8Low = InverseTransform8x8LowPlain;
  dsp.InverseTransformDc = InverseTransformDcPlain;
  dsp.Group = InverseTransformGroupPlain;
  if (!(cpuFlags & kCpuSsse3)) return;
  InitTransformDspSsse3(dsp);  // two blocks per AVX2 vector measured no faster
}

void InitMotionDsp(MotionDsp& dsp, uint32_t cpuFlags) {
  dsp.LumaMotionKernels[0] = CopyBlock16Plain;
  dsp.LumaMotionKernels[1] = HalfPelVertical16Plain;
  // The slot number is (X & 1) * 2 + (Y & 1), so an odd X with an even Y gives 2, the horizontal
  // filter.
  dsp.LumaMotionKernels[2] = HalfPelHorizontal16Plain;
  dsp.LumaMotionKernels[3] = HalfPelBoth16Plain;
  for (uint32_t i = 0; i < kChromaMotionKernelCount; ++i) dsp.ChromaMotionKernels[i] = BilinearChroma8Plain[i];
  if (!(cpuFlags & kCpuSsse3)) return;
  InitMotionDspSsse3(dsp);
  if (!(cpuFlags & kCpuAvx2)) return;
  // Must follow the SSSE3 step: where both have a slot, the later store wins.
  InitMotionDspAvx2(dsp);
}

void InitReconDsp(ReconDsp& dsp, uint32_t cpuFlags) {
  dsp.StoreClamped16x8 = StoreClamped16x8Plain;
  dsp.AddPredictionAndStore16x8 = AddPredictionAndStore16x8Plain;
  dsp.SmoothResidualVertical8 = SmoothResidualVertical8Plain;
  dsp.SmoothResidualHorizontal8 = SmoothResidualHorizontal8Plain;
  if (!(cpuFlags & kCpuSsse3)) return;
  InitReconDspSsse3(dsp);
}

void InitEdgeFilterDsp(EdgeFilterDsp& dsp, uint32_t cpuFlags) {
  dsp.FilterVerticalEdge8 = FilterVerticalEdge8Plain;
  dsp.FilterHorizontalEdge16 = FilterHorizontalEdge16Plain;
  if (!(cpuFlags & kCpuSsse3)) return;
  InitEdgeFilterDspSsse3(dsp);
}

void InitFlatBlockDsp(FlatBlockDsp& dsp, uint32_t cpuFlags) {
  // FlatPairIndex adds 1 for a flat left block and 2 for a flat right one; slot 0 is filled too,
  // so a pair without flat blocks can be dispatched without a null check.
  dsp.InterpolateFlat[0] = InterpolateFlatNonePlain;
  dsp.InterpolateFlat[1] = InterpolateFlatLeftPlain;
  dsp.InterpolateFlat[2] = InterpolateFlatRightPlain;
  dsp.InterpolateFlat[3] = InterpolateFlatBothPlain;
  if (!(cpuFlags & kCpuSsse3)) return;
  InitFlatBlockDspSsse3(dsp);
  if (!(cpuFlags & kCpuAvx2)) return;
  InitFlatBlockDspAvx2(dsp);
}

void InitVideo2Dsp(Video2Dsp& dsp, uint32_t cpuFlags) {
  InitTransformDsp(dsp.Transform, cpuFlags);
  InitMotionDsp(dsp.Motion, cpuFlags);
  InitReconDsp(dsp.Recon, cpuFlags);
  InitEdgeFilterDsp(dsp.EdgeFilter, cpuFlags);
  InitFlatBlockDsp(dsp.FlatBlock, cpuFlags);
}

}  // namespace vexo
