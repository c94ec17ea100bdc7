/*
 * Turns command-line words into ManagerServiceOptions. ManagerServiceArgs::take recognises one
 * option at a time and consumes its value. ParseManagerServiceOptions runs take over every word,
 * keeps unrecognised words in order and stops at the first bad value.
 */
#include <cstdio>
#include <cstdlib>

#include "sim/manager/manager_service.h"

namespace {

bool ParseMac(const std::string& text, MacAddress* mac) {
    unsigned v[6];
    char tail = 0;
    // The trailing %c catches any text after the sixth field: "aa:bb:cc:dd:ee:ff:00" converts 7
    // items and fails.
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                    &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        // Each field must fit in a byte, so "100" (256) is rejected.
        if (v[i] > 0xFF) return false;
        (*mac)[i] = static_cast<std::uint8_t>(v[i]);
    }
    return true;
}

bool ParsePort(const std::string& text, std::uint16_t* port) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    // "-1" wraps in strtoul to a value above 0xFFFF and is rejected.
    if (text.empty() || *end != '\0' || v > 0xFFFF) return false;
    *port = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

bool ManagerServiceArgs::take(const std::vector<std::string>& args, std::size_t& i,
                              std::string& error) {
    const std::string& a = args[i];
    const bool takesValue = a == "--manager-port" || a == "--manager-interface" ||
                            a == "--manager-current" || a == "--manager-refuse";
    if (takesValue && i + 1 >= args.size()) {
        error = a + " needs a value";
        // Returns true with an error, so the caller sees a known option with a bad value rather
        // than an unknown word.
        return true;
    }
    if (a == "--manager-port") {
        if (!ParsePort(args[++i], &options.port)) error = "bad manager port '" + args[i] + "'";
    } else if (a == "--manager-interface") {
        const std::string& v = args[++i];
        // Splits at the last '=', so "a=b=00:1d:c1:00:00:09" names the interface "a=b".
        const auto eq = v.rfind('=');
        ManagerServiceInterface entry;
        if (eq == std::string::npos || !ParseMac(v.substr(eq + 1), &entry.mac)) {
            error = "bad interface '" + v + "' (NAME=aa:bb:cc:dd:ee:ff)";
            return true;
        }
        entry.name = v.substr(0, eq);
        // The first --manager-interface drops the default list; later ones append to it.
        if (!interfacesGiven_) options.interfaces.clear();
        interfacesGiven_ = true;
        options.interfaces.push_back(entry);
    } else if (a == "--manager-current") {
        options.current = args[++i];
    } else if (a == "--manager-refuse") {
        options.refuse.push_back(args[++i]);
    } else if (a == "--manager-changing") {
        options.changing = true;
    } else if (a == "--manager-log") {
        options.log = true;
    } else {
        return false;
    }
    return true;
}

bool ParseManagerServiceOptions(std::vector<std::string>& args, ManagerServiceOptions* options,
                                std::string* error) {
    ManagerServiceArgs parser;
    // Starts from the caller's options, so any field no word sets keeps its value.
    parser.options = *options;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string e;
        if (!parser.take(args, i, e)) {
            rest.push_back(args[i]);
        } else if (!e.empty()) {
            *error = e;
            // On failure, both args and *options are left as they were.
            return false;
        }
    }
    *options = parser.options;
    args.swap(rest);
    return true;
}
