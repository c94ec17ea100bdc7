/*
 * Creates a unique directory under /tmp and deletes it with all its contents when the object is
 * destroyed. Copying is deleted, so only one object can delete it. write, mkdir and link take
 * paths relative to the root and first create any missing parent directories.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A directory tree under /tmp that exists for the life of the object.
class TempTree {
  public:
    TempTree() {
        char tmpl[] = "/tmp/rf-tree-XXXXXX";
        // mkdtemp replaces the XXXXXX in tmpl in place, so tmpl then holds the created name; on
        // failure root_ stays empty and the destructor deletes nothing.
        root_ = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempTree() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }
    void write(const std::string& rel, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream(path(rel)) << text;
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }
    void link(const std::string& rel, const std::string& target) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::filesystem::create_directory_symlink(target, path(rel));
    }

  private:
    std::string root_;
};
