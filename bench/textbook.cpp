// What a user would write instead: the textbook greeting, static against the
// system's C++ and C libraries.
#include <iostream>

int main()
{
    std::cout << "Hello World\n";
}
