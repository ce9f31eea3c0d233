# The hardening flags Debian builds its own packages with (dpkg-buildflags, hardening=+all), so
# that the programs and libraries of the package are as hard to exploit as the rest of the system
# and lintian finds no hardening-no-* tag. The sanitizer and fuzz builds keep their own flags.
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE _rq_pie_message LANGUAGES C CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The compiler cannot link position-independent executables: ${_rq_pie_message}")
endif()

# glibc's checked string and memory functions act only when the compiler optimises; at -O0 it
# warns instead, which -Werror turns into an error. -U first: some compilers predefine it.
add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
add_link_options(-Wl,-z,relro -Wl,-z,now)
