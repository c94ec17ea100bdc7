/*
 * Parses key = value lines into a singly linked list of PropertyEntry nodes whose head is the
 * newest entry. ConsumeLine splits and unescapes a line and hands it to Add, which ignores keys
 * already present, so Find, GetValue and GetText see the first definition. Find walks the list
 * linearly from head_. Clear unlinks the chain one node at a time and runs from the destructor.
 */
#include "package/properties_container.h"

namespace {

std::u16string_view Trim(std::u16string_view s) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

int PropertiesContainer::ConsumeLine(const char16_t* line) {
    std::u16string_view text(line);
    // Without an '=' the whole line becomes the key, and the entry gets an empty value that still
    // counts as present.
    const std::size_t eq = text.find(u'=');
    std::u16string_view key = text.substr(0, eq);

    std::u16string value;
    if (eq != std::u16string_view::npos) {
        std::u16string_view raw = text.substr(eq + 1);
        // Only the value is cut at the first CR or LF. For "k = a\nb" followed by CR LF, raw
        // becomes " a\nb", and the loop below turns the two characters backslash and n into one
        // line feed: " a", LF, "b".
        raw = raw.substr(0, raw.find_first_of(u"\r\n"));
        value.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Backslash + n is the one escape: a line feed inside the value.
            if (raw[i] == u'\\' && i + 1 < raw.size() && raw[i + 1] == u'n') {
                value += u'\n';
                ++i;
            } else {
                value += raw[i];
            }
        }
    }
    key = Trim(key);
    // Trimming runs after unescaping and strips only spaces and tabs, so a line feed from an
    // escape at either end stays. The cut to kMaxValueUnits also comes after unescaping.
    std::u16string_view trimmedValue = Trim(value);
    Add(key.substr(0, kMaxKeyUnits), trimmedValue.substr(0, kMaxValueUnits));
    // Every line counts as consumed, whether it was new, a duplicate or had no '='.
    return 1;
}

void PropertiesContainer::Add(std::u16string_view key, const char16_t* value) {
    // Duplicate keys are dropped here, which is what makes the first definition win.
    if (Find(key)) return;
    auto entry = std::make_unique<PropertyEntry>();
    entry->key.assign(key);
    if (value) {
        entry->value = value;
        entry->hasValue = true;
    }
    // New entries go in at the front, so head_ is always the most recently added key.
    entry->next = std::move(head_);
    head_ = std::move(entry);
}

void PropertiesContainer::Add(std::u16string_view key, std::u16string_view value) {
    std::u16string copy(value);
    // copy lives only for this call; the other overload copies the characters into the entry
    // before it returns.
    Add(key, copy.c_str());
}

const PropertyEntry* PropertiesContainer::Find(std::u16string_view key) const {
    for (const PropertyEntry* e = head_.get(); e; e = e->next.get()) {
        if (e->key == key) return e;
    }
    return nullptr;
}

const char16_t* PropertiesContainer::GetValue(std::u16string_view key) const {
    const PropertyEntry* e = Find(key);
    return (e && e->hasValue) ? e->value.c_str() : nullptr;
}

const char16_t* PropertiesContainer::GetText(std::u16string_view key) const {
    const char16_t* v = GetValue(key);
    return v ? v : u"";
}

void PropertiesContainer::Clear() {
    // Unlink iteratively: a recursive unique_ptr chain could overflow the stack on a long list.
    std::unique_ptr<PropertyEntry> e = std::move(head_);
    while (e) e = std::move(e->next);
}
