#pragma once

#include <functional>
#include <string>
#include <vector>

// One option of reflasher-sim: its name, the value it takes, its help and what taking it does.
// The same entry reads the command line and writes the help (and with it the manual page), so
// the two cannot disagree.
struct SimOption {
    std::string flag;   // "--unit"
    std::string value;  // the value's name in the help ("NAME:MODE"); empty for a switch
    std::string help;   // its lines, '\n' between them; empty: read, but not shown
    // Takes one given value ("" for a switch), in command-line order among all options; sets
    // `error` to refuse it.
    std::function<void(const std::string& value, std::string& error)> take;
};

// The options of one service, under a heading of their own when it has one.
struct SimOptionGroup {
    std::string heading;
    std::vector<SimOption> options;
};

enum class SimArgs { Run, Help, Refused };

// Reads the words after the program's name with the option library's own parsing ("--opt
// value", "--opt=value", "--" ending the options) and hands each value to its option's `take`
// in the order given. Two groups may share an option name (both take each value; the first
// says what it takes). "-h" or "--help" asks for the help. Refused, with one line naming the
// word in `error`: an unknown option, a word that is no option, an option without its value,
// a switch given a value, and any value an option's `take` refuses.
SimArgs ReadSimArgs(const std::vector<std::string>& args, const std::vector<SimOptionGroup>& groups,
                    std::string* error);

// The help of every shown option, group by group: "  --flag VALUE" and the help beside it.
std::string SimOptionsHelp(const std::vector<SimOptionGroup>& groups);
