# Shared build rules: one static library per library folder, sources found by
# globbing, platform variants picked by file-name suffix, instruction-set
# variants compiled with their own flags.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Debug)
endif()
# Debug means "debuggable but not slow": -O1 keeps sanitizer runs quick.
# Builds that are only run, never stepped through (ThreadSanitizer, fuzzing,
# the Windows tests under wine), keep line tables alone: their reports still
# name file and line, and full variable locations cost a fifth of the compile.
set(KAV_DEBUG_INFO "-g" CACHE STRING "Debug-information flag of Debug builds (-g, or -g1 for line tables only)")
set(CMAKE_C_FLAGS_DEBUG "-O1 ${KAV_DEBUG_INFO}")
set(CMAKE_CXX_FLAGS_DEBUG "-O1 ${KAV_DEBUG_INFO}")
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

# The same code generation on every build: no contraction of a*b+c into FMA,
# no fast-math, no -march=native. SIMD comes only from the suffixed files.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-strict-aliasing)

# The stricter warnings our own code keeps to, given to our targets only
# (third-party code such as the googletest sources of the Windows build is
# compiled without them). CI presets make them errors.
option(KAV_WARNINGS_AS_ERRORS "Treat warnings of our own code as errors" OFF)
set(KAV_WARNING_FLAGS -Wshadow -Wconversion -Wsign-conversion -Wmissing-declarations)
if(KAV_WARNINGS_AS_ERRORS)
  list(APPEND KAV_WARNING_FLAGS -Werror)
endif()
function(kav_apply_warnings target)
  target_compile_options(${target} PRIVATE ${KAV_WARNING_FLAGS})
endfunction()

# Hooks that only tests may use (failing the Nth allocation, forcing a kernel
# table) exist in configurations that build the test programs or the fuzz
# targets (which compare kernel tables); a shipped build is configured without
# either and carries none of them.
if(KAV_BUILD_TESTS OR KAV_FUZZ)
  add_compile_definitions(KAV_TEST_HOOKS=1)
endif()

if(WIN32)
  set(KAV_PLATFORM_SUFFIX Win)
  set(KAV_OTHER_SUFFIX posix)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  # The Win64 ABI only promises 16-byte stack alignment; GCC would spill
  # 32-byte vectors with aligned moves. Make the assembler emit unaligned ones.
  add_compile_options(-Wa,-muse-unaligned-vector-move)
  add_link_options(-static -static-libgcc -static-libstdc++)
  set(KAV_WINDOWS_LIBS ws2_32 bcrypt advapi32 iphlpapi user32 gdi32 winmm d3d11 dxgi d3dcompiler ntdll)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/tools/wine-run;--prefix;${CMAKE_BINARY_DIR}/wineprefix")
else()
  set(KAV_PLATFORM_SUFFIX posix)
  set(KAV_OTHER_SUFFIX Win)
  set(KAV_WINDOWS_LIBS "")
endif()

if(KAV_SANITIZE)
  list(JOIN KAV_SANITIZE "," _kav_san)
  add_compile_options(-fsanitize=${_kav_san} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_kav_san})
  if("undefined" IN_LIST KAV_SANITIZE)
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()

