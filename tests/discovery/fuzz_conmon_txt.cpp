// Fuzz entry for conmon TXT records as the device browse reads them from the network, and for
// the instance and host names that come with them into the device tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/browse/browse_tree.h"
#include "discovery/browse/conmon_txt.h"

int FuzzConmonTxt(const std::uint8_t* data, std::size_t size) {
    ConmonTxt txt;
    int seen = ParseConmonTxt(data, size, &txt) ? 1 : 0;
    seen += static_cast<int>(ConmonId8Number(txt.manufacturer) & 1);
    seen += static_cast<int>(ConmonVendorLabel(txt.vendorId).size());
    // The input's first zero-terminated text as an instance name, the next as a host.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name = text.substr(0, text.find('\0'));
    const std::string host = name.size() < text.size() ? text.substr(name.size() + 1) : "";
    db_browse_tree tree;
    if (db_browse_tree_init(&tree, nullptr) != SdkError::SUCCESS) return seen;
    bool changed = false;
    if (db_browse_tree_conmon_resolved(&tree, name.c_str(), 0, host.c_str(), 1, txt, &changed) ==
        SdkError::SUCCESS)
        seen += db_browse_tree_conmon_lost(&tree, name.c_str(), 0) ? 1 : 0;
    db_browse_tree_free(&tree);
    return seen;
}
