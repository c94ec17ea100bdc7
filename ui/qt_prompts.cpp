/*
 * Turns the core's Prompt into a modal QMessageBox over the owner window. The standard button that
 * was clicked is mapped back to a PromptAnswer.
 */
#include "ui/qt_prompts.h"

#include <QMessageBox>

#include "ui/qt_text.h"

void SetUpPromptBox(QMessageBox& box, const Prompt& prompt) {
    // Texts carry names from the network and the user: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(Q(prompt.text));
    box.setWindowTitle(Q(prompt.caption));
    switch (prompt.icon) {
        case PromptIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case PromptIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case PromptIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case PromptIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
    }
    switch (prompt.buttons) {
        case PromptButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case PromptButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            // Escape answers Cancel. Where cancelIsDefault is set, Cancel is also the default
            // button, so Enter alone answers Cancel.
            box.setEscapeButton(QMessageBox::Cancel);
            box.setDefaultButton(prompt.cancelIsDefault ? QMessageBox::Cancel : QMessageBox::Ok);
            break;
        case PromptButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            break;
    }
}

PromptAnswer QtPrompts::ask(const Prompt& prompt) {
    // The QPointer reads null once the owner has been destroyed, so the box then opens without a
    // parent.
    QMessageBox box(owner_.data());
    SetUpPromptBox(box, prompt);
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
        case QMessageBox::Ok:
            return PromptAnswer::Ok;
        case QMessageBox::Yes:
            return PromptAnswer::Yes;
        case QMessageBox::No:
            return PromptAnswer::No;
        case QMessageBox::Cancel:
            return PromptAnswer::Cancel;
        default:
            break;
    }
    // No standard button was clicked, for example when the box was closed without one. The answer
    // is then the prompt's negative choice: No, Cancel, or Ok for a box that has only Ok.
    if (prompt.buttons == PromptButtons::YesNo) return PromptAnswer::No;
    if (prompt.buttons == PromptButtons::OkCancel) return PromptAnswer::Cancel;
    return PromptAnswer::Ok;
}
