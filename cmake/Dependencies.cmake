# Locates the system libraries that scripts/install-deps provides.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
find_package(CLI11 CONFIG REQUIRED)
find_package(CURL REQUIRED)

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
add_library(zz_rapidjson INTERFACE)
target_include_directories(zz_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
# 64-bit sizes and std::string interop; the parser must never recurse without bound.
target_compile_definitions(zz_rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1 RAPIDJSON_48BITPOINTER_OPTIMIZATION=1)

if(ZZ_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZZ_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

include(Blake3)
# The evaluation service's HTTP server.
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
