// The alpha plane of a frame with constant alpha (GpuFlags bit 4): every sample is ConstantAlpha.
// One invocation per sample.
layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  if (gl_GlobalInvocationID.x >= PlaneWidth() || gl_GlobalInvocationID.y >= 8u * BlocksHigh()) return;
  imageStore(uOut, ivec2(gl_GlobalInvocationID.xy), uvec4(uConstantAlpha & 0xFFu));
}
