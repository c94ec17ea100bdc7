#pragma once

#include <QDialog>
#include <string>

class QPlainTextEdit;

// Notes: one NOTES resource of the executable in a fixed-pitch read-only box.
class NotesDialog : public QDialog {
    Q_OBJECT
  public:
    NotesDialog(const std::string& resourceName, QWidget* parent = nullptr);
    // Escape is Cancel: the dialog ends with Cancel's id, 2.
    void reject() override { done(2); }
    // Whether the resource exists; a dialog for a missing one ends at once with result 2.
    bool found() const { return found_; }
    int exec() override;

  private:
    QSize OpeningSize(const QPlainTextEdit& text) const;

    bool found_ = false;
};
