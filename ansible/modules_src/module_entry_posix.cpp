/*
 * Hands the arguments after the program's name to module_main, whose result becomes the exit code.
 */
#include <string>
#include <vector>

#include "module_io.h"

int main(int argc, char** argv) { return quelvar::ansible::module_main(std::vector<std::string>(argv + 1, argv + argc)); }
