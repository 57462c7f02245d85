// The reference shaders of shaders/, embedded at build time (cmake/EmbedShaders.cmake).
#pragma once

#include <cstdint>

namespace vexo::gpuref {

struct ShaderSource {
  const char* name;  // file name, e.g. "reconstruct_inter.comp"
  const char* text;
};

extern const ShaderSource kShaderSources[];
extern const uint32_t kShaderSourceCount;

}  // namespace vexo::gpuref
