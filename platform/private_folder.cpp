/*
 * Creates a folder path one prefix at a time with mkdir mode 0700, treating an existing prefix as
 * done and stopping at the first other failure.
 */
#include "platform/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

bool MakePrivateFolders(const std::string& folder, std::string* error) {
    // Starting the search at index 1 skips a leading slash: "/a/b" tries "/a", then the whole
    // path; an empty folder makes nothing and returns true.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}
