# Cross build for Linux on mips64el (the n64 ABI) with Debian's
# g++-mips64el-linux-gnuabi64, which brings its own linker and the kernel's
# mips UAPI headers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(CMAKE_LIBRARY_ARCHITECTURE mips64el-linux-gnuabi64)
set(CMAKE_CXX_COMPILER mips64el-linux-gnuabi64-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips64el)
