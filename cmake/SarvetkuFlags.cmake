# Compiler flags every Sarvetku target carries.

# Exact IEEE double arithmetic: no contraction into fused multiply-add and no
# fast-math reassociation. Target options come after CMAKE_<LANG>_FLAGS on the
# command line, so a build type or a user's -ffast-math cannot override them.
function(sarvetku_exact_floating_point target)
  target_compile_options(${target} PRIVATE
    -ffp-contract=off -fno-fast-math -fno-unsafe-math-optimizations
    -fno-associative-math -fno-reciprocal-math -fsigned-zeros -ftrapping-math)
endfunction()

function(sarvetku_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
