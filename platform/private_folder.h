#pragma once

#include <string>

// Creates `folder` and every folder above it that is missing, each private to this user (0700;
// folders already there are left as they are). False, with the folder that could not be made
// and why in `error`.
bool MakePrivateFolders(const std::string& folder, std::string* error);
