# The core library (every subsystem and the platform layers, no GTK), shared by the application's build and
# the fuzzing build: kestrune_add_core(<target>) defines it from the sources under ${KESTRUNE_ROOT}/src.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)

function(kestrune_add_core target)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${KESTRUNE_ROOT}/src/platform/*.cpp
    ${KESTRUNE_ROOT}/src/lib/core/*.cpp
    ${KESTRUNE_ROOT}/src/server/*.cpp
    ${KESTRUNE_ROOT}/src/installer/*.cpp
    ${KESTRUNE_ROOT}/src/registry/*.cpp
    ${KESTRUNE_ROOT}/src/mcp/*.cpp
    ${KESTRUNE_ROOT}/src/mcp_registry/*.cpp
    ${KESTRUNE_ROOT}/src/chat/*.cpp
    ${KESTRUNE_ROOT}/src/sysinfo/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${KESTRUNE_ROOT}/src)
  target_compile_definitions(${target} PUBLIC KESTRUNE_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${target} PUBLIC
    nlohmann_json::nlohmann_json Threads::Threads OpenSSL::Crypto OpenSSL::SSL
    PkgConfig::CURL PkgConfig::SQLITE3 PkgConfig::LIBARCHIVE PkgConfig::UUID ${CMAKE_DL_LIBS})
endfunction()
