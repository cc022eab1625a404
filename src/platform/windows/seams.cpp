// The seams of the tests' build of the platform library (seams.h): none
// set, so that a row that sets none runs as the program does.
#include "platform/windows/seams.h"

void (*files_step_hook)(FilesStage) = nullptr;
BOOL(WINAPI* files_replace_file)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) = ReplaceFileW;
int files_zero_draws = 0;
