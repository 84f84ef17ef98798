// Entry point of the program. Loading and running scripts arrive with the
// window; until then it says so and ends.
#include <cstdio>

int main(int argc, char** argv)
{
    std::fprintf(stderr, "tessaloom: this build cannot run scripts yet\n");
    return 2;
}
