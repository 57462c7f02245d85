# Writes a C++ source that holds the text of every shader file as a string, so that programs
# carry the shaders they run: cmake -DOUT=<file.cpp> -DSHADERS=<file;file;...> -P EmbedShaders.cmake
set(body "// Generated from shaders/ by cmake/EmbedShaders.cmake; do not edit.\n#include \"gpu_shaders/shader_sources.h\"\n\nnamespace vexo::gpuref {\n\nconst ShaderSource kShaderSources[] = {\n")
set(count 0)
foreach(f IN LISTS SHADERS)
  get_filename_component(name ${f} NAME)
  file(READ ${f} text)
  string(APPEND body "    {\"${name}\", R\"GLSL(${text})GLSL\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
string(APPEND body "};\nconst uint32_t kShaderSourceCount = ${count};\n\n}  // namespace vexo::gpuref\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
