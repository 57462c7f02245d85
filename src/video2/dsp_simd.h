// Table upgrades of the faster kernel variants (files *_ssse3.cpp, *_avx2.cpp). Each replaces only
// the slots it has; the plain twins in dsp.h stay the reference. Called by dsp_init.cpp after it
// has checked the CPU flags.
#pragma once

#include "video2/dsp.h"

namespace vexo {

void InitTransformDspSsse3(TransformDsp& dsp);
void InitMotionDspSsse3(MotionDsp& dsp);
void InitMotionDspAvx2(MotionDsp& dsp);
void InitReconDspSsse3(ReconDsp& dsp);
void InitEdgeFilterDspSsse3(EdgeFilterDsp& dsp);
void InitFlatBlockDspSsse3(FlatBlockDsp& dsp);
void InitFlatBlockDspAvx2(FlatBlockDsp& dsp);

}  // namespace vexo
