# The compiler options of each vector path's files (engine/vector_path.h):
# quenta_vector_path_options(avx2|avx512 OUT_VAR). Empty where the target is
# not x86 or the compiler not GCC or Clang; those files then build their plain
# forms.
set(QUENTA_X86 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(QUENTA_X86 ON)
endif()

function(quenta_vector_path_options path out)
  set(options "")
  if(QUENTA_X86)
    if(path STREQUAL "avx2")
      set(options -mavx2)
    elseif(path STREQUAL "avx512")
      set(options -mavx2 -mavx512f -mavx512bw -mavx512vl -mavx512vbmi -mprefer-vector-width=512)
    endif()
  endif()
  set(${out} "${options}" PARENT_SCOPE)
endfunction()
