#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "package/loadable_text.h"

// One key and its value; `value` is absent when hasValue is false.
struct PropertyEntry {
    std::unique_ptr<PropertyEntry> next;
    std::u16string key;
    std::u16string value;
    bool hasValue = false;
};

// A read-only table of key = value lines. The first definition of a key wins; loading a
// second resource into the same container adds only keys it does not have yet.
class PropertiesContainer : public LoadableText {
  public:
    // After escape processing a key and a value hold at most this many characters; longer
    // ones are cut (the release is checked by eye, and a cut text still shows what it says).
    static constexpr std::size_t kMaxKeyUnits = 511;
    static constexpr std::size_t kMaxValueUnits = 511;

    PropertiesContainer() = default;
    ~PropertiesContainer() { Clear(); }

    int ConsumeLine(const char16_t* line) override;

    // Does nothing when the key is there already; value may be nullptr (absent).
    void Add(std::u16string_view key, const char16_t* value);
    void Add(std::u16string_view key, std::u16string_view value);
    const PropertyEntry* Find(std::u16string_view key) const;
    // nullptr when the key is missing or has no value.
    const char16_t* GetValue(std::u16string_view key) const;
    // As GetValue, but the empty text instead of nullptr.
    const char16_t* GetText(std::u16string_view key) const;
    void Clear();

    const PropertyEntry* head() const { return head_.get(); }

  private:
    std::unique_ptr<PropertyEntry> head_;
};
