#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "package/properties_container.h"

// The page-by-page reader behind the help dialog: pages "<base key>.1", ".2", ... up to the
// first missing or empty one (at most 254), in order.
class HelpPages {
  public:
    static constexpr int kMaxPages = 254;

    HelpPages(const PropertiesContainer& container, std::u16string baseKey);

    std::size_t count() const { return pages_.size(); }
    // Page on show, counting from 1; 0 when the base key has no page 1.
    std::size_t current() const { return pages_.empty() ? 0 : current_ + 1; }

    // The page text; without pages, a line that says there is nothing to read.
    std::u16string text() const;
    // "<topic>: Step <n>", the topic being the part of the base key after its last full stop;
    // without pages, the topic alone.
    std::u16string title() const;
    bool showPrevious() const { return current_ > 0; }
    // "Next >>" while a next page exists, "Finish" on the last page (and without pages).
    std::u16string nextLabel() const;

    // "<< Previous": back one page; false (nothing happens) on the first page.
    bool previous();
    // "Next >>": forward one page and true; false when the dialog is to end ("Finish").
    bool next();

  private:
    std::u16string topic_;
    std::vector<std::u16string> pages_;
    std::size_t current_ = 0;
};
