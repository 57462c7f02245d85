// Table upgrades of the faster kernel variants (files *_sse2.cpp, *_avx2.cpp). Each replaces only
// the slots it has; the plain twins in dsp.h stay the reference. Called by dsp_init.cpp after it
// has checked the CPU flags.
#pragma once

#include "video1/dsp.h"

namespace vexo::video1 {

void InitVideo1DspSse2(Video1Dsp& dsp);
void InitVideo1DspAvx2(Video1Dsp& dsp);

}  // namespace vexo::video1
