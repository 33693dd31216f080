// The program's entry: hands control to the player core.
#include <cstdio>

int main(int argc, char **argv)
{
    (void)argv;
    if (argc < 2) {
        std::fputs("Usage: marivelleplayer applet.mva [options] [arguments]\n", stdout);
        return 0;
    }
    std::fputs("This player cannot run applets yet.\n", stderr);
    return 1;
}
