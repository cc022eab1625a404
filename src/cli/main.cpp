#include "cli/driver.h"

#ifdef _WIN32
#include "platform/process.h"

// The arguments as the system holds them, in UTF-16 (wmain's argv is split
// from the wide command line): no name is read in the ANSI code page.
int wmain(int argc, wchar_t** argv)
{
    char* args[4];
    const int count = process_arguments(argc, argv, args);
    return timtotiff_main(count, args);
}
#else
int main(int argc, char** argv)
{
    return timtotiff_main(argc, argv);
}
#endif
