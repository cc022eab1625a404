#include "cli.h"

#ifdef _WIN32
#include "files_windows.h"

// The arguments as the system holds them, in UTF-16 (wmain's argv is split
// from the wide command line): no name is read in the ANSI code page.
int wmain(int argc, wchar_t** argv)
{
    return files_wmain(argc, argv);
}
#else
int main(int argc, char** argv)
{
    return timtotiff_main(argc, argv);
}
#endif
