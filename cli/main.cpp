// reflasher-cli: the updater's command-line front end, for scripts and production lines.
#include <clocale>
#include <cstring>
#include <iostream>

#include "info_command.h"

namespace {

void PrintUsage(std::ostream& out) {
    out << "usage: reflasher-cli info\n"
           "  info    show the release this build carries\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc < 2) {
        PrintUsage(std::cerr);
        return 2;
    }
    if (std::strcmp(argv[1], "info") == 0) return RunInfoCommand(std::cout);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        PrintUsage(std::cout);
        return 0;
    }
    std::cerr << "reflasher-cli: unknown command '" << argv[1] << "'\n";
    PrintUsage(std::cerr);
    return 2;
}
