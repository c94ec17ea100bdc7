#pragma once

#include <QPointer>
#include <QWidget>

#include "app/prompts.h"

class QMessageBox;

// Gives `box` the prompt's text, caption, icon and buttons (the default one included).
void SetUpPromptBox(QMessageBox& box, const Prompt& prompt);

// Prompts shown as modal message boxes owned by a window (none: no owner).
class QtPrompts final : public Prompts {
  public:
    explicit QtPrompts(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }
    PromptAnswer ask(const Prompt& prompt) override;

  private:
    QPointer<QWidget> owner_;
};
