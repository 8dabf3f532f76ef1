// One instruction of what the processor's baseline lacks, between the
// program's own entry point and exit (canary.cmake): the row's CPU model
// must refuse it, and a model that has it must run it to exit 0.
#include "linux.hpp"

int main()
{
    asm volatile(
#include "canary.inc"
    );
    return 0;
}
