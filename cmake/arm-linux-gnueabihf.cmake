# Cross build for Linux on armhf (ARM EABI, hard float) with Debian's
# g++-arm-linux-gnueabihf, which brings its own linker and the kernel's arm UAPI
# headers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
