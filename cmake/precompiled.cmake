# Precompiled headers. Much of the time of a build went into reading the same
# headers again for every source file: the test framework in every test file,
# the standard headers in every file of the sanitizer build. Each library and
# test program now reads them once.
#
# Only standard and third-party headers are precompiled, never ours: a header
# of a layer must not become visible to a file that does not include it.

# The standard headers most of our files include.
set(PELG_PCH_STANDARD
    <algorithm> <cstddef> <cstdint> <functional> <map> <memory> <optional> <set>
    <string> <string_view> <unordered_map> <utility> <variant> <vector>)

# Precompiles the given headers for <target>'s own sources (PELG_PCH=OFF leaves them alone).
function(pelg_precompile target)
  if(PELG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# The libraries of src/ precompile the standard headers with Clang only. With
# GCC 12 optimising, a precompiled libstdc++ loses its system-header status for
# the warnings found after inlining (-Warray-bounds, -Wstringop-overflow), and it
# saved little there: code generation, not reading, is most of such a build.
# Compiling each file from its own includes also keeps that build a check that
# no file leans on a header it does not include.
function(pelg_precompile_library target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    pelg_precompile(${target} ${PELG_PCH_STANDARD})
  endif()
endfunction()

# <target> compiles its files with the standard headers that <library> (a
# library of pelg_precompile_library, built with the same flags) precompiled:
# the fuzz targets, each a file or two, read them once between them.
function(pelg_reuse_precompiled target library)
  if(PELG_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${target} REUSE_FROM ${library})
  endif()
endfunction()

if(PELG_PCH)
  # ccache caches a compilation that uses a precompiled header only when told
  # that neither the time macros nor #defines ahead of the header matter (our
  # precompiled headers are standard ones, included first); Clang must also
  # leave the headers' times out of the precompiled file.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
endif()
