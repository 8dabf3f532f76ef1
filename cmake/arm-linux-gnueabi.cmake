# Cross build for Linux on armel (ARM EABI, soft float) with Debian's
# g++-arm-linux-gnueabi, which brings its own linker and the kernel's arm UAPI
# headers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
