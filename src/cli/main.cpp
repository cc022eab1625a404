#include "cli.h"

int main(int argc, char** argv)
{
    return timtotiff_main(argc, argv);
}
