#include "sim/app/sim_options.h"

#include <CLI/CLI.hpp>
#include <cstddef>
#include <map>
#include <utility>

namespace {

// The help column: an option's help starts here, on the option's line when there is room.
constexpr std::size_t kHelpColumn = 34;

// "--unit: 1 required TEXT missing" names the option before the colon.
std::string MismatchLine(const std::string& what) {
    const std::size_t colon = what.find(':');
    if (colon != std::string::npos && what.rfind("-", 0) == 0 &&
        what.find(" missing") != std::string::npos)
        return what.substr(0, colon) + " needs a value";
    return what;
}

}  // namespace

SimArgs ReadSimArgs(const std::vector<std::string>& args, const std::vector<SimOptionGroup>& groups,
                    std::string* error) {
    error->clear();
    CLI::App app;
    // Unknown words are named by us, in one line, rather than in the library's words.
    app.allow_extras();
    app.set_help_flag("-h,--help");
    // Every table entry behind each of the library's options, in the groups' order.
    std::map<const CLI::Option*, std::vector<const SimOption*>> takers;
    std::map<std::string, CLI::Option*> byName;
    for (const SimOptionGroup& group : groups)
        for (const SimOption& option : group.options) {
            CLI::Option*& read = byName[option.flag];
            if (!read)
                read = option.value.empty()
                           ? app.add_flag(option.flag)
                           : app.add_option(option.flag)
                                 ->expected(1)
                                 ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            takers[read].push_back(&option);
        }
    // The library takes the words last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return SimArgs::Help;
    } catch (const CLI::ArgumentMismatch& e) {
        *error = MismatchLine(e.what());
        return SimArgs::Refused;
    } catch (const CLI::ParseError& e) {
        *error = e.what();
        return SimArgs::Refused;
    }
    // The library keeps the "--" that ended the options among the words it left over; the
    // simulator takes no other words, and after "--" none is an option.
    bool optionsEnded = false;
    for (const std::string& extra : app.remaining()) {
        if (extra == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        *error = (!optionsEnded && extra.rfind("-", 0) == 0 ? "unknown option '"
                                                            : "unexpected argument '") +
                 extra + "'";
        return SimArgs::Refused;
    }
    // In the order given: a later option may depend on an earlier one (--unit-model on the
    // latest --unit).
    std::map<const CLI::Option*, std::size_t> used;
    for (const CLI::Option* read : app.parse_order()) {
        const std::size_t n = used[read]++;
        const std::vector<const SimOption*>& entries = takers[read];
        const bool isSwitch = entries.front()->value.empty();
        // The library gives a switch "true", or the word after its "=": a switch takes none.
        if (isSwitch && read->results().at(n) != "true") {
            *error = entries.front()->flag + " takes no value";
            return SimArgs::Refused;
        }
        const std::string value = isSwitch ? "" : read->results().at(n);
        for (const SimOption* option : entries) {
            option->take(value, *error);
            if (!error->empty()) return SimArgs::Refused;
        }
    }
    return SimArgs::Run;
}

std::string SimOptionsHelp(const std::vector<SimOptionGroup>& groups) {
    std::string text;
    for (const SimOptionGroup& group : groups) {
        const bool headed = !group.heading.empty();
        if (headed) text += "  " + group.heading + "\n";
        for (const SimOption& option : group.options) {
            if (option.help.empty()) continue;
            std::string head = (headed ? "    " : "  ") + option.flag;
            if (!option.value.empty()) head += " " + option.value;
            head += head.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - head.size(), ' ')
                                                   : "\n" + std::string(kHelpColumn, ' ');
            for (std::size_t start = 0; start <= option.help.size();) {
                std::size_t end = option.help.find('\n', start);
                if (end == std::string::npos) end = option.help.size();
                text += (start == 0 ? head : std::string(kHelpColumn, ' ')) +
                        option.help.substr(start, end - start) + "\n";
                start = end + 1;
            }
        }
    }
    return text;
}
