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
set(BRISDAL_HOSTNET_PLATFORM_LIBS iphlpapi ws2_32)
set(BRISDAL_SERVICE_PLATFORM_LIBS advapi32)
