#include <cstdio>

// Placeholder entry point: prints the program's name and version.
int main()
{
    std::puts("Orvalink Studio Raro 1.0.0");
    return 0;
}
