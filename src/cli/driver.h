// The run of the program.
#pragma once

void print_usage(const char* program_path);

// The whole run: returns the exit status (0 done, 1 usage or unusable
// input, 2 a file that cannot be opened, created or written).
int timtotiff_main(int argc, char** argv);
