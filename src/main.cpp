// The program's entry: hands control to the player core.
#include "core/player/plr_startup.h"

int main(int argc, char **argv)
{
    // The program's own path comes from /proc/self/exe (argv[0] may be anything).
    return plr_Main(argc, argv);
}
