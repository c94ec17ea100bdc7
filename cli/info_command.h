#pragma once

#include <iosfwd>

// reflasher-cli info [--json]: prints what this build carries: model, build version, the
// version rows and the image size; with --json as one object.
int RunInfoCommand(int argc, char** argv, std::ostream& out, std::ostream& err);

// Prints the program's version and the version of the release it carries:
//   reflasher-cli 1.2.0
//   release TKM-1 V1.2
int RunVersionCommand(std::ostream& out);
