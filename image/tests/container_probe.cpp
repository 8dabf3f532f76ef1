// Whether crun can start a container here at all, apart from whether the
// program works in one: a program of the suite's own whose result is known.
// Static, so that a bundle holding nothing else runs it.
#include <unistd.h>

int main()
{
    static const char text[] = "probe\n";
    return write(1, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1) ? 0 : 1;
}
