/*
 * Loads the numbered pages of one help topic once, when the object is built, and afterwards only
 * moves an index over them. text, title and nextLabel read that index, and previous and next keep
 * it within the loaded pages.
 */
#include "app/help_pages.h"

#include "messages/string_table.h"

HelpPages::HelpPages(const PropertiesContainer& container, std::u16string baseKey) {
    auto dot = baseKey.rfind(u'.');
    // A key without a full stop uses the whole key as the topic.
    topic_ = dot == std::u16string::npos ? baseKey : baseKey.substr(dot + 1);
    for (int n = 1; n <= kMaxPages; ++n) {
        std::u16string key = baseKey + u".";
        for (char c : std::to_string(n)) key.push_back(static_cast<char16_t>(c));
        std::u16string page = container.GetText(key);
        // Loading stops at the first gap: with pages .1, .2 and .4 present, only two pages load.
        if (page.empty()) break;
        pages_.push_back(std::move(page));
    }
}

std::u16string HelpPages::text() const {
    if (pages_.empty()) return u"There are no help pages for this topic.";
    return pages_[current_];
}

std::u16string HelpPages::title() const {
    if (pages_.empty()) return topic_;
    std::u16string title = topic_ + std::u16string(UiText(ids::kStepSeparator));
    // current_ counts from 0, so the title shows it plus one.
    for (char c : std::to_string(current_ + 1)) title.push_back(static_cast<char16_t>(c));
    return title;
}

std::u16string HelpPages::nextLabel() const {
    bool last = pages_.empty() || current_ + 1 == pages_.size();
    return std::u16string(UiText(last ? ids::kFinish : ids::kNext));
}

bool HelpPages::previous() {
    if (current_ == 0) return false;
    --current_;
    return true;
}

bool HelpPages::next() {
    if (pages_.empty() || current_ + 1 == pages_.size()) return false;
    ++current_;
    return true;
}
