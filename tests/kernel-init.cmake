# The first process of the suite's virtual machines (kernel_init.cpp), built
# by every build for its own processor with that processor's C library,
# static, and only when a suite asks for it: it is no part of the program.
# No C++ library: some of Debian's cross toolchains cannot link one
# statically (x32's libm.a names its files where they are not).
hello_processor(${hello_arch} hello_kernel_trap trap)
add_executable(kernel_init EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/kernel_init.cpp)
target_compile_features(kernel_init PRIVATE cxx_std_20)
target_compile_definitions(kernel_init PRIVATE HELLO_TRAP=${hello_kernel_trap})
target_compile_options(kernel_init PRIVATE -fno-exceptions -fno-rtti -Wall -Wextra -Wpedantic)
target_link_options(kernel_init PRIVATE -static -nodefaultlibs)
target_link_libraries(kernel_init PRIVATE -Wl,--start-group c gcc gcc_eh -Wl,--end-group)
