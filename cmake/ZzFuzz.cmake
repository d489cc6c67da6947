# The fuzz build (ZZ_FUZZ=ON, clang 19): every library instrumented for
# libFuzzer coverage under AddressSanitizer and UndefinedBehaviorSanitizer, the
# fuzz targets linked with libFuzzer's driver. Tests and benchmarks are off.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  message(FATAL_ERROR "ZZ_FUZZ needs clang 19 or newer (e.g. -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_C_COMPILER=clang-19)")
endif()
set(ZZ_BUILD_TESTS OFF)
set(ZZ_BUILD_BENCH OFF)

set(ZZ_FUZZ_SANITIZERS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/fuzz/ubsan.ignorelist -fno-omit-frame-pointer)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${ZZ_FUZZ_SANITIZERS}>")
add_link_options(-fsanitize=address,undefined)

# RapidJSON 1.1.0 as Debian ships it defines GenericStringRef::operator=, which
# assigns a const member and which clang 19 refuses even uninstantiated. The
# fuzz build reads a copy of the headers with that one definition removed.
find_path(_zz_rapidjson_dir rapidjson/document.h REQUIRED)
set(ZZ_FUZZ_RAPIDJSON_DIR ${CMAKE_BINARY_DIR}/rapidjson-clang)
file(COPY ${_zz_rapidjson_dir}/rapidjson DESTINATION ${ZZ_FUZZ_RAPIDJSON_DIR})
file(READ ${ZZ_FUZZ_RAPIDJSON_DIR}/rapidjson/document.h _zz_document_h)
string(REGEX REPLACE "\n[^\n]*GenericStringRef& operator=\\(const GenericStringRef& rhs\\)[^\n]*" "" _zz_patched "${_zz_document_h}")
if(_zz_patched STREQUAL _zz_document_h)
  message(STATUS "RapidJSON: no GenericStringRef::operator= to remove; the copy is unchanged")
endif()
file(WRITE ${ZZ_FUZZ_RAPIDJSON_DIR}/rapidjson/document.h "${_zz_patched}")
include_directories(BEFORE SYSTEM ${ZZ_FUZZ_RAPIDJSON_DIR})