if(KAV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(KAV_FUZZING=1)
endif()

# File-name suffix -> extra flags for instruction-set variants. Each such
# kernel has a scalar twin and is chosen at run time from the processor
# features, so the flags never leak into code that runs unconditionally.
set(KAV_ISA_SUFFIXES Sse2 Ssse3 sse41 Sse41 Avx2 Aesni Pclmul Shani)
set(KAV_ISA_FLAGS_Sse2   "-msse2")
set(KAV_ISA_FLAGS_Ssse3  "-mssse3")
set(KAV_ISA_FLAGS_sse41  "-msse4.1")
set(KAV_ISA_FLAGS_Sse41  "-msse4.1")
set(KAV_ISA_FLAGS_Avx2   "-mavx2")
set(KAV_ISA_FLAGS_Aesni  "-maes;-mpclmul;-msse4.1")
set(KAV_ISA_FLAGS_Pclmul "-mpclmul;-msse4.1")
set(KAV_ISA_FLAGS_Shani  "-msha;-msse4.1")

function(kav_apply_isa_flags)
  foreach(src IN LISTS ARGN)
    get_filename_component(stem "${src}" NAME_WE)
    foreach(sfx IN LISTS KAV_ISA_SUFFIXES)
      if(stem MATCHES "${sfx}$")
        set_property(SOURCE "${src}" APPEND PROPERTY COMPILE_OPTIONS ${KAV_ISA_FLAGS_${sfx}})
        # A precompiled header made without these flags does not fit them.
        set_property(SOURCE "${src}" PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# The test programs' own code (GoogleTest suites, benchmark and corpus-replay
# drivers) is compiled without optimisation in debug builds: under the
# sanitizers -O1 triples the compile time of GoogleTest's macro-heavy files,
# while what runs long in a test (the libraries) keeps -O1.
function(kav_apply_test_code_options target)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# Sources of a folder tree, minus the other platform's variants, the
# headless back ends (suffix Headless), which only tests and benchmarks link
# in place of the platform's own (see kav_finish_libraries), and program
# entry points (suffix Entry), which only their program compiles.
function(kav_collect_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  set(kept "")
  foreach(src IN LISTS srcs)
    get_filename_component(stem "${src}" NAME_WE)
    if(NOT stem MATCHES "${KAV_OTHER_SUFFIX}$" AND NOT stem MATCHES "Headless$" AND NOT stem MATCHES "Entry$")
      list(APPEND kept "${src}")
    endif()
  endforeach()
  kav_apply_isa_flags(${kept})
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

set_property(GLOBAL PROPERTY KAV_LIBRARIES "")

function(kav_add_library_dir dir)
  set(path "${CMAKE_SOURCE_DIR}/${dir}")
  if(NOT IS_DIRECTORY "${path}")
    return()
  endif()
  kav_collect_sources(srcs "${path}")
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" name "${dir}")
  add_library(${name} STATIC ${srcs})
  kav_apply_warnings(${name})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  if(NOT WIN32)
    target_link_libraries(${name} PUBLIC Threads::Threads)
  endif()
  set_property(GLOBAL APPEND PROPERTY KAV_LIBRARIES ${name})
endfunction()

if(NOT WIN32)
  set(THREADS_PREFER_PTHREAD_FLAG ON)
  find_package(Threads REQUIRED)
endif()

# Layers: each library links what it may call, so that a call upward does not
# link. KAV_DEPS_<target> names them (set before kav_finish_libraries); a
# library without an entry may call every library built before it. The
# executables' link line lists the libraries from the highest down, so an
# upward reference finds nothing behind it.
function(kav_finish_libraries)
  get_property(libs GLOBAL PROPERTY KAV_LIBRARIES)
  set(below "")
  foreach(lib IN LISTS libs)
    if(DEFINED KAV_DEPS_${lib})
      set(deps ${KAV_DEPS_${lib}})
    else()
      set(deps ${below})
    endif()
    foreach(dep IN LISTS deps)
      if(TARGET ${dep})
        target_link_libraries(${lib} PUBLIC ${dep})
      endif()
    endforeach()
    list(APPEND below ${lib})
  endforeach()
  set(highestFirst ${libs})
  list(REVERSE highestFirst)
  add_library(kav_all INTERFACE)
  target_include_directories(kav_all INTERFACE "${CMAKE_SOURCE_DIR}")
  target_link_libraries(kav_all INTERFACE ${highestFirst} ${KAV_WINDOWS_LIBS})
  if(NOT WIN32)
    target_link_libraries(kav_all INTERFACE Threads::Threads)
  endif()
  # The headless video back end: the facade's functions over a picture in
  # memory. Programs that link it (tests, benchmarks) get it instead of the
  # platform's window; the product never links it. Its objects go into
  # every program that names it, so the libraries that call the facade find
  # it wherever they sit on the link line.
  add_library(kav_video_headless OBJECT "${CMAKE_SOURCE_DIR}/kavCGui/window/KavCGuiVideoHeadless.cpp")
  kav_apply_warnings(kav_video_headless)
  target_link_libraries(kav_video_headless PUBLIC kav_all)
endfunction()

# Path to test data as the test program sees it. Wine maps the Linux root to
# drive Z:, so Windows test programs get the same file through Z:.
function(kav_native_path out path)
  if(WIN32)
    set(${out} "Z:${path}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()
