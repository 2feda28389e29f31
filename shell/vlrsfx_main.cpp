// The self-extracting module's entry. The command line has no effect: everything that
// varies between self-extracting files comes from the data block that follows the module
// in its own file.
#include "shell/startup.h"

int main(int, char**) { return vlr::shell::RunModule(); }
