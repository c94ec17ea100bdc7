#pragma once

#include <iosfwd>

// Prints what this build carries: model, build version, the version rows and the image size.
int RunInfoCommand(std::ostream& out);
