# The third-party libraries of the Windows build, linked statically from the prefix of
# scripts/win_deps. Each pkg-config module becomes the imported target the Linux build
# gets from pkg_check_modules, carrying the static link line (Libs.private: Winsock,
# crypt32, bcrypt, nettle, gmp), which IMPORTED_TARGET leaves out.
set(ENV{PKG_CONFIG_LIBDIR} ${BRISDAL_WIN_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
find_package(PkgConfig REQUIRED)

# brisdal_static_package(<target> <module>... [DEFINES <define>...])
function(brisdal_static_package target)
  cmake_parse_arguments(ARG "" "" "DEFINES" ${ARGN})
  string(MAKE_C_IDENTIFIER ${target} var)
  pkg_check_modules(${var} REQUIRED ${ARG_UNPARSED_ARGUMENTS})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} INTERFACE ${${var}_STATIC_INCLUDE_DIRS})
  # "-L<dir> -lgnutls ... -lws2_32" in pkg-config's order, which a static link needs.
  target_link_libraries(${target} INTERFACE ${${var}_STATIC_LDFLAGS})
  target_compile_definitions(${target} INTERFACE ${ARG_DEFINES})
endfunction()

brisdal_static_package(OpenSSL::Crypto libcrypto)
brisdal_static_package(PkgConfig::GNUTLS gnutls)
# Without the STATICLIB defines their headers declare every function dllimport.
brisdal_static_package(PkgConfig::NGTCP2 libngtcp2 libngtcp2_crypto_gnutls gnutls
                       DEFINES NGTCP2_STATICLIB)
brisdal_static_package(PkgConfig::NGHTTP3 libnghttp3 DEFINES NGHTTP3_STATICLIB)
find_package(re2 REQUIRED)
add_library(PkgConfig::RE2 ALIAS re2::re2)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(tl-expected REQUIRED)
find_package(GTest REQUIRED)

# The Windows libraries the back ends call.
set(BRISDAL_BASE_PLATFORM_LIBS advapi32)
set(BRISDAL_HOSTNET_PLATFORM_LIBS iphlpapi fwpuclnt ws2_32)
set(BRISDAL_SERVICE_PLATFORM_LIBS advapi32)

# Windows 10 APIs (IP Helper's *2 calls, named-pipe flags); no min/max macros; the C
# runtime's localtime_r and gmtime_r, which it defines only on request.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX
                        _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
# One self-contained executable: no libstdc++, libgcc or winpthread DLLs to ship beside it.
add_link_options(-static)
# -O2, as the Linux build: at -O3 GCC 12 warns falsely (-Wrestrict) inside libstdc++.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
