#pragma once

#include <string>

// Message boxes that the decisions open. The program shows them as modal boxes; tests answer
// them from a script and keep a record of what was asked.
enum class PromptIcon { Information, Warning, Error, Question };
enum class PromptButtons { Ok, OkCancel, YesNo };
enum class PromptAnswer { Ok, Cancel, Yes, No };

struct Prompt {
    std::u16string text;
    std::u16string caption;
    PromptIcon icon = PromptIcon::Information;
    PromptButtons buttons = PromptButtons::Ok;
    // Enter answers Cancel: for a box whose OK would do what is rarely meant (a rewrite, a
    // downgrade).
    bool cancelIsDefault = false;
};

class Prompts {
  public:
    virtual ~Prompts() = default;
    // Shows the box modally and returns the button the user chose. Closing a box without a
    // choice answers Cancel (OK and Cancel), No (Yes and No) or Ok.
    virtual PromptAnswer ask(const Prompt& prompt) = 0;
};
