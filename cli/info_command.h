#pragma once

#include <iosfwd>

// Prints what this build carries: model, build version, the version rows and the image size.
int RunInfoCommand(std::ostream& out);

// Prints the program's version and the version of the release it carries:
//   reflasher-cli 1.2.0
//   release TKM-1 V1.2
int RunVersionCommand(std::ostream& out);
