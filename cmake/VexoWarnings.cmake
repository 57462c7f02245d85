# Compiler settings shared by every target of the project.
function(vexo_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -fno-strict-aliasing)
endfunction()

# Files named *_sse2.cpp, *_ssse3.cpp, *_sse41.cpp, *_avx2.cpp hold fast kernel variants; only
# they are compiled for those instruction sets, and they are reached through run-time dispatch.
# Each gets exactly the set that runtime/cpu.h checks before it is used (AVX2 without FMA or the
# bit-manipulation sets, which some AVX2 processors and virtual machines lack).
function(vexo_simd_flags sources)
  foreach(f IN LISTS sources)
    if(f MATCHES "_sse2\\.cpp$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-msse2")
    elseif(f MATCHES "_ssse3\\.cpp$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mssse3")
    elseif(f MATCHES "_sse41\\.cpp$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-msse4.1")
    elseif(f MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mavx2")
    endif()
  endforeach()
endfunction()
