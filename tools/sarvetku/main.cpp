// The sarvetku command-line tool.
#include "command_line.h"

int main(int argc, char **argv) { return sarvetku::tool::runCommandLine(argc, argv); }
