# Compiler flags every Sarvetku target carries.

# Exact IEEE double arithmetic: no contraction into fused multiply-add and no
# fast-math reassociation. The one list of them: `cmake -P` on this file
# prints it, for a program compiled by hand (scripts/test-reliability.sh).
set(SARVETKU_EXACT_FLOATING_POINT_FLAGS
  -ffp-contract=off -fno-fast-math -fno-unsafe-math-optimizations
  -fno-associative-math -fno-reciprocal-math -fsigned-zeros -ftrapping-math)
if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE ";" " " flags "${SARVETKU_EXACT_FLOATING_POINT_FLAGS}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${flags}")
  return()
endif()

# Every C and C++ target of the build gets them: this file is included before
# any target is defined, and directory options become target options, which
# come after CMAKE_<LANG>_FLAGS on the command line, so a build type or a
# user's -ffast-math cannot override them. The test build.ExactArithmetic
# reads every compile command back.
add_compile_options(${SARVETKU_EXACT_FLOATING_POINT_FLAGS})

function(sarvetku_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Hardening of the shipped library: stack canaries, fortified libc calls,
# and the switches recorded in the file (section .GCC.command.line) so that
# a test can read them back. _FORTIFY_SOURCE needs an optimising build, so it
# is set only for the optimising configurations.
function(sarvetku_hardening target)
  target_compile_options(${target} PRIVATE -fstack-protector-strong)
  # PE files have no section for the recorded switches; with mingw, whatever
  # links the objects needs the protector's runtime (libssp) on its link line.
  if(WIN32)
    target_link_options(${target} INTERFACE -fstack-protector-strong)
  else()
    target_compile_options(${target} PRIVATE -frecord-gcc-switches)
  endif()
  target_compile_definitions(${target} PRIVATE
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endfunction()

# ELF: full RELRO (relocations read-only, every symbol bound at load) and a
# non-executable stack for a linked module. PE (mingw's ld has no -z
# options): a relocatable image at a 64-bit random base (ASLR, high-entropy
# VA) and data never executable (DEP); the stack protector's runtime (libssp)
# comes in only when the link line names the switch too.
function(sarvetku_hardened_link target)
  if(WIN32)
    target_link_options(${target} PRIVATE -Wl,--dynamicbase -Wl,--high-entropy-va
                        -Wl,--nxcompat -fstack-protector-strong)
  else()
    target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now -Wl,-z,noexecstack)
  endif()
endfunction()

# SARVETKU_SANITIZE instruments every target of the build with the listed
# sanitizers (for example "address,undefined" or "thread"); any finding stops
# the program, so a test with a finding fails.
set(SARVETKU_SANITIZE "" CACHE STRING
  "Sanitizers for every target, e.g. address,undefined or thread (empty: none)")
if(SARVETKU_SANITIZE)
  add_compile_options(-fsanitize=${SARVETKU_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SARVETKU_SANITIZE})
endif()

# AddressSanitizer's use-after-return check moves locals to a "fake stack"
# whose frames GCC 12's and clang 14's runtimes align to 32 bytes only. The
# AVX-512 kernels keep 64-byte vectors in local arrays, and their aligned
# spills fault there. The kernel sources are therefore compiled without that
# one check (their locals never outlive a call); every other ASan check stays
# on in them, and use-after-return stays on everywhere else.
function(sarvetku_kernels_without_fake_stack)
  if(NOT SARVETKU_SANITIZE MATCHES "address")
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(option --param=asan-use-after-return=0)
  else()
    set(option -fsanitize-address-use-after-return=never)
  endif()
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${option})
endfunction()

# Fuzzing builds give every target libFuzzer's coverage instrumentation; the
# fuzz programs themselves also link libFuzzer's driver.
if(SARVETKU_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
